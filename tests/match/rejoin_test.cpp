// A dropped multiplayer match against the real server, through a loopback
// proxy that cuts and refuses connections: the client joins the running match
// again by itself, rebuilds it, and both players finish on the same board.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "core/game_strings.hpp"
#include "match/board_frame.hpp"
#include "match_fixture.hpp"
#include "menu/ui_connection_error_dialog.hpp"
#include "tcp_proxy.hpp"
#include "menu/ui_menu_controller.hpp"
#include "engine/prefs.hpp"

// These tests run a real client against the real server, with the client's connections going
// through a proxy that each test can cut or make refuse new ones, while the opponent keeps its own
// link. A test brings a match to a known position, breaks the link, and then compares three views:
// the pieces the client draws, the board in the opponent's room state, and the notices on screen.
// The length of the server's rejoin grace, set per fixture, decides whether the match resumes,
// ends or falls to the error dialog. The restart case needs two processes: the first leaves its
// seat in the preferences, then spawns this same binary to pick it up.
extern char** environ;

namespace matchtest {
namespace {

constexpr const char* kBanner = "ConnectionCanvas/ConnectionBanner";
constexpr const char* kBannerText = "ConnectionCanvas/ConnectionBanner/Text";
constexpr const char* kNotice = "ConnectionCanvas/ConnectionNotice";
constexpr const char* kNoticeText = "ConnectionCanvas/ConnectionNotice/Card/Text";
constexpr const char* kNoticeMenu = "ConnectionCanvas/ConnectionNotice/Card/MenuButton";
constexpr const char* kErrorFade = "UIConnectionErrorDialog/FadeBackground";
constexpr const char* kErrorMenu = "UIConnectionErrorDialog/ErrorDialog/MainMenuButton";

using testsupport::TcpProxy;

// The board as the client draws it: '0' empty, '1' X, '2' O, index row * 10 + col.
std::string DrawnBoard(engine::ui::TestDriver& d) {
  // Rebuilds the board from piece positions alone, so it shows what is on screen and not what the
  // controller believes. Cells are 105 apart with (0, 0) at (-475, 475): a piece at (470, 475)
  // gives col 945 / 105 = 9 and row 0, so index 9. A piece outside the grid yields a text that
  // can't equal a 100-character board.
  std::string board(100, '0');
  GameObject* parent = d.Find(kPieces);
  for (std::size_t i = 0; i < parent->childCount(); ++i) {
    GameObject* piece = parent->GetChild(i);
    const Vec2 p = piece->transform().localPosition;
    const int col = static_cast<int>(std::lround((p.x + 475.0f) / 105.0f));
    const int row = static_cast<int>(std::lround((475.0f - p.y) / 105.0f));
    if (row < 0 || row > 9 || col < 0 || col > 9) return "off the board";
    board[static_cast<std::size_t>(row * 10 + col)] = piece->name() == "PieceX" ? '1' : '2';
  }
  return board;
}

// The board as the server last sent it to the opponent, in the same layout as DrawnBoard. A
// missing or non-text field gives an empty string, so a comparison with a drawn board fails
// instead of reading through null.
std::string ServerBoard(const Opponent& o) {
  const proto::Value* b = o.room.state().find("board");
  return b && b->asString() ? *b->asString() : std::string();
}

// Puts the proxy between client and server for a whole test. The default grace of 60 s is long
// enough that a seat doesn't run out while a test is still cutting and restoring the link.
class RejoinTest : public MatchTest {
 protected:
  explicit RejoinTest(std::vector<std::string> args = {"--rejoin-grace", "60"}) : MatchTest(std::move(args)) {}

  void SetUp() override {
    // The proxy has to exist before the base set-up, because ClientPort() reads its port and would
    // otherwise go through a null pointer.
    proxy = std::make_unique<TcpProxy>(server.port());
    ASSERT_TRUE(proxy->listening());
    MatchTest::SetUp();
  }
  void TearDown() override {
    // The logs are printed before the base class tears down the objects that hold them. The driver
    // may already be gone, since the restart test resets it to end the client.
    if (HasFailure() && d)
      for (const auto& e : d->log().entries()) std::cerr << e.text << "\n";
    if (HasFailure()) std::cerr << "---- server\n" << server.log();
    MatchTest::TearDown();
    // Released last, so the client's connections still have their proxy while the base class shuts
    // down.
    proxy.reset();
  }
  uint16_t ClientPort() override { return proxy->port(); }
  engine::ui::TestDriver::Options DriverOptions() const override {
    engine::ui::TestDriver::Options o;
    // Drawing is switched on by the same variable that makes Shot() save pictures, so an ordinary
    // run skips both.
    o.draw = std::getenv("GOMOKU_SCREENSHOT_DIR") != nullptr;
    return o;
  }
  void Shot(const char* name) {
    const char* dir = std::getenv("GOMOKU_SCREENSHOT_DIR");
    if (dir) {
      EXPECT_TRUE(d->Screenshot(std::string(dir) + "/" + name));
    }
  }

  // Ends with the local player to move on an empty board. It insists on a positive grace, which is
  // why the test without rejoin repeats these steps itself.
  void StartMatch() {
    ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
    ASSERT_TRUE(d->Tap(kOverlay));
    ASSERT_TRUE(opponent->room.ready());
    ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
    ASSERT_GT(nm->RejoinGrace(), 0) << "the server offers no rejoin";
  }
  void LocalMoves(int row, int col) {
    // Also waits for the link to be whole, so this helper can't be used to play while
    // disconnected; the test for that taps the cell directly.
    ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn() && !nm->IsReconnecting(); })) << "no local turn";
    const std::size_t before = PieceCount();
    ASSERT_TRUE(d->Tap(CellPath(row, col)));
    ASSERT_EQ(PieceCount(), before + 1);
  }
  void OpponentMoves(int row, int col) {
    ASSERT_TRUE(OpponentAwaitsTurn()) << "the opponent never got the turn";
    ASSERT_TRUE(opponent->room.move(row, col, 2));
    // Looks for an O on the very cell and not for one piece more, so a board rebuilt in the
    // meantime doesn't upset the wait.
    ASSERT_TRUE(PumpUntil([&] { return DrawnBoard(*d)[std::size_t(row * 10 + col)] == '2'; })) << "not drawn";
  }
  // Steps until the match link is whole again; whether the banner showed meanwhile.
  bool AwaitRejoined(bool* bannerSeen = nullptr) {
    bool seen = false;
    const bool ok = PumpUntil([&] {
      // Sampled on each poll and latched, because the banner may be gone again by the time the
      // link is whole.
      seen = seen || d->IsActive(kBanner);
      // Not reconnecting is not enough, as a client that gave up isn't reconnecting either. The
      // server link must be up and the room must not have ended.
      return !nm->IsReconnecting() && nm->IsConnectedToServer() && nm->LastRoomEnd() == RoomEnd::None;
    });
    if (bannerSeen) *bannerSeen = seen;
    return ok;
  }

  // Made anew for each test, so a refusal or cut in one test can't carry over to the next.
  std::unique_ptr<TcpProxy> proxy;
};

enum class Cut { Room, Lobby, Both };

class CutMidMatch : public RejoinTest, public testing::WithParamInterface<Cut> {};

TEST_P(CutMidMatch, IsRejoinedAndBothPlayersFinishOnTheSameBoard) {
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 1));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(6, 1));
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 2));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(6, 2));
  const std::string before = DrawnBoard(*d);
  // Taken before the cut, so that a higher count afterwards proves a new connection and not one of
  // the first ones.
  const size_t opened = proxy->accepted();

  // Both passes an empty filter, which picks no particular kind of connection, so the room and the
  // lobby go down together.
  const auto which = GetParam() == Cut::Room    ? TcpProxy::roomsOnly()
                     : GetParam() == Cut::Lobby ? TcpProxy::lobbyOnly()
                                                : TcpProxy::Filter();
  ASSERT_GE(proxy->cut(which), 1u);
  // The break must be noticed before waiting for the repair, or AwaitRejoined() could succeed at
  // once on the old state. A lobby cut leaves the match link alone, so there the sign is a further
  // accepted connection instead of IsReconnecting().
  if (GetParam() == Cut::Lobby) {
    ASSERT_TRUE(PumpUntil([&] { return proxy->accepted() > opened; })) << "the lobby was not opened again";
  } else {
    ASSERT_TRUE(PumpUntil([&] { return nm->IsReconnecting(); }));
  }
  bool bannerSeen = false;
  ASSERT_TRUE(AwaitRejoined(&bannerSeen));
  EXPECT_EQ(bannerSeen, GetParam() != Cut::Lobby) << "the banner tells of a broken match link only";
  EXPECT_FALSE(UIConnectionErrorDialog::Instance()->fadeBackground->activeSelf()) << "no connection-error dialog";
  EXPECT_FALSE(d->IsActive(kNotice));
  d->RunFor(0.2);
  EXPECT_EQ(DrawnBoard(*d), before);
  // The seat's secret is kept for a restart but never written to a log, ours or the server's.
  const std::string seat = engine::Prefs::Default().GetString(NetworkManager::PREF_REJOIN_SEAT);
  const auto at = seat.find("\"token\":\"");
  ASSERT_NE(at, std::string::npos) << seat;
  // The searched text is 9 characters long, so the token starts at `at + 9`; it is 32 characters.
  // The find above must succeed first, or the offset would be meaningless.
  const std::string token = seat.substr(at + 9, 32);
  for (const auto& e : d->log().entries()) EXPECT_EQ(e.text.find(token), std::string::npos) << e.text;
  EXPECT_EQ(server.log().find(token), std::string::npos);
  EXPECT_TRUE(d->IsActive(kMarker)) << "the marker stands on the opponent's last move again";
  // Row 6, column 2 is the opponent's second move, at (-475 + 210, 475 - 630) = (-265, -155). The
  // rebuild must restore which move was last, not just the pieces.
  EXPECT_EQ(d->AnchoredPosition(kMarker), CellCentre(6, 2));

  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 3));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(6, 3));
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 4));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(6, 4));
  // The fifth X in row 2, columns 1 to 5, with two placed before the cut and three after it. The
  // win thus depends on the server having kept the early moves; the opponent has only four in row
  // 6.
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 5));
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); })) << "no result";
  auto over = opponent->room.waitFor("gameOverEvent");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", ""), nm->MyId());
  EXPECT_EQ(DrawnBoard(*d), ServerBoard(*opponent)) << "both players see the same board";
  // Just past the 2 s that the result dialog waits after the game over.
  d->RunFor(2.2);
  EXPECT_EQ(d->TextOf(kResult), GameStrings::MSG_GAME_WIN);
  EXPECT_EQ(d->TextOf(kWins01), "1");
}

INSTANTIATE_TEST_SUITE_P(Links, CutMidMatch, testing::Values(Cut::Room, Cut::Lobby, Cut::Both),
                         [](const testing::TestParamInfo<Cut>& info) {
                           // These become the suffixes of the test names, so a failure tells which
                           // link was cut.
                           return info.param == Cut::Room ? std::string("Room")
                                  : info.param == Cut::Lobby ? std::string("Lobby")
                                                             : std::string("Both");
                         });

TEST_F(RejoinTest, AMoveTappedWhileDownIsSentAfterTheRejoin) {
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 1));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(6, 1));
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));

  // Refusing comes before cutting; the other way round the client could be back before the tap and
  // the test would no longer cover a move made offline.
  ASSERT_TRUE(proxy->refuse(true));
  ASSERT_GE(proxy->cut(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return nm->IsReconnecting() && d->IsActive(kBanner); }));
  EXPECT_TRUE(d->TextOf(kBannerText).starts_with("Connection lost. Reconnecting\xE2\x80\xA6 (")) << d->TextOf(kBannerText);
  EXPECT_TRUE(d->TextOf(kBannerText).ends_with(")"));
  // The tap is drawn at once and kept.
  ASSERT_TRUE(d->Tap(CellPath(2, 2)));
  // Index 22 is row 2, column 2.
  EXPECT_EQ(DrawnBoard(*d)[22], '1');
  d->Step();
  Shot("reconnecting-banner.png");
  EXPECT_FALSE(UIConnectionErrorDialog::Instance()->fadeBackground->activeSelf());

  ASSERT_TRUE(proxy->refuse(false));
  ASSERT_TRUE(AwaitRejoined());
  // The server has the move now: the opponent sees it and gets the turn.
  bool seen = false;
  for (int i = 0; i < 10 && !seen; ++i) {
    // Earlier moves may still be waiting in the opponent's queue, its own among them, so reports
    // are read one by one until the local player's (2, 2) turns up.
    auto move = opponent->room.waitFor("updateMoveEvent");
    ASSERT_TRUE(move) << "the tapped move never reached the server";
    seen = move->body.value("id", "") == nm->MyId() && move->body.value("x", -1) == 2 && move->body.value("y", -1) == 2;
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE(OpponentAwaitsTurn());
  EXPECT_EQ(DrawnBoard(*d), ServerBoard(*opponent));
  // The moves (2, 1), (6, 1) and (2, 2) once each: the piece drawn offline must not be doubled
  // when the board is rebuilt.
  EXPECT_EQ(PieceCount(), 3u);
}

TEST_F(RejoinTest, AnAwayOpponentIsCountedDownAndItsReturnClearsTheNotice) {
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_NO_FATAL_FAILURE(LocalMoves(4, 4));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(5, 5));
  // The opponent's room connection breaks.
  const std::string token = opponent->room.rejoinToken();
  ASSERT_EQ(token.size(), 32u);
  const std::string roomId = opponent->room.roomId();
  // Breaks the socket without a leave message. A proper leave would end play at once and there
  // would be no countdown to see.
  opponent->room.ws().abort();
  auto& away = opponent->room;
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kBanner); }));
  const std::string text = d->TextOf(kBannerText);
  // With a 60 s grace the first text seen is either the full 1:00 or, a moment later, something
  // like 0:59.
  EXPECT_TRUE(text.starts_with("Bob lost the connection, waiting 0:") || text == "Bob lost the connection, waiting 1:00")
      << text;
  Shot("opponent-away.png");
  // Counting down as game time passes.
  d->RunFor(5.0);
  EXPECT_NE(d->TextOf(kBannerText), text);
  // Our move still goes on while the opponent is away.
  ASSERT_NO_FATAL_FAILURE(LocalMoves(4, 5));

  // The return takes two steps: the lobby is asked for the old seat with the token, then the room
  // is joined with the options the lobby used, less the token entry, under the same lobby client
  // id.
  auto options = proto::Value::map({{"create", false}, {"rejoin", token}, {"playerName", "Bob"}, {"countryCode", "de"}});
  auto reply = opponent->lobby.join(roomId, options);
  ASSERT_TRUE(reply.ok) << reply.error;
  auto roomOptions = opponent->lobby.lastOptions();
  roomOptions.erase("rejoin");
  testsupport::RoomClient back;
  ASSERT_TRUE(back.join(server.port(), roomId, roomOptions, opponent->lobby.clientId()));
  EXPECT_EQ(back.sessionId(), away.sessionId()) << "the same seat";
  ASSERT_TRUE(PumpUntil([&] { return !d->IsActive(kBanner); })) << "the away notice stays";
  // The move made meanwhile may reach the returning player just after its first state.
  auto board = [&] {
    const proto::Value* b = back.state().find("board");
    return b && b->asString() ? *b->asString() : std::string();
  };
  // Up to 20 waits of 100 ms for the state to catch up with the local move at (4, 5); the loop
  // stops as soon as the boards agree.
  for (int i = 0; i < 20 && board() != DrawnBoard(*d); ++i) back.next(100ms);
  EXPECT_EQ(board(), DrawnBoard(*d));
}

class ShortGrace : public RejoinTest {
 protected:
  // Two seconds let the seat run out within the test.
  ShortGrace() : RejoinTest({"--rejoin-grace", "2"}) {}
};

TEST_F(ShortGrace, WhenTheGraceRunsOutTheMatchEndsForTheOneWhoStayed) {
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_NO_FATAL_FAILURE(LocalMoves(3, 3));
  ASSERT_TRUE(proxy->refuse(true));
  ASSERT_GE(proxy->cut(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return nm->IsReconnecting(); }));
  // The server gives the seat up after its grace: the opponent wins.
  std::optional<testsupport::Report> over;
  // Reads on until a report with event 5, the end of play. The client is stepped on each pass,
  // since the wait for the opponent blocks this thread and the client would otherwise stand still.
  for (int i = 0; i < 10 && !(over && over->body.value("event", 0) == 5); ++i) {
    d->Step();
    over = opponent->room.waitFor("gameOverEvent", 4s);
  }
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("event", 0), 5);
  // The player who stayed is named the winner, as the grace ran out in the middle of a match.
  EXPECT_EQ(over->body.value("winner", ""), opponent->id());
  // The client gives up too, says so, and the way out works.
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kNotice); }));
  EXPECT_EQ(d->TextOf(kNoticeText), GameStrings::MSG_MATCH_NOT_RESUMED);
  EXPECT_TRUE(mp().IsConnectionLost());
  d->RunFor(0.6);
  Shot("match-not-resumed.png");
  ASSERT_TRUE(proxy->refuse(false));
  // The connection-error dialog may lie over the notice, so the test takes whichever menu button
  // can be reached at that moment.
  ASSERT_TRUE(PumpUntil([&] { return d->IsTappable(kNoticeMenu) || d->IsTappable(kErrorMenu); }));
  ASSERT_TRUE(d->Tap(d->IsTappable(kErrorMenu) ? kErrorMenu : kNoticeMenu));
  ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 0; }));
  EXPECT_FALSE(nm->StoredSeat()) << "no seat to resume is left";
}

class NoRejoin : public RejoinTest {
 protected:
  NoRejoin() : RejoinTest({"--rejoin-grace", "0"}) {}
};

TEST_F(NoRejoin, ALostMatchRunsTheConnectionErrorFlowAndItsDialogLeadsToTheMenu) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(opponent->room.ready());
  // StartMatch() can't be used here, because it fails when the grace is 0.
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  EXPECT_EQ(nm->RejoinGrace(), 0);
  ASSERT_TRUE(proxy->refuse(true));
  // Room and lobby both have to go down, hence at least two connections.
  ASSERT_GE(proxy->cut(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kNotice) && d->IsActive(kErrorFade); }));
  EXPECT_EQ(d->TextOf(kNoticeText), GameStrings::MSG_MATCH_CONNECTION_LOST);
  EXPECT_FALSE(nm->IsReconnecting());
  d->RunFor(0.6);
  EXPECT_EQ(d->TextOf("UIConnectionErrorDialog/ErrorDialog/Message"), GameStrings::MSG_CONNECT_TO_SERVER_ERROR);
  // A reconnect while the network is still gone fails, and the dialog says so.
  ASSERT_TRUE(d->Tap("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));
  // The button being usable again marks the end of the attempt; only then is the status text worth
  // reading.
  ASSERT_TRUE(PumpUntil([&] { return d->IsInteractable("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"); }));
  EXPECT_EQ(d->TextOf("UIConnectionErrorDialog/ErrorDialog/Status"), GameStrings::MSG_RECONNECT_FAILED);
  d->RunFor(0.6);
  Shot("connection-dialog-failed-attempt.png");
  ASSERT_TRUE(d->IsTappable(kErrorMenu));
  ASSERT_TRUE(d->Tap(kErrorMenu));
  ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 0 && !d->IsActive(kErrorFade); }));
}

// ---- a restarted client: the second half runs in a fresh process

TEST_F(RejoinTest, ARestartedClientOffersToResumeTheMatch) {
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_NO_FATAL_FAILURE(LocalMoves(1, 1));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(7, 7));
  const std::string board = DrawnBoard(*d);
  const std::string myId = nm->MyId();
  // The link breaks and the program ends before it is back.
  ASSERT_TRUE(proxy->refuse(true));
  ASSERT_GE(proxy->cut(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return nm->IsReconnecting(); }));
  // Destroys the client in the middle of reconnecting, without a way out through the menu that
  // would drop the seat. The board and the player id were copied above because the client can't be
  // asked any more.
  d.reset();
  const std::string seat = engine::Prefs::Default().GetString(NetworkManager::PREF_REJOIN_SEAT);
  ASSERT_FALSE(seat.empty()) << "the seat was not kept";
  EXPECT_EQ(seat.find(opponent->room.rejoinToken()), std::string::npos) << "only our own token is kept";
  ASSERT_TRUE(proxy->refuse(false));

  // The same program started again, with the same preferences folder.
  const std::string resultFile = std::filesystem::temp_directory_path() / ("gomoku-resume-" + std::to_string(::getpid()));
  setenv("GOMOKU_RESUME_PORT", std::to_string(proxy->port()).c_str(), 1);
  setenv("GOMOKU_RESUME_BOARD", board.c_str(), 1);
  setenv("GOMOKU_RESUME_RESULT", resultFile.c_str(), 1);
  std::string filter = "--gtest_filter=ResumeChild.*";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  pid_t child = -1;
  // Starts this same binary with only the ResumeChild suite. The child gets its own copy of the
  // environment at this point, so the variables can be removed right after the call.
  const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
  // Only the child is the restarted program; this process's other cases run as usual.
  for (const char* name : {"GOMOKU_RESUME_PORT", "GOMOKU_RESUME_BOARD", "GOMOKU_RESUME_RESULT"}) unsetenv(name);
  ASSERT_EQ(spawned, 0);
  // The restarted client plays (3, 3) once it is back.
  bool seen = false;
  // A wait that times out is not a failure here, as the child first has to start, connect and
  // resume; 20 waits of 2 s allow it about 40 s.
  for (int i = 0; i < 20 && !seen; ++i) {
    auto move = opponent->room.waitFor("updateMoveEvent", 2s);
    if (!move) continue;
    seen = move->body.value("id", "") == myId && move->body.value("x", -1) == 3 && move->body.value("y", -1) == 3;
  }
  int status = 0;
  // Waiting for the exit comes before reading the file, so the child's output is complete by then.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream result(resultFile);
  std::string line;
  std::getline(result, line);
  std::filesystem::remove(resultFile);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restarted client failed: " << line;
  // Checked besides the exit code, because a skipped test also exits with 0 but writes no line.
  EXPECT_EQ(line, "resumed");
  EXPECT_TRUE(seen) << "the restarted client's move never reached the match";
}

// Runs only when started by the test above.
class ResumeChild : public testing::Test {};

// The second half of the restart test. It has no server of its own and plays through the parent's
// proxy, taking the seat from the shared preferences.
TEST_F(ResumeChild, ResumesTheStoredSeat) {
  const char* port = std::getenv("GOMOKU_RESUME_PORT");
  if (!port) GTEST_SKIP() << "started by ARestartedClientOffersToResumeTheMatch only";
  const std::string expected = std::getenv("GOMOKU_RESUME_BOARD");
  std::ofstream result(std::getenv("GOMOKU_RESUME_RESULT"));
  // A loopback address, so the location lookup doesn't leave the machine.
  PersistentData::SetGeolocationUrl("http://127.0.0.1:9/");
  NetworkSettings settings;
  settings.isDebug = true;
  settings.hostName = "127.0.0.1";
  settings.hostPort = port;
  SetMenuNetworkSettings(settings);
  UIMenuController::CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;
  engine::Prefs::Default().SetString(GameStrings::PREF_MY_USER_NAME, "Alice");
  engine::ui::TestDriver::Options options;
  options.draw = std::getenv("GOMOKU_SCREENSHOT_DIR") != nullptr;
  // The order sets the scene numbers used below and in the other tests: 0 is the menu, 2 the
  // multiplayer game.
  engine::ui::TestDriver d({BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene}, options);
  ASSERT_TRUE(d.LoadScene(0));
  // Up to 3000 steps with a real pause of 1 ms each, since the network needs real time and not
  // only game time. The condition is tested once more at the end, so success on the last step
  // counts.
  auto step = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      d.Step();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  };
  ASSERT_TRUE(step([&] { return d.IsInteractable("MenuCanvas/SplashPanel/TapToPlayButton"); }));
  ASSERT_TRUE(d.Tap("MenuCanvas/SplashPanel/TapToPlayButton"));
  // On the main menu, connected: the offer.
  ASSERT_TRUE(step([&] { return d.IsTappable("DialogCanvas/ConfirmDialog/OkButton"); })) << "no offer to resume";
  EXPECT_EQ(d.TextOf("DialogCanvas/ConfirmDialog/OkButton/Label"), GameStrings::TEXT_RESUME);
  EXPECT_EQ(d.TextOf("DialogCanvas/ConfirmDialog/CancelButton/Label"), GameStrings::TEXT_NO);
  EXPECT_EQ(d.TextOf("DialogCanvas/ConfirmDialog/Message"), GameStrings::MSG_RESUME_MATCH);
  d.RunFor(0.6);
  if (const char* dir = std::getenv("GOMOKU_SCREENSHOT_DIR")) d.Screenshot(std::string(dir) + "/resume-dialog.png");
  ASSERT_TRUE(d.Tap("DialogCanvas/ConfirmDialog/OkButton"));
  ASSERT_TRUE(step([&] { return d.engine().activeSceneIndex() == 2 && d.Find("Match"); })) << "no game scene";
  // The fresh process holds no pieces, so a match with the parent's board, X at index 11 and O at
  // 77, must come from the server.
  ASSERT_TRUE(step([&] { return DrawnBoard(d) == expected; })) << DrawnBoard(d);
  auto& match = *d.Find("Match")->GetComponent<MultiPlayerController>();
  ASSERT_TRUE(step([&] { return match.IsMyTurn(); }));
  d.RunFor(1.1);  // the loading cover
  // The match is already running, so no tap to start may be asked for again.
  EXPECT_FALSE(d.IsActive(kOverlay));
  EXPECT_EQ(d.TextOf("GameCanvas/Player02/Name"), "Bob");
  ASSERT_TRUE(d.Tap(CellPath(3, 3)));
  for (int i = 0; i < 100; ++i) {  // let the move go out
    d.Step();
    std::this_thread::sleep_for(2ms);
  }
  // A failed ASSERT returns before this line and leaves the file empty; a failed EXPECT gets here
  // and is reported as failed.
  result << (HasFailure() ? "failed" : "resumed") << "\n";
}

}  // namespace
}  // namespace matchtest
