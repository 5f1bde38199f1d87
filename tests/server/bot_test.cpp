// gomoku-bot against a test player through the real server.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "server/ai.hpp"
#include "server_fixture.hpp"

extern char** environ;

namespace servertest {
namespace {

using nlohmann::json;

// The bot as a child process; killed if the test ends before it does.
class Bot {
 public:
  explicit Bot(std::vector<std::string> args) {
    args.insert(args.begin(), GOMOKU_BOT_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Bot() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Plays the local side of a match with the level-1 AI until its game over.
std::optional<Report> playMatch(Player& me, int piece) {
  server::Board board;
  for (int i = 0; i < 400; ++i) {
    auto r = me.room.next(10s);
    if (!r) return std::nullopt;
    if (r->event == "gameOverEvent") return r;
    if (r->event == "updateMoveEvent") {
      board.place(r->body.value("x", -1), r->body.value("y", -1), r->body.value("pieceType", 0));
    } else if (r->event == "changeTurnEvent" && r->body.value("nextTurn", "") == me.id()) {
      server::ai::Options o;
      o.level = 1;
      auto m = server::ai::chooseMove(board, piece, o);
      if (!m) return std::nullopt;
      me.room.move(m->x, m->y, piece);
    }
  }
  return std::nullopt;
}

TEST_F(ServerTest, BotJoinsTheListedRoomPlaysAndLeavesAfterItsGames) {
  auto me = seat(port(), "MultiPlayerRoom", multiCreate("Bot wanted", "", 1));
  ASSERT_TRUE(me);
  Bot bot({"--url", server.url(), "--room-name", "Bot wanted", "--level", "0", "--games", "1", "--name", "Robo"});
  ASSERT_TRUE(bot.started());
  auto players = me->room.waitFor("ready2StartEvent", 10s);
  ASSERT_TRUE(players);
  EXPECT_EQ(players->body.value("name02", ""), "Robo");
  EXPECT_EQ(players->body.value("pieceType02", 0), 2);
  ASSERT_TRUE(me->room.ready());
  auto over = playMatch(*me, 1);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->body.value("event", 0) == 3 || over->body.value("event", 0) == 4);
  // Its one match played, the bot leaves, which ends play in the room.
  auto end = me->room.waitFor("gameOverEvent", 10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->body.value("event", 0), 5);
  EXPECT_EQ(end->body.value("winner", "x"), "");
  EXPECT_EQ(bot.wait(10s), 0);
}

TEST_F(ServerTest, BotCreatesAPrivateRoomAndStopsWhenPlayEnds) {
  Bot bot({"--url", server.url(), "--create", "Bot room", "--password", "pw", "--level", "1"});
  ASSERT_TRUE(bot.started());
  LobbyClient lobby;
  ASSERT_TRUE(lobby.connect(port()));
  std::string roomId;
  for (int i = 0; i < 200 && roomId.empty(); ++i) {
    auto rooms = lobby.list();
    if (rooms && !rooms->empty()) roomId = (*rooms)[0].roomId;
    else std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(roomId.empty());
  auto me = seat(port(), roomId, multiJoin("pw"));
  ASSERT_TRUE(me);
  ASSERT_TRUE(me->room.waitFor("ready2StartEvent"));
  ASSERT_TRUE(me->room.ready());
  auto over = playMatch(*me, 2);
  ASSERT_TRUE(over);
  // The bot taps to start again at once; leaving now ends play and the bot exits.
  me->room.leave();
  EXPECT_EQ(bot.wait(10s), 0);
}

}  // namespace
}  // namespace servertest
