#pragma once
// One blocking connection to Redis (hiredis), used from one thread only.
// Every command goes as an argument vector, so no outside text is ever parsed
// as part of a command. A failed command drops the connection; the next
// command reconnects, at most once per retry interval, so a Redis that is down
// costs each caller one quick failure rather than a hang.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;

namespace server {

struct RedisAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 6379;
};

// redis://host[:port][/] ; nullopt (with the reason) for anything else.
std::optional<RedisAddress> parseRedisUrl(std::string_view url, std::string* why = nullptr);

struct RedisReply {
  enum class Type { Nil, Integer, String, Status, Error, Array };
  Type type = Type::Nil;
  long long integer = 0;
  std::string text;  // String, Status and Error
  std::vector<RedisReply> elements;

  bool isNil() const { return type == Type::Nil; }
  bool isError() const { return type == Type::Error; }
};

class RedisLink {
 public:
  RedisLink(RedisAddress address, std::chrono::milliseconds timeout);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // nullopt when Redis cannot be reached or the connection failed mid-way;
  // a reply of type Error when Redis refused the command.
  std::optional<RedisReply> command(const std::vector<std::string>& args);
  // Several commands in one round trip; nullopt when any of them could not be
  // sent or answered (the connection is then dropped).
  std::optional<std::vector<RedisReply>> pipeline(const std::vector<std::vector<std::string>>& commands);

  // A blocking command (BLPOP) may wait longer than the usual time-out.
  void setReadTimeout(std::chrono::milliseconds timeout);
  bool connected() const { return ctx_ != nullptr; }

 private:
  bool ensureConnected();
  void drop(const char* why);

  RedisAddress address_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds readTimeout_;
  redisContext* ctx_ = nullptr;
  std::chrono::steady_clock::time_point nextAttempt_{};
  bool warned_ = false;
};

}  // namespace server
