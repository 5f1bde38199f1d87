#pragma once
// Shared pieces of the server's integration tests: a real server per test,
// the join options the game client sends, and players seated in rooms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server_process.hpp"
#include "test_client.hpp"

namespace servertest {

using testsupport::LobbyClient;
using testsupport::Report;
using testsupport::RoomClient;
using namespace std::chrono_literals;

// Options of a multiplayer create, as the game client builds them.
inline proto::Value multiCreate(const std::string& roomName, const std::string& password = "", int piece = 1,
                                bool timed = false, const std::string& player = "Alice",
                                const std::string& country = "fr") {
  auto o = proto::Value::map();
  o.set("create", true);
  o.set("roomName", roomName);
  o.set("roomMessage", "come and play");
  if (!password.empty()) o.set("password", password);
  o.set("playerName", player);
  o.set("countryCode", country);
  o.set("pieceType", piece);
  o.set("enableTurnTimeout", timed ? 0 : 1);  // multiplayer: 0 means on
  return o;
}

inline proto::Value multiJoin(const std::string& password = "", const std::string& player = "Bob",
                              const std::string& country = "de") {
  auto o = proto::Value::map();
  o.set("create", false);
  if (!password.empty()) o.set("password", password);
  o.set("playerName", player);
  o.set("countryCode", country);
  return o;
}

inline proto::Value singleCreate(int piece, int level, bool timed, const std::string& player = "Solo") {
  auto o = proto::Value::map();
  o.set("playerName", player);
  o.set("countryCode", "jp");
  o.set("pieceType", piece);
  o.set("aiLevel", level);
  o.set("enableTurnTimeout", timed ? 1 : 0);  // single player: 1 means on
  return o;
}

// A lobby connection and, once seated, its room connection.
struct Player {
  LobbyClient lobby;
  RoomClient room;
  std::string roomId;
  std::string id() const { return room.sessionId(); }
};

// Joins `nameOrId` with the options and opens the room connection; null
// (with a test failure) when any step fails.
inline std::unique_ptr<Player> seat(uint16_t port, const std::string& nameOrId, const proto::Value& options) {
  auto p = std::make_unique<Player>();
  if (!p->lobby.connect(port)) {
    ADD_FAILURE() << "lobby connection failed";
    return nullptr;
  }
  auto reply = p->lobby.join(nameOrId, options);
  if (!reply.ok) {
    ADD_FAILURE() << "join of " << nameOrId << " refused: " << reply.error;
    return nullptr;
  }
  if (!p->room.join(port, reply.roomId, p->lobby.lastOptions(), p->lobby.clientId())) {
    ADD_FAILURE() << "room connection failed";
    return nullptr;
  }
  p->roomId = reply.roomId;
  return p;
}

// The "turnTimeOut" number of the room state as a client holds it; -1 when absent.
inline int64_t turnTimeOutIn(const RoomClient& room) {
  const proto::Value* v = room.state().find("turnTimeOut");
  return v != nullptr ? v->asInt().value_or(-1) : -1;
}

// The next report must be `event` with exactly `body`.
#define EXPECT_REPORT(CLIENT_, EVENT_, BODY_)                                        \
  do {                                                                               \
    auto r_ = (CLIENT_).next();                                                      \
    ASSERT_TRUE(r_) << "no report, expected " << (EVENT_);                           \
    EXPECT_EQ(r_->event, (EVENT_));                                                  \
    EXPECT_EQ(r_->body, (BODY_)) << "event " << r_->event;                           \
  } while (0)

// The arguments most tests run the server with, and more after them.
inline std::vector<std::string> testArgs(std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--ai-delay-ms", "0", "--ai-budget-ms", "60", "--log-level", "debug"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class ServerTest : public testing::Test {
 protected:
  explicit ServerTest(std::vector<std::string> args = testArgs()) : server(std::move(args)) {}
  void SetUp() override { ASSERT_TRUE(server.running()); }
  uint16_t port() const { return server.port(); }

  testsupport::ServerProcess server;
};

}  // namespace servertest
