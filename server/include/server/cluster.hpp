#pragma once
// Membership of a cluster of game server nodes that share one Redis:
//
//   gomoku:nodes             set of node ids that have ever announced themselves
//   gomoku:node:<id>         the node's advertised address; expires unless
//                            refreshed (the heartbeat), so a dead node drops out
//   gomoku:rooms:<id>        hash room id -> listing of the node's joinable
//                            rooms, rewritten whole at each publish, with the
//                            same expiry
//   gomoku:inbox:<id>        list of requests and answers for the node
//
// A lobby that is asked to seat a player in a room of another node pushes the
// join options to that node's inbox and waits (with a deadline) for its answer
// in its own inbox; the owning node runs the join as if it were its own.
//
// Redis is spoken to on two threads of this class only (one blocking reader of
// the inbox, one writer that also reads the directory); everything handed to
// the rest of the server is posted to its I/O context.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/frames.hpp"
#include "protocol/value.hpp"
#include "server/asio.hpp"
#include "server/redis.hpp"

namespace server {

struct ClusterOptions {
  RedisAddress redis;
  std::string nodeId;     // letters and digits, 1..12
  std::string advertise;  // how peers and the proxy reach this node (informational)
  std::chrono::milliseconds heartbeat{1000};
  std::chrono::milliseconds nodeTtl{3000};
  std::chrono::milliseconds directoryRefresh{200};
  std::chrono::milliseconds askTimeout{2000};
  std::chrono::milliseconds redisTimeout{500};
};

// A node id is safe in a Redis key, a room id and an HAProxy rule.
bool validNodeId(std::string_view id);

class Cluster {
 public:
  struct Listed {
    proto::ListedRoom room;
    int64_t created = 0;  // milliseconds since the epoch, for newest-first order
  };
  using Answer = std::function<void(bool ok, std::string reason)>;
  // Runs on the cluster's strand: seat the client of another node in a local room.
  using AskHandler = std::function<void(const std::string& roomId, const std::string& clientId,
                                        const proto::Value& options, Answer answer)>;

  Cluster(asio::io_context& io, ClusterOptions options);
  ~Cluster();  // leaves the cluster (its keys are deleted) and joins the threads
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  void start(AskHandler onAsk);
  void stop();

  const std::string& nodeId() const { return options_.nodeId; }
  // The node part of a room id made by newRoomId, empty when it has none.
  static std::string_view nodeOf(std::string_view roomId);
  std::string newRoomId(std::string_view random) const { return options_.nodeId + "-" + std::string(random); }

  // I/O thread: this node's joinable rooms now; sent at the next publish, which
  // comes soon after a call and at every heartbeat.
  void publish(std::vector<Listed> rooms);
  // Any thread: the other live nodes' rooms at the last directory read; empty
  // while Redis is unreachable.
  std::vector<Listed> remoteRooms() const;
  bool reachable() const { return reachable_.load(); }
  bool nodeAlive(std::string_view node) const;

  // Any thread: ask `node` for a seat in `roomId`; `done` runs on the
  // cluster's strand exactly once, with the owner's answer or a refusal on time-out.
  void ask(const std::string& node, const std::string& roomId, const std::string& clientId,
           const proto::Value& options, Answer done);

 private:
  struct Pending {
    Answer done;
    std::unique_ptr<asio::steady_timer> timer;
  };
  // Commands for another node's inbox (an ask or an answer), kept for another
  // try while Redis is briefly away, but never sent after `deadline`: by then
  // the asker has been told the ask failed.
  struct Job {
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::vector<std::string>> commands;
  };

  void writerLoop();
  void readerLoop();
  void heartbeat(RedisLink& link);
  void readDirectory(RedisLink& link);
  void handleInbox(const std::string& bytes);
  void enqueue(std::chrono::steady_clock::time_point deadline, std::vector<std::vector<std::string>> commands);
  void finishAsk(uint64_t id, bool ok, std::string reason);

  std::string key(std::string_view kind, std::string_view node) const;

  asio::io_context& io_;
  // Asks, their timers and the answers run here, whichever I/O thread calls.
  asio::strand<asio::io_context::executor_type> strand_;
  ClusterOptions options_;
  AskHandler onAsk_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> reachable_{false};
  std::thread writer_;
  std::thread reader_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::vector<Job> jobs_;
  std::vector<Listed> local_;
  bool localDirty_ = true;
  std::vector<Listed> remote_;
  std::vector<std::string> aliveNodes_;

  // The strand's only.
  std::map<uint64_t, Pending> pending_;
  uint64_t nextAsk_ = 0;
};

}  // namespace server
