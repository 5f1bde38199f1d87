/*
 * Wraps a blocking hiredis connection that is opened on first use and opened again after a
 * failure. command() is a pipeline() of one, and pipeline() connects if needed, sends the batch
 * and copies the replies into values of its own. When a reply fails to arrive, the connection is
 * dropped and the caller gets nullopt; an error sent by Redis is an ordinary reply. The link takes
 * no lock, so its users must not call it from two threads at once.
 */
#include "server/redis.hpp"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <charconv>

#include "server/log.hpp"

namespace server {
namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(500);

// Splits into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Copies everything, arrays recursively, so the result outlives the hiredis reply. Strings are
// copied by length and may hold zero bytes. A null pointer and types without a case, nil among
// them, give a default RedisReply.
RedisReply convert(const redisReply* r) {
  RedisReply out;
  if (r == nullptr) return out;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::String;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::Status;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = RedisReply::Type::Error;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::Array;
      out.elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

void appendArgs(redisContext* ctx, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  // Only formats the command into the output buffer of the context; it is sent when the first
  // reply is asked for. The pointers into args are not needed after this call.
  redisAppendCommandArgv(ctx, static_cast<int>(args.size()), argv.data(), lens.data());
}

}  // namespace

std::optional<RedisAddress> parseRedisUrl(std::string_view url, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<RedisAddress> {
    if (why) *why = reason;
    return std::nullopt;
  };
  constexpr std::string_view kScheme = "redis://";
  if (!url.starts_with(kScheme)) return fail("the Redis address must start with redis://");
  url.remove_prefix(kScheme.size());
  if (url.ends_with("/")) url.remove_suffix(1);
  if (url.find_first_of("@/?#") != std::string_view::npos) return fail("only redis://host[:port] is supported");
  RedisAddress out;
  const size_t colon = url.rfind(':');
  std::string_view host = url.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = url.substr(colon + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535)
      return fail("bad Redis port");
    out.port = static_cast<uint16_t>(value);
  }
  if (host.empty()) return fail("no Redis host");
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return fail("bad Redis host");
  }
  out.host = std::string(host);
  return out;
}

RedisLink::RedisLink(RedisAddress address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout), readTimeout_(timeout) {}

RedisLink::~RedisLink() {
  if (ctx_) redisFree(ctx_);
}

// Applies to an open connection at once and is kept for later ones. The timeout for connecting
// stays as given to the constructor.
void RedisLink::setReadTimeout(std::chrono::milliseconds timeout) {
  readTimeout_ = timeout;
  if (ctx_) redisSetTimeout(ctx_, toTimeval(readTimeout_));
}

bool RedisLink::ensureConnected() {
  if (ctx_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAttempt_) return false;
  // Set before the attempt, so calls within the next 500 ms fail at once and do not each wait for
  // a connect timeout while Redis is down.
  nextAttempt_ = now + kRetryInterval;
  redisContext* c = redisConnectWithTimeout(address_.host.c_str(), address_.port, toTimeval(timeout_));
  if (c == nullptr || c->err) {
    if (!warned_) {
      log::warn("redis ", address_.host, ":", address_.port, " unreachable (", c ? c->errstr : "out of memory",
                "); retrying");
      // One warning per outage: the flag stays set through further failures and is cleared on
      // success, where it also decides whether "reachable again" is logged.
      warned_ = true;
    }
    if (c) redisFree(c);
    return false;
  }
  redisSetTimeout(c, toTimeval(readTimeout_));
  ctx_ = c;
  if (warned_) log::info("redis ", address_.host, ":", address_.port, " reachable again");
  warned_ = false;
  return true;
}

// The reason may point into the context itself, as errstr does, so it is logged before the context
// is freed.
void RedisLink::drop(const char* why) {
  if (!ctx_) return;
  if (!warned_) {
    log::warn("redis connection lost (", why, ")");
    warned_ = true;
  }
  redisFree(ctx_);
  ctx_ = nullptr;
}

std::optional<RedisReply> RedisLink::command(const std::vector<std::string>& args) {
  auto replies = pipeline({args});
  if (!replies) return std::nullopt;
  // A batch of one that succeeded holds exactly one reply, so front() exists.
  return std::move(replies->front());
}

// Gives one reply per command, in their order, or nothing at all. After nullopt some of the
// commands may still have been carried out by Redis, so a repeat is harmless only for commands
// that can run twice. An empty batch succeeds without connecting.
std::optional<std::vector<RedisReply>> RedisLink::pipeline(const std::vector<std::vector<std::string>>& commands) {
  if (commands.empty()) return std::vector<RedisReply>{};
  if (!ensureConnected()) return std::nullopt;
  for (const auto& args : commands) appendArgs(ctx_, args);
  std::vector<RedisReply> out;
  out.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(ctx_, &raw) != REDIS_OK || raw == nullptr) {
      // A BLPOP that timed out on our side looks the same: the connection is
      // then out of step, so it is dropped either way.
      drop(ctx_->errstr[0] ? ctx_->errstr : "no reply");
      return std::nullopt;
    }
    out.push_back(convert(static_cast<redisReply*>(raw)));
    freeReplyObject(raw);
  }
  return out;
}

}  // namespace server
