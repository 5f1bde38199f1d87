// A cluster of three nodes over one Redis, with HAProxy as the one endpoint:
// rooms listed and joined across nodes, many matches at once, a node killed,
// Redis stopped and started again, and the one leaderboard they share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "daemon.hpp"
#include "eventually.hpp"
#include "http_request.hpp"
#include "server/asio.hpp"
#include "server/config.hpp"
#include "server/text.hpp"
#include "server_process.hpp"
#include "test_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Daemon;
using testsupport::LobbyClient;
using testsupport::RoomClient;

proto::Value createOptions(const std::string& name, const std::string& player) {
  auto o = proto::Value::map();
  o.set("create", true);
  o.set("roomName", name);
  o.set("roomMessage", "across nodes");
  o.set("playerName", player);
  o.set("countryCode", "fr");
  o.set("pieceType", 1);
  o.set("enableTurnTimeout", 1);
  return o;
}

proto::Value joinOptions(const std::string& player) {
  auto o = proto::Value::map();
  o.set("create", false);
  o.set("playerName", player);
  o.set("countryCode", "de");
  return o;
}

struct Player {
  LobbyClient lobby;
  RoomClient room;
  std::string roomId;
};

// Lobby on `lobbyPort`, room connection on `roomPort` (the proxy, or a node).
std::unique_ptr<Player> seat(uint16_t lobbyPort, uint16_t roomPort, const std::string& nameOrId,
                             const proto::Value& options, std::string* error = nullptr) {
  auto p = std::make_unique<Player>();
  if (!p->lobby.connect(lobbyPort)) {
    if (error) *error = "no lobby";
    return nullptr;
  }
  auto reply = p->lobby.join(nameOrId, options);
  if (!reply.ok) {
    if (error) *error = reply.error.empty() ? "no answer" : reply.error;
    return nullptr;
  }
  if (!p->room.join(roomPort, reply.roomId, p->lobby.lastOptions(), p->lobby.clientId())) {
    if (error) *error = "no room connection";
    return nullptr;
  }
  p->roomId = reply.roomId;
  return p;
}

// Skips to the report of the move at (x, y).
bool sawMove(RoomClient& room, int x, int y) {
  while (auto r = room.waitFor("updateMoveEvent")) {
    if (r->body.value("x", -1) == x && r->body.value("y", -1) == y) return true;
  }
  return false;
}

// Both ready; X (the creator) wins along row 0 while O fills row 1. Empty
// when both saw the win and ended with the same state, else the step that failed.
std::string playToAWin(Player& x, Player& o) {
  if (!x.room.ready() || !o.room.ready()) return "ready not sent";
  if (!x.room.waitFor("startGameEvent") || !o.room.waitFor("startGameEvent")) return "no start";
  for (int col = 0; col < 5; ++col) {
    if (!x.room.move(0, col, 1)) return "move not sent";
    if (!sawMove(o.room, 0, col)) return "O never saw X's move " + std::to_string(col);
    if (col == 4) break;
    if (!o.room.move(1, col, 2)) return "move not sent";
    if (!sawMove(x.room, 1, col)) return "X never saw O's move " + std::to_string(col);
  }
  auto a = x.room.waitFor("gameOverEvent");
  auto b = o.room.waitFor("gameOverEvent");
  if (!a || !b) return "no game over";
  if (a->body.value("event", 0) != 4 || a->body != b->body) return "not the same win";
  if (x.room.encodedState() != o.room.encodedState()) return "different states";
  return {};
}

bool listed(LobbyClient& lobby, const std::string& roomId) {
  auto rooms = lobby.list();
  if (!rooms) return false;
  for (const auto& r : *rooms)
    if (r.roomId == roomId) return true;
  return false;
}

proto::Value withKey(proto::Value options, const std::string& key) {
  options.set("playerKey", key);
  return options;
}

struct HttpReply {
  int status = 0;
  json body;
};

// GET /leaderboard on a node or the proxy, as the asking player when `key` is set.
HttpReply ranking(uint16_t port, const std::string& key = "", const std::string& query = "offset=0&limit=20") {
  const auto answer = testsupport::httpRequest(port, "/leaderboard?" + query, key);
  if (answer.status == 0) return {};
  return {answer.status, json::parse(answer.body, nullptr, false)};
}

// The asker's own row's wins; 0 without a row, -1 when no ranking came.
int64_t winsOf(uint16_t port, const std::string& key) {
  const HttpReply r = ranking(port, key);
  if (r.status != 200 || !r.body.is_object()) return -1;
  return r.body["me"].is_object() ? r.body["me"].value("wins", int64_t{-1}) : 0;
}

// Each try may open connections: a slower poll than the shared default.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  return testsupport::eventually(f, limit, 50ms);
}

class ClusterTest : public testing::Test {
 protected:
  static constexpr int kNodes = 3;

  void SetUp() override {
    if (!testsupport::onPath("redis-server") || !testsupport::onPath("haproxy"))
      GTEST_SKIP() << "redis-server or haproxy is not installed (scripts/setup installs both)";
    redisPort_ = testsupport::freePort();
    startRedis();
    ASSERT_TRUE(testsupport::waitForPort(redisPort_, 5s)) << redis_->log();
    std::vector<std::string> nodeArgs;
    for (int i = 0; i < kNodes; ++i) {
      const std::string id = "n" + std::to_string(i + 1);
      nodes_.push_back(std::make_unique<testsupport::ServerProcess>(std::vector<std::string>{
          "--redis", "redis://127.0.0.1:" + std::to_string(redisPort_), "--node-id", id, "--ai-delay-ms", "0",
          "--log-level", "debug",
          // Behind the proxy every player has the proxy's address.
          "--max-connections-per-address", "100000", "--rooms-per-address", "100000"}));
      ASSERT_TRUE(nodes_.back()->running());
      nodeArgs.push_back(id + "=127.0.0.1:" + std::to_string(nodes_.back()->port()));
    }
    proxyPort_ = testsupport::freePort();
    const std::string cfg = ::testing::TempDir() + "gomoku-haproxy-" + std::to_string(proxyPort_) + ".cfg";
    std::string cmd = std::string(GOMOKU_TEST_SOURCE_DIR) + "/scripts/haproxy-config --maxconn 2000 --listen 127.0.0.1:" +
                      std::to_string(proxyPort_);
    for (const auto& a : nodeArgs) cmd += " " + a;
    cmd += " > " + cfg;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    proxy_ = std::make_unique<Daemon>(std::vector<std::string>{"haproxy", "-f", cfg, "-db"});
    ASSERT_TRUE(proxy_->start());
    ASSERT_TRUE(testsupport::waitForPort(proxyPort_, 5s)) << proxy_->log();
    // Every node announced and seen by the others, and the proxy's checks up.
    ASSERT_TRUE(eventually([&] {
      LobbyClient probe;
      return probe.connect(proxyPort_, 1s);
    }));
    std::this_thread::sleep_for(1200ms);
  }

  void TearDown() override {
    nodes_.clear();
    proxy_.reset();
    redis_.reset();
    if (!redisDir_.empty()) std::filesystem::remove_all(redisDir_);
  }

  // Every write appended and synced, as a cluster keeping a leaderboard runs
  // it, so a Redis killed and started again still holds the board.
  void startRedis() {
    if (redisDir_.empty()) {
      redisDir_ = ::testing::TempDir() + "gomoku-redis-" + std::to_string(redisPort_);
      std::filesystem::remove_all(redisDir_);
      std::filesystem::create_directories(redisDir_);
    }
    redis_ = std::make_unique<Daemon>(std::vector<std::string>{
        "redis-server", "--port", std::to_string(redisPort_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
        "yes", "--appendfsync", "always", "--dir", redisDir_});
    ASSERT_TRUE(redis_->start());
  }

  // Each node's port and the proxy's.
  std::vector<uint16_t> endpoints() const {
    std::vector<uint16_t> out;
    for (const auto& n : nodes_) out.push_back(n->port());
    out.push_back(proxyPort_);
    return out;
  }

  uint16_t node(int i) const { return nodes_[i]->port(); }

  uint16_t redisPort_ = 0;
  uint16_t proxyPort_ = 0;
  std::string redisDir_;
  std::unique_ptr<Daemon> redis_;
  std::unique_ptr<Daemon> proxy_;
  std::vector<std::unique_ptr<testsupport::ServerProcess>> nodes_;
};

TEST_F(ClusterTest, ARoomOfOneNodeIsListedAndJoinedThroughAnotherAndPlayedToTheEnd) {
  auto alice = seat(node(0), proxyPort_, "MultiPlayerRoom", createOptions("Across", "Alice"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->roomId.rfind("n1-", 0), 0u) << alice->roomId;

  LobbyClient bobLobby;
  ASSERT_TRUE(bobLobby.connect(node(1)));
  ASSERT_TRUE(eventually([&] { return listed(bobLobby, alice->roomId); }, 3s)) << "the room never reached node 2's list";

  std::string error;
  auto bob = seat(node(1), proxyPort_, alice->roomId, joinOptions("Bob"), &error);
  ASSERT_TRUE(bob) << error;
  EXPECT_EQ(playToAWin(*alice, *bob), "");
  // The room is full: it leaves every list.
  ASSERT_TRUE(eventually([&] { return !listed(bobLobby, alice->roomId); }, 3s));
  // A room connection that reaches the wrong node holds no seat there.
  RoomClient stray;
  EXPECT_FALSE(stray.join(node(2), alice->roomId, bob->lobby.lastOptions(), bob->lobby.clientId(), 2s));
}

TEST_F(ClusterTest, ADroppedPlayerRejoinsTheirRoomThroughAnotherNodesLobby) {
  auto alice = seat(node(0), proxyPort_, "MultiPlayerRoom", createOptions("Rejoin across", "Alice"));
  ASSERT_TRUE(alice);
  std::string error;
  auto bob = seat(node(1), proxyPort_, alice->roomId, joinOptions("Bob"), &error);
  ASSERT_TRUE(bob) << error;
  ASSERT_TRUE(alice->room.ready() && bob->room.ready());
  ASSERT_TRUE(alice->room.waitFor("changeTurnEvent"));
  ASSERT_TRUE(alice->room.move(0, 0, 1));
  ASSERT_TRUE(sawMove(bob->room, 0, 0));
  const std::string token = alice->room.rejoinToken();
  ASSERT_FALSE(token.empty());
  const std::string session = alice->room.sessionId();

  alice->room.ws().abort();
  // Back through the third node's lobby: the owner node checks the token.
  LobbyClient lobby;
  ASSERT_TRUE(lobby.connect(node(2)));
  auto o = joinOptions("Alice");
  o.set("rejoin", token);
  auto reply = lobby.join(alice->roomId, o);
  ASSERT_TRUE(reply.ok) << reply.error;
  RoomClient room;
  ASSERT_TRUE(room.join(proxyPort_, reply.roomId, lobby.lastOptions(), lobby.clientId()));
  EXPECT_EQ(room.sessionId(), session);
  const proto::Value* board = room.state().find("board");
  ASSERT_TRUE(board && board->isString());
  EXPECT_EQ(board->asString()->at(0), '1') << "her move is on the board she gets";
  ASSERT_TRUE(bob->room.move(1, 0, 2));
  EXPECT_TRUE(sawMove(room, 1, 0)) << "play goes on with the new connection";
  for (const auto& n : nodes_) EXPECT_EQ(n->log().find(token), std::string::npos) << "a token never reaches a log";
}

TEST_F(ClusterTest, TwoHundredMatchesAtOnceThroughTheProxySpreadOverTheNodes) {
  constexpr int kMatches = 200;
  std::atomic<int> completed{0};
  std::mutex mutex;
  std::set<std::string> owners;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int m = 0; m < kMatches; ++m) {
    threads.emplace_back([&, m] {
      std::string error;
      auto x = seat(proxyPort_, proxyPort_, "MultiPlayerRoom", createOptions("Load " + std::to_string(m), "X"), &error);
      std::unique_ptr<Player> o;
      if (x) o = seat(proxyPort_, proxyPort_, x->roomId, joinOptions("O"), &error);
      if (x && o) error = playToAWin(*x, *o);
      const bool ok = x && o && error.empty();
      std::lock_guard lock(mutex);
      if (ok) {
        ++completed;
        owners.insert(x->roomId.substr(0, x->roomId.find('-')));
      } else {
        failures.push_back(error);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(completed.load(), kMatches) << "first failure: " << (failures.empty() ? "" : failures.front());
  EXPECT_EQ(owners.size(), size_t(kNodes));
}

TEST_F(ClusterTest, AKilledNodeLeavesTheListAndItsPlayersLoseTheirRoom) {
  auto carol = seat(node(2), node(2), "MultiPlayerRoom", createOptions("Doomed", "Carol"));
  ASSERT_TRUE(carol);
  LobbyClient watcher;
  ASSERT_TRUE(watcher.connect(node(0)));
  ASSERT_TRUE(eventually([&] { return listed(watcher, carol->roomId); }, 3s));

  ASSERT_TRUE(nodes_[2]->Kill());
  EXPECT_TRUE(carol->room.waitClosed(3s));
  EXPECT_TRUE(eventually([&] { return !listed(watcher, carol->roomId); }, 6s)) << "a dead node's room stayed listed";
  std::string error;
  EXPECT_FALSE(seat(node(0), proxyPort_, carol->roomId, joinOptions("Dave"), &error));
  EXPECT_EQ(error, "join_request_fail");
  // The others go on: a new match through the proxy still completes.
  auto x = seat(proxyPort_, proxyPort_, "MultiPlayerRoom", createOptions("Survivors", "X"), &error);
  ASSERT_TRUE(x) << error;
  auto o = seat(proxyPort_, proxyPort_, x->roomId, joinOptions("O"), &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(playToAWin(*x, *o), "");

  // Restarted, the node serves again and its new rooms are listed.
  ASSERT_TRUE(nodes_[2]->Restart());
  auto again = seat(node(2), node(2), "MultiPlayerRoom", createOptions("Back", "Carol"), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_TRUE(eventually([&] { return listed(watcher, again->roomId); }, 4s));
}

TEST_F(ClusterTest, WithRedisDownMatchesGoOnAndCrossNodeJoinsAreRefusedUntilItReturns) {
  auto alice = seat(node(0), node(0), "MultiPlayerRoom", createOptions("Steady", "Alice"));
  ASSERT_TRUE(alice);
  auto bob = seat(node(0), node(0), alice->roomId, joinOptions("Bob"));
  ASSERT_TRUE(bob);
  auto waiting = seat(node(0), node(0), "MultiPlayerRoom", createOptions("Waiting", "Erin"));
  ASSERT_TRUE(waiting);

  redis_->kill(redisPort_);
  // The running match is untouched.
  EXPECT_EQ(playToAWin(*alice, *bob), "");
  // Asking node 1 for a seat needs Redis: refused at once, not hung.
  std::string error;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !seat(node(1), proxyPort_, waiting->roomId, joinOptions("Frank"), &error); }, 4s));
  EXPECT_EQ(error, "join_request_fail");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  // A join on the room's own node still works.
  auto local = seat(node(0), proxyPort_, waiting->roomId, joinOptions("Gina"), &error);
  ASSERT_TRUE(local) << error;

  // Back again: cross-node joins work once the nodes have announced themselves
  // (about a second unloaded; a sanitizer build on a loaded machine has once
  // taken over 6 s).
  startRedis();
  ASSERT_TRUE(testsupport::waitForPort(redisPort_, 5s));
  auto next = seat(node(0), node(0), "MultiPlayerRoom", createOptions("After", "Hal"));
  ASSERT_TRUE(next);
  std::unique_ptr<Player> joined;
  EXPECT_TRUE(eventually([&] { return (joined = seat(node(1), proxyPort_, next->roomId, joinOptions("Ivy"), &error)) != nullptr; }, 20s))
      << error;
}

const std::string kAliceKey = "cluster-alice-key-0123456789abcdef";
const std::string kBobKey = "cluster-bob-key-0123456789abcdef00";
const std::string kCarolKey = "cluster-carol-key-0123456789abcdef";
const std::string kDaveKey = "cluster-dave-key-0123456789abcdef0";

// One board for the whole cluster: a win decided on one node, a forfeit on
// another, read back from every node and through the proxy; names from the
// network stay data on their way through Redis.
TEST_F(ClusterTest, WinsDecidedOnAnyNodeShowInTheOneRankingEveryNodeServes) {
  auto alice = seat(node(0), proxyPort_, "MultiPlayerRoom", withKey(createOptions("Ranked", "Alice"), kAliceKey));
  ASSERT_TRUE(alice);
  std::string error;
  auto bob = seat(node(1), proxyPort_, alice->roomId, withKey(joinOptions("Bob"), kBobKey), &error);
  ASSERT_TRUE(bob) << error;
  const proto::Value* features = alice->room.state().find("features");
  ASSERT_TRUE(features && features->find("leaderboard")) << "a node of a cluster offers the leaderboard";
  ASSERT_EQ(playToAWin(*alice, *bob), "");

  const json aliceRow{{"rank", 1}, {"name", "Alice"}, {"countryCode", "fr"}, {"wins", 1}};
  for (uint16_t port : endpoints()) {
    HttpReply r;
    EXPECT_TRUE(eventually([&] { return (r = ranking(port, kAliceKey)).status == 200 && r.body["players"] == 1; }, 3s))
        << "port " << port << ": " << r.status << " " << r.body.dump();
    EXPECT_EQ(r.body["me"], aliceRow) << "port " << port;
    EXPECT_EQ(winsOf(port, kBobKey), 0) << "the loser has no win";
  }

  // A forfeit on the third node counts for the one who stayed; her name is
  // full of what would be commands if it were ever read as one.
  const std::string hostile = "'); redis.call('FLUSHALL') --\r\n*1\r\n$8\r\nFLUSHALL\r\n %s \\\"}";
  auto carol = seat(node(2), proxyPort_, "MultiPlayerRoom", withKey(createOptions("Forfeit", hostile), kCarolKey));
  ASSERT_TRUE(carol);
  auto dave = seat(proxyPort_, proxyPort_, carol->roomId, withKey(joinOptions("Dave"), kDaveKey), &error);
  ASSERT_TRUE(dave) << error;
  ASSERT_TRUE(carol->room.ready() && dave->room.ready());
  ASSERT_TRUE(carol->room.waitFor("startGameEvent") && dave->room.waitFor("startGameEvent"));
  ASSERT_TRUE(dave->room.leave());
  auto over = carol->room.waitFor("gameOverEvent");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", ""), carol->room.sessionId());

  const std::string shown = server::cleanText(hostile, server::Config{}.maxPlayerNameBytes);
  for (uint16_t port : endpoints()) {
    HttpReply r;
    EXPECT_TRUE(eventually([&] { return (r = ranking(port, kCarolKey)).status == 200 && r.body["players"] == 2; }, 3s))
        << "port " << port << ": " << r.body.dump();
    EXPECT_EQ(r.body["me"], (json{{"rank", 1}, {"name", shown}, {"countryCode", "fr"}, {"wins", 1}})) << port;
    ASSERT_EQ(r.body["rows"].size(), 2u);
    EXPECT_EQ(r.body["rows"][0]["name"], "Alice") << "equal wins: the earlier first, and nothing was flushed";
    EXPECT_EQ(r.body["rows"][1]["name"], shown);
    EXPECT_EQ(r.body["rows"][1]["me"], true);
    EXPECT_EQ(winsOf(port, kDaveKey), 0);
  }
  for (const auto& n : nodes_) {
    for (const std::string& key : {kAliceKey, kBobKey, kCarolKey, kDaveKey})
      EXPECT_EQ(n->log().find(key), std::string::npos) << "a player key never reaches a log";
  }
}

// Redis killed as a match ends: the win waits on its node, rankings say the
// board is unavailable (or answer from what they had), and once Redis is back
// the win is stored, once.
TEST_F(ClusterTest, AWinDecidedWhileRedisIsDownIsStoredOnceWhenItReturns) {
  auto alice = seat(node(0), node(0), "MultiPlayerRoom", withKey(createOptions("Before", "Alice"), kAliceKey));
  ASSERT_TRUE(alice);
  auto bob = seat(node(0), node(0), alice->roomId, withKey(joinOptions("Bob"), kBobKey));
  ASSERT_TRUE(bob);
  ASSERT_EQ(playToAWin(*alice, *bob), "");
  ASSERT_TRUE(eventually([&] { return winsOf(node(1), kAliceKey) == 1; }, 3s));
  const HttpReply cached = ranking(node(1));
  ASSERT_EQ(cached.status, 200);

  auto alice2 = seat(node(0), node(0), "MultiPlayerRoom", withKey(createOptions("During", "Alice"), kAliceKey));
  ASSERT_TRUE(alice2);
  auto bob2 = seat(node(0), node(0), alice2->roomId, withKey(joinOptions("Bob"), kBobKey));
  ASSERT_TRUE(bob2);
  redis_->kill(redisPort_);
  EXPECT_EQ(playToAWin(*alice2, *bob2), "") << "the match ends as usual";
  EXPECT_TRUE(eventually([&] { return nodes_[0]->log().find("the win waits in a queue") != std::string::npos; }, 2s));

  // A page a node had read is still served; one it never read cannot be.
  const HttpReply kept = ranking(node(1));
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, cached.body);
  HttpReply fresh;
  EXPECT_TRUE(eventually([&] { return (fresh = ranking(node(1), "", "offset=5&limit=5")).status == 503; }, 2s));
  EXPECT_EQ(fresh.body, (json{{"error", "leaderboard unavailable; try again shortly"}}));

  startRedis();
  ASSERT_TRUE(testsupport::waitForPort(redisPort_, 5s));
  for (uint16_t port : endpoints()) {
    EXPECT_TRUE(eventually([&] { return winsOf(port, kAliceKey) == 2; }, 6s)) << "port " << port;
  }
  // Given time for any retry, still counted once.
  std::this_thread::sleep_for(1500ms);
  for (uint16_t port : endpoints()) EXPECT_EQ(winsOf(port, kAliceKey), 2) << "port " << port;
  EXPECT_EQ(winsOf(node(2), kBobKey), 0);
}

}  // namespace
