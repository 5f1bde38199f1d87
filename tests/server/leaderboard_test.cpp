// The leaderboard over real sockets: wins recorded by the server when it
// decides a result, read back over plain HTTP on the same port, and kept
// through kills and damaged files.
#include <filesystem>
#include <fstream>

#include "http_request.hpp"
#include "server/asio.hpp"
#include "server_fixture.hpp"

namespace servertest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kAliceKey = "alice-key-0123456789abcdef0123456789";
const std::string kBobKey = "bob-key-0123456789abcdef0123456789ab";

struct HttpReply {
  int status = 0;
  std::string body;
  json parsed() const { return json::parse(body, nullptr, false); }
};

HttpReply httpRequest(uint16_t port, const std::string& target, const std::string& playerKey = "",
                      server::http::verb verb = server::http::verb::get, const std::string& body = "") {
  const auto answer = testsupport::httpRequest(port, target, playerKey, verb, body);
  return {answer.status, answer.body};
}

json board(uint16_t port, const std::string& key = "", const std::string& query = "offset=0&limit=20") {
  const HttpReply r = httpRequest(port, "/leaderboard?" + query, key);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.parsed();
}

int64_t winsOf(uint16_t port, const std::string& key) {
  const json b = board(port, key);
  return b.contains("me") && b["me"].is_object() ? b["me"].value("wins", int64_t{-1}) : 0;
}

proto::Value withKey(proto::Value options, const std::string& key) {
  options.set("playerKey", key);
  return options;
}

// The opener plays row 0, the other row 9; the opener wins. Returns the game
// over as the loser saw it, after the winner has seen it too.
std::optional<Report> playToWin(Player& opener, Player& other, int openerPiece) {
  for (int col = 0; col < 5; ++col) {
    EXPECT_TRUE(opener.room.move(0, col, openerPiece));
    EXPECT_TRUE(opener.room.waitFor("updateMoveEvent"));  // its own move
    if (col == 4) break;
    EXPECT_TRUE(other.room.waitFor("updateMoveEvent"));
    EXPECT_TRUE(other.room.move(9, col, 3 - openerPiece));
    EXPECT_TRUE(other.room.waitFor("updateMoveEvent"));   // its own move
    EXPECT_TRUE(opener.room.waitFor("updateMoveEvent"));  // the other's
  }
  auto over = other.room.waitFor("gameOverEvent");
  EXPECT_TRUE(opener.room.waitFor("gameOverEvent"));
  return over;
}

class LeaderboardTest : public ServerTest {
 protected:
  // Without a rejoin grace a dropped connection is a leave at once.
  explicit LeaderboardTest(std::vector<std::string> args = {"--ai-delay-ms", "0", "--log-level", "debug",
                                                           "--rejoin-grace", "0"})
      : ServerTest(std::move(args)) {}

  // Alice (piece 2) creates, Bob joins; both have read the players' report.
  void seatBoth(const std::string& aliceKey = kAliceKey, const std::string& bobKey = kBobKey,
                const std::string& aliceName = "Alice") {
    auto create = multiCreate("Ranked room", "", 2, false, aliceName, "fr");
    auto join = multiJoin("", "Bob", "de");
    if (!aliceKey.empty()) create.set("playerKey", aliceKey);
    if (!bobKey.empty()) join.set("playerKey", bobKey);
    alice = seat(port(), "MultiPlayerRoom", create);
    ASSERT_TRUE(alice);
    bob = seat(port(), alice->roomId, join);
    ASSERT_TRUE(bob);
    ASSERT_TRUE(alice->room.waitFor("ready2StartEvent"));
    ASSERT_TRUE(bob->room.waitFor("ready2StartEvent"));
  }

  // Both tap to start; returns who opens.
  Player* start() {
    EXPECT_TRUE(alice->room.ready());
    EXPECT_TRUE(bob->room.ready());
    auto s = alice->room.waitFor("startGameEvent");
    EXPECT_TRUE(bob->room.waitFor("startGameEvent"));
    if (!s) return nullptr;
    return s->body.value("startTurn", "") == alice->id() ? alice.get() : bob.get();
  }

  std::optional<Report> playToWin(Player& opener, Player& other) {
    return servertest::playToWin(opener, other, &opener == alice.get() ? 2 : 1);
  }

  std::unique_ptr<Player> alice;
  std::unique_ptr<Player> bob;
};

TEST_F(LeaderboardTest, AWinRaisesTheWinnersTotalByOneAndTheRankingShowsIt) {
  EXPECT_EQ(board(port()), (json{{"players", 0}, {"offset", 0}, {"limit", 20}, {"rows", json::array()}, {"me", nullptr}}));
  seatBoth();
  const proto::Value* features = alice->room.state().find("features");
  ASSERT_TRUE(features != nullptr && features->find("leaderboard") != nullptr);
  EXPECT_EQ(features->find("leaderboard")->asInt(), 1) << "the room state announces the leaderboard";
  Player* opener = start();
  ASSERT_EQ(opener, alice.get());
  auto over = playToWin(*alice, *bob);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", ""), alice->id());

  const json b = board(port(), kAliceKey);
  EXPECT_EQ(b["players"], 1);
  EXPECT_EQ(b["rows"], (json::array({{{"rank", 1}, {"name", "Alice"}, {"countryCode", "fr"}, {"wins", 1}, {"me", true}}})));
  EXPECT_EQ(b["me"], (json{{"rank", 1}, {"name", "Alice"}, {"countryCode", "fr"}, {"wins", 1}}));
  EXPECT_EQ(winsOf(port(), kBobKey), 0) << "the loser has no win";

  // The rematch is opened by Bob, who wins it: both have one win and share rank 1,
  // Alice listed first for reaching it first.
  opener = start();
  ASSERT_EQ(opener, bob.get());
  ASSERT_TRUE(playToWin(*bob, *alice));
  const json after = board(port(), kBobKey);
  EXPECT_EQ(after["players"], 2);
  ASSERT_EQ(after["rows"].size(), 2u);
  EXPECT_EQ(after["rows"][0]["name"], "Alice");
  EXPECT_EQ(after["rows"][1], (json{{"rank", 1}, {"name", "Bob"}, {"countryCode", "de"}, {"wins", 1}, {"me", true}}));
  EXPECT_FALSE(after["rows"][0].contains("me")) << "only the asker's own row is marked";
  EXPECT_EQ(after["me"]["wins"], 1);

  // Paging: the second row alone.
  const json page = board(port(), "", "offset=1&limit=1");
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["name"], "Bob");

  const std::string log = server.log();
  EXPECT_EQ(log.find(kAliceKey), std::string::npos) << "a player key reached the log";
  EXPECT_EQ(log.find(kBobKey), std::string::npos) << "a player key reached the log";
}

TEST_F(LeaderboardTest, AForfeitByLeavingCountsForThePlayerWhoStayed) {
  seatBoth();
  ASSERT_TRUE(start());
  ASSERT_TRUE(alice->room.move(0, 0, 2));
  ASSERT_TRUE(bob->room.waitFor("updateMoveEvent"));
  bob->room.ws().close();
  auto over = alice->room.waitFor("gameOverEvent");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("event", 0), 5);
  EXPECT_EQ(over->body.value("winner", ""), alice->id());
  EXPECT_EQ(winsOf(port(), kAliceKey), 1);
  EXPECT_EQ(winsOf(port(), kBobKey), 0);
}

class RejoinGraceLeaderboardTest : public LeaderboardTest {
 protected:
  RejoinGraceLeaderboardTest() : LeaderboardTest({"--ai-delay-ms", "0", "--rejoin-grace", "1"}) {}
};

TEST_F(RejoinGraceLeaderboardTest, ADropCountsForTheOneWhoStayedOnlyOnceTheGraceIsOver) {
  seatBoth();
  ASSERT_TRUE(start());
  ASSERT_TRUE(alice->room.move(0, 0, 2));
  ASSERT_TRUE(bob->room.waitFor("updateMoveEvent"));
  bob->room.ws().abort();
  // While Bob may still come back nothing is counted.
  EXPECT_EQ(winsOf(port(), kAliceKey), 0);
  auto over = alice->room.waitFor("gameOverEvent", 5s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", ""), alice->id());
  EXPECT_EQ(winsOf(port(), kAliceKey), 1);
}

TEST_F(LeaderboardTest, LeavingBeforeAnyMatchCountsForNobody) {
  seatBoth();
  bob->room.ws().close();  // before any match: play ends without a winner
  auto over = alice->room.waitFor("gameOverEvent");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", "?"), "");
  EXPECT_EQ(board(port())["players"], 0);
}

TEST_F(LeaderboardTest, ForgedReportsAndWritesChangeNothing) {
  seatBoth();
  ASSERT_TRUE(start());
  // A modified client claims a result and a score; the server knows no such commands.
  for (const char* command : {"gameOverEvent", "reportScore", "addScore", "win"}) {
    ASSERT_TRUE(bob->room.send(proto::Value::map({{"command", command}, {"winner", bob->id()}, {"score", 1000}, {"wins", 1000}})));
  }
  // HTTP writes are refused: without a body with 405, with one the connection is dropped unread.
  for (auto verb : {server::http::verb::post, server::http::verb::put, server::http::verb::delete_}) {
    EXPECT_EQ(httpRequest(port(), "/leaderboard", kBobKey, verb).status, 405);
    EXPECT_EQ(httpRequest(port(), "/leaderboard", kBobKey, verb, R"({"wins":1000})").status, 0);
  }
  ASSERT_TRUE(alice->room.move(0, 0, 2));
  ASSERT_TRUE(bob->room.waitFor("updateMoveEvent"));
  EXPECT_EQ(board(port(), kBobKey)["players"], 0);
  EXPECT_EQ(winsOf(port(), kBobKey), 0);

  // A malformed or foreign-typed key is ignored: the join still works, nothing is counted for it.
  auto odd = seat(port(), "MultiPlayerRoom", withKey(multiCreate("Odd"), "short"));
  ASSERT_TRUE(odd);
  auto typed = multiCreate("Typed");
  typed.set("playerKey", 12345);
  ASSERT_TRUE(seat(port(), "MultiPlayerRoom", typed));
  EXPECT_NE(server.log().find("malformed player key ignored"), std::string::npos);
  EXPECT_EQ(server.log().find("short\""), std::string::npos);
}

TEST_F(LeaderboardTest, OnePlayerInBothSeatsCountsNoWin) {
  seatBoth(kAliceKey, kAliceKey);
  Player* opener = start();
  ASSERT_TRUE(opener);
  ASSERT_TRUE(playToWin(*opener, opener == alice.get() ? *bob : *alice));
  EXPECT_EQ(board(port())["players"], 0);
}

TEST_F(LeaderboardTest, NameAndCountryFollowTheLatestJoin) {
  seatBoth();
  ASSERT_TRUE(start());
  ASSERT_TRUE(playToWin(*alice, *bob));
  EXPECT_EQ(board(port())["rows"][0]["name"], "Alice");
  // A later create under a new name and country, without playing.
  auto again = multiCreate("Renamed", "", 1, false, "Alicia", "it");
  again.set("playerKey", kAliceKey);
  ASSERT_TRUE(seat(port(), "MultiPlayerRoom", again));
  EXPECT_EQ(board(port())["rows"][0], (json{{"rank", 1}, {"name", "Alicia"}, {"countryCode", "it"}, {"wins", 1}}));
}

TEST_F(LeaderboardTest, BadRequestsGetClearAnswers) {
  struct Case {
    std::string target;
    std::string key;
    int status;
  };
  const Case cases[] = {
      {"/leaderboard?limit=51", "", 400},
      {"/leaderboard?limit=0", "", 400},
      {"/leaderboard?offset=-1", "", 400},
      {"/leaderboard?offset=abc", "", 400},
      {"/leaderboard?offset=%zz", "", 400},
      {"/leaderboard", "not a key!", 400},
      {"/leaderboard", "", 200},
      {"/leaderboard?limit=50&offset=10000", kAliceKey, 200},
      {"/leaderboard/all", "", 404},
      {"/favicon.ico", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " key " + c.key);
    EXPECT_EQ(httpRequest(port(), c.target, c.key).status, c.status);
  }
  // The server still plays.
  seatBoth();
}

class SinglePlayerLeaderboardTest : public LeaderboardTest {
 protected:
  // The AI thinks longer than a turn lasts, so it loses every match on time:
  // the player wins without outplaying it.
  SinglePlayerLeaderboardTest() : LeaderboardTest({"--ai-delay-ms", "3000", "--turn-seconds", "1"}) {}
};

TEST_F(SinglePlayerLeaderboardTest, AWinAgainstTheAiDoesNotCount) {
  auto me = seat(port(), "SinglePlayerRoom", withKey(singleCreate(1, 0, /*timed=*/true), kAliceKey));
  ASSERT_TRUE(me);
  ASSERT_TRUE(me->room.ready());
  ASSERT_TRUE(me->room.waitFor("startGameEvent"));
  ASSERT_TRUE(me->room.move(4, 4, 1));
  auto over = me->room.waitFor("gameOverEvent", 5s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", ""), me->id()) << "the AI ran out of time";
  EXPECT_EQ(board(port(), kAliceKey), (json{{"players", 0}, {"offset", 0}, {"limit", 20}, {"rows", json::array()}, {"me", nullptr}}));
}

class NoLeaderboardTest : public ServerTest {
 protected:
  NoLeaderboardTest() : ServerTest({"--no-leaderboard"}) {}
};

TEST_F(NoLeaderboardTest, TheHttpPathAnswers404AndPlayGoesOn) {
  EXPECT_EQ(httpRequest(port(), "/leaderboard?offset=0&limit=20", kAliceKey).status, 404);
  auto p = seat(port(), "MultiPlayerRoom", withKey(multiCreate("Plain"), kAliceKey));
  ASSERT_TRUE(p);
  const proto::Value* features = p->room.state().find("features");
  EXPECT_TRUE(features == nullptr || features->find("leaderboard") == nullptr) << "nothing announced";
}

// Kills and damaged files, each on its own data folder.
class LeaderboardStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("gomoku-scores-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> args() const {
    return {"--ai-delay-ms", "0", "--rejoin-grace", "0", "--data-dir", dir.string()};
  }
  fs::path dir;
};

TEST_F(LeaderboardStorageTest, AKillRightAfterAnnouncedWinsLosesNoneOfThem) {
  testsupport::ServerProcess server(args());
  ASSERT_TRUE(server.running());
  int announced = 0;
  {
    auto a = seat(server.port(), "MultiPlayerRoom", withKey(multiCreate("K", "", 2), kAliceKey));
    ASSERT_TRUE(a);
    auto b = seat(server.port(), a->roomId, withKey(multiJoin(), kBobKey));
    ASSERT_TRUE(b);
    // Three quick matches; the creator opens the first and third, Bob the second.
    for (int match = 0; match < 3; ++match) {
      ASSERT_TRUE(a->room.ready());
      ASSERT_TRUE(b->room.ready());
      auto s = a->room.waitFor("startGameEvent");
      ASSERT_TRUE(s);
      Player& opener = s->body.value("startTurn", "") == a->id() ? *a : *b;
      Player& other = &opener == a.get() ? *b : *a;
      ASSERT_TRUE(playToWin(opener, other, &opener == a.get() ? 2 : 1));
      ++announced;
    }
    // The third result was just announced: kill at once, without a clean stop.
    ASSERT_TRUE(server.Kill());
  }
  ASSERT_TRUE(server.Restart());
  EXPECT_EQ(winsOf(server.port(), kAliceKey) + winsOf(server.port(), kBobKey), announced);
  EXPECT_EQ(winsOf(server.port(), kAliceKey), 2);
  EXPECT_EQ(server.log().find("set aside"), std::string::npos) << server.log();
}

TEST_F(LeaderboardStorageTest, ADamagedFileIsSetAsideAndAFreshOneStarted) {
  const std::string garbage(8192, '\x5a');
  {
    std::ofstream out(dir / "scores.db", std::ios::binary);
    out << "SQLite format 3" << garbage;  // looks like one at a glance, is not
  }
  testsupport::ServerProcess server(args());
  ASSERT_TRUE(server.running());
  const std::string log = server.log();
  EXPECT_NE(log.find("is not a sound database; set aside as"), std::string::npos) << log;
  int asideFiles = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("scores.db.corrupt-", 0) == 0) {
      ++asideFiles;
      std::ifstream in(e.path(), std::ios::binary);
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, "SQLite format 3" + garbage) << "the damaged file is kept as it was";
    }
  }
  EXPECT_EQ(asideFiles, 1);
  // The fresh store works: a forfeit win is recorded and survives a restart.
  auto a = seat(server.port(), "MultiPlayerRoom", withKey(multiCreate("F", "", 2), kAliceKey));
  ASSERT_TRUE(a);
  auto b = seat(server.port(), a->roomId, withKey(multiJoin(), kBobKey));
  ASSERT_TRUE(b);
  ASSERT_TRUE(a->room.ready());
  ASSERT_TRUE(b->room.ready());
  ASSERT_TRUE(a->room.waitFor("startGameEvent"));
  b->room.ws().close();
  ASSERT_TRUE(a->room.waitFor("gameOverEvent"));
  ASSERT_TRUE(server.Restart());
  EXPECT_EQ(winsOf(server.port(), kAliceKey), 1);
}

TEST_F(LeaderboardStorageTest, AnUnusableFolderLeavesTheServerPlayingWithoutALeaderboard) {
  { std::ofstream(dir / "file") << "x"; }
  testsupport::ServerProcess server({"--data-dir", (dir / "file" / "sub").string()});
  ASSERT_TRUE(server.running());
  EXPECT_NE(server.log().find("cannot make the data folder"), std::string::npos) << server.log();
  EXPECT_EQ(httpRequest(server.port(), "/leaderboard").status, 404);
  EXPECT_TRUE(seat(server.port(), "MultiPlayerRoom", multiCreate("Still on")));
}

}  // namespace
}  // namespace servertest
