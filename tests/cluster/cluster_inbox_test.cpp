// A node's messages to another node's inbox across a Redis that goes away
// and comes back, against a real redis-server: one queued while it is away
// is sent once it is back, while the asker still waits for its answer; one
// that outlived the asker's wait is dropped, not sent late.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "daemon.hpp"
#include "eventually.hpp"
#include "protocol/value.hpp"
#include "server/cluster.hpp"
#include "server/redis.hpp"

namespace server {
namespace {

using namespace std::chrono_literals;
using testsupport::Daemon;
using testsupport::eventually;

class ClusterInboxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::onPath("redis-server")) GTEST_SKIP() << "redis-server is not installed (scripts/setup installs it)";
    port_ = testsupport::freePort();
    io_thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override { stopIo(); }

  // Before a cluster goes: its ask timers then never fire into it.
  void stopIo() {
    guard_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
  }

  void startRedis() {
    redis_ = std::make_unique<Daemon>(std::vector<std::string>{"redis-server", "--port", std::to_string(port_), "--bind",
                                                               "127.0.0.1", "--save", "", "--appendonly", "no"});
    ASSERT_TRUE(redis_->start());
    ASSERT_TRUE(testsupport::waitForPort(port_, 5s)) << redis_->log();
  }

  long long inboxLength(RedisLink& link, const std::string& node) {
    auto r = link.command({"LLEN", "gomoku:inbox:" + node});
    return r ? r->integer : -1;
  }

  uint16_t port_ = 0;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{asio::make_work_guard(io_)};
  std::thread io_thread_;
  std::unique_ptr<Daemon> redis_;
};

TEST_F(ClusterInboxTest, AnAskQueuedWhileRedisIsAwayIsSentWhenItReturnsButNotOnceTheAskHasExpired) {
  ClusterOptions o;
  o.redis = RedisAddress{"127.0.0.1", port_};
  o.nodeId = "n1";
  o.askTimeout = 3000ms;
  o.redisTimeout = 200ms;
  Cluster cluster(io_, o);
  cluster.start({});

  // Redis is not there yet: the first try of the ask fails.
  std::atomic<int> refused{0};
  const auto onAnswer = [&](bool ok, std::string) {
    if (!ok) ++refused;
  };
  cluster.ask("n2", "n2-room", "client-1", proto::Value::map({{"playerName", "Ivy"}}), onAnswer);
  std::this_thread::sleep_for(300ms);
  startRedis();
  RedisLink link(RedisAddress{"127.0.0.1", port_}, 1000ms);
  ASSERT_TRUE(eventually([&] { return inboxLength(link, "n2") == 1; }, 2500ms)) << "the ask was lost";
  auto entry = link.command({"LPOP", "gomoku:inbox:n2"});
  ASSERT_TRUE(entry);
  auto message = proto::decode(entry->text);
  ASSERT_TRUE(message && message->isMap());
  const std::string* kind = message->find("k") ? message->find("k")->asString() : nullptr;
  const std::string* room = message->find("room") ? message->find("room")->asString() : nullptr;
  ASSERT_TRUE(kind && room);
  EXPECT_EQ(*kind, "ask");
  EXPECT_EQ(*room, "n2-room");

  // Away for longer than the asker waits: the ask is refused on time and
  // never reaches the other node, where it would hold a seat for nobody.
  redis_->kill(port_);
  cluster.ask("n3", "n3-room", "client-2", proto::Value::map({{"playerName", "Jo"}}), onAnswer);
  EXPECT_TRUE(eventually([&] { return refused.load() >= 2; }, 5s)) << "neither ask was refused on time";
  startRedis();
  RedisLink again(RedisAddress{"127.0.0.1", port_}, 1000ms);
  // The node is heard from again (its heartbeat), and still no late ask.
  ASSERT_TRUE(eventually([&] {
    auto r = again.command({"EXISTS", "gomoku:node:n1"});
    return r && r->integer == 1;
  }, 3s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inboxLength(again, "n3"), 0);
  stopIo();
}

}  // namespace
}  // namespace server
