// The multiplayer game scene against a scripted server that controls every
// byte: every way a room connection can end stops play at once and says why,
// and move reports that do not fit the board draw nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/game_strings.hpp"
#include "pump.hpp"
#include "engine/prefs.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/multi_player_controller.hpp"
#include "network/network_manager.hpp"
#include "protocol/value.hpp"
#include "protocol/frames.hpp"
#include "scenes/scenes.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "menu/ui_menu_controller.hpp"
#include "ws_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using proto::Value;

constexpr const char* kPieces = "GameCanvas/Board/Pieces";
constexpr const char* kMarker = "GameCanvas/Board/LastMoveFlag";
constexpr const char* kNotice = "ConnectionCanvas/ConnectionNotice";
constexpr const char* kNoticeText = "ConnectionCanvas/ConnectionNotice/Card/Text";
constexpr const char* kNoticeMenu = "ConnectionCanvas/ConnectionNotice/Card/MenuButton";

// Gives a bare object name, not a path from the canvas; row comes first, so (2, 7) becomes
// "Cell_2_7".
std::string CellPath(int row, int col) { return "Cell_" + std::to_string(row) + "_" + std::to_string(col); }

// "me" sits in the first seat with piece type 1 and "op" in the second with type 2. The move
// reports below rely on this pairing, and SeatAndPlay waits for "me" to show up as the first
// player.
const std::string kPlayers =
    R"({"id01":"me","name01":"Ann","countryCode01":"se","pieceType01":1,"isMaster01":true,)"
    R"("id02":"op","name02":"Bob","countryCode02":"de","pieceType02":2,"isMaster02":false})";

// Runs the real client over loopback sockets while the test holds the server's end of both
// connections: lobby, opened in SetUp, and roomPeer, opened by SeatAndPlay. A test queues events
// with Report, sends them with SendState, then pumps frames until the scene shows the result.
// Nothing reaches the client between those two calls.
class HostileMatch : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/gomoku-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Both variables are set before the driver and its scenes exist, so directories looked up
    // through them from here on fall inside dir_.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    engine::Prefs::SetDefault(nullptr);
    // A loopback address keeps the location lookup from leaving the machine.
    PersistentData::SetGeolocationUrl("http://127.0.0.1:9/json");
    GPGSManager::SetKit(std::make_shared<LocalGamesKit>((dir_ / "leaderboard.json").string()));

    NetworkSettings settings;
    settings.isDebug = true;
    settings.hostName = "127.0.0.1";
    // The server is a member, built before SetUp runs, so its port is already known here.
    settings.hostPort = std::to_string(server.port());
    SetMenuNetworkSettings(settings);
    engine::ui::TestDriver::Options options;
    // Frames are drawn only when a screenshot directory is given; otherwise the scenes run without
    // drawing.
    options.draw = std::getenv("GOMOKU_SCREENSHOT_DIR") != nullptr;
    // The order of the builders sets the scene indices the tests compare against: 0 is the menu
    // and 2 the multiplayer game.
    d = std::make_unique<engine::ui::TestDriver>(
        std::vector<engine::SceneBuilder>{BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene},
        options);
    SoundController::SetAudioPlayer(d->audioPlayer());
    ASSERT_TRUE(d->LoadScene(0));
    nm = NetworkManager::Instance();
    nm->ConnectToServer();
    // Takes the server's end of the connection just opened. The client does not count as connected
    // until the user id frame has been sent and read, hence the pumping afterwards.
    lobby = server.nextPeer();
    ASSERT_TRUE(lobby);
    lobby->send(proto::encodeFrame(proto::UserIdFrame{"cid"}));
    ASSERT_TRUE(PumpUntil([&] { return nm->IsConnectedToServer(); }));
  }

  void TearDown() override {
    // The log belongs to the driver, so it has to be printed before d is reset.
    if (HasFailure())
      for (const auto& e : d->log().entries()) std::cerr << e.text << "\n";
    roomPeer.reset();
    lobby.reset();
    d.reset();
    // The sound controller was given the driver's player, which went with the driver, so the
    // pointer is cleared before the next test.
    SoundController::SetAudioPlayer(nullptr);
    engine::Prefs::SetDefault(nullptr);
    // With an error_code, remove_all reports trouble without throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testsupport::PumpUntil(*d, done, limit);
  }

  // Frames of 1/60 s paced in real time until `done`; how many it took, or -1.
  int FramesUntil(const std::function<bool()>& done, int maxFrames = 60) {
    // The condition is checked before each step and once more after the last: 0 means it already
    // held, and 60 means it held only after all sixty steps.
    for (int i = 0; i <= maxFrames; ++i) {
      if (done()) return i;
      d->Step();
      // Socket traffic arrives in real time, so stepping without a pause would use up the frames
      // before an answer could come. Sixty pauses of 16 ms come to about a second.
      std::this_thread::sleep_for(16ms);
    }
    return -1;
  }

  // The state with the players and each report at "<event>/<n>/data".
  void SendState() {
    // Every state is complete: it repeats all the events held so far under their old report names,
    // with the new ones added. Events are set in the map's alphabetical order, not in the order of
    // the Report calls.
    Value state = Value::map();
    for (auto& [event, entry] : reports_) state.set(event, entry);
    roomPeer->send(proto::encodeFrame(proto::RoomStateFrame{proto::encode(state)}));
  }
  void Report(const std::string& event, const std::string& json) {
    // Replaces the event's earlier entry, so two reports of one event before a SendState leave
    // only the second. The counter is shared by all events: the first call in a test stores its
    // data under "1", the next under "2", whatever the event.
    reports_[event] = Value::map({{std::to_string(++serial_), Value::map({{"data", json}})}});
  }

  // Seated as "me" (X) against "op" (O), in the game scene, the match started on our turn.
  void SeatAndPlay() {
    nm->CreateMultiPlayerRoom("Den", "", "", "Ann", 1, true);
    std::optional<std::string> join;
    // Waiting only 1 ms per try lets the pump keep stepping the client, which has to run for the
    // request to be sent.
    ASSERT_TRUE(PumpUntil([&] { return (join = lobby->next(1ms)).has_value(); }));
    auto decoded = proto::decodeLobbyToServer(*join);
    ASSERT_TRUE(decoded);
    const auto& request = std::get<proto::JoinRequestFrame>(*decoded.frame);
    // The accept repeats the request's own requestId, which ties the answer to that request; the
    // client then opens its second connection, to the room.
    lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r1", *request.options.find("requestId")->asUInt()}));
    ASSERT_TRUE(PumpUntil([&] { return (roomPeer = server.nextPeer(1ms)) != nullptr; }));
    roomPeer->send(proto::encodeFrame(proto::RoomJoinedFrame{"me"}));
    Report("ready2StartEvent", kPlayers);
    SendState();
    ASSERT_TRUE(PumpUntil([&] { return nm->FirstPlayer().Id == "me"; }));
    SceneController::Instance()->LoadScene(SceneId::MultiPlayerGame);
    // The scene index alone is not enough: Match() below dereferences the "Match" object, so it
    // must exist too.
    ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 2 && d->Find("Match"); }));
    d->RunFor(1.1);  // the loading cover goes
    // The local player's tap comes first, then the scripted server starts the match and hands over
    // the turn in one state.
    ASSERT_TRUE(d->Tap("GameCanvas/TapToStart"));
    Report("startGameEvent", R"({"startTurn":"me"})");
    Report("changeTurnEvent", R"({"nextTurn":"me"})");
    SendState();
    ASSERT_TRUE(PumpUntil([&] { return Match().IsMyTurn(); }));
  }

  // Looked up afresh on each call and dereferenced unchecked, so it may be used only while the
  // multiplayer scene is loaded.
  MultiPlayerController& Match() { return *d->Find("Match")->GetComponent<MultiPlayerController>(); }
  size_t PieceCount() { return d->Find(kPieces)->childCount(); }

  std::filesystem::path dir_;
  testnet::Server server;
  std::unique_ptr<engine::ui::TestDriver> d;
  NetworkManager* nm = nullptr;
  // The server's ends of the two connections. A rejoin puts a new peer in roomPeer while lobby
  // stays the same.
  std::shared_ptr<testnet::Peer> lobby, roomPeer;
  // The whole room state by event name. Tests also write plain values here directly, such as the
  // board, which then go out without a report name.
  std::map<std::string, Value> reports_;
  // Raised before use and never reset, so a repeated event still gets a new report name within a
  // test.
  int serial_ = 0;
};

// ---- every end of the room connection

struct EndCase {
  const char* name;
  std::function<void(testnet::Peer&)> end;
  // Points to the expected text, which is read only when the test compares it with the notice.
  const std::string* text;
};

class RoomEnds : public HostileMatch, public testing::WithParamInterface<EndCase> {};

TEST_P(RoomEnds, StopPlayAndSayWhyWithinASecond) {
  // An ASSERT inside a helper returns only from that helper; this wrapper also ends the test when
  // the setup failed.
  ASSERT_NO_FATAL_FAILURE(SeatAndPlay());
  ASSERT_FALSE(d->IsActive(kNotice));
  GetParam().end(*roomPeer);
  const int frames = FramesUntil([&] { return d->IsActive(kNotice); });
  ASSERT_GE(frames, 0) << "the screen did not react within 60 frames";
  EXPECT_EQ(d->TextOf(kNoticeText), *GetParam().text);
  EXPECT_TRUE(Match().IsConnectionLost());
  if (const char* dir = std::getenv("GOMOKU_SCREENSHOT_DIR"); dir && std::string(GetParam().name) == "Close4000") {
    d->RunFor(0.3);
    d->Screenshot(std::string(dir) + "/match-closed-by-server.png");
  }

  // Play has stopped: a tap on a free cell on what was our turn draws nothing.
  const size_t before = PieceCount();
  // The result of the tap is ignored, since the notice may cover the cell. The direct SendMove
  // after it tries the same move without going through the screen.
  d->Tap(CellPath(4, 4));
  Match().SendMove(4, 4);
  EXPECT_EQ(PieceCount(), before);
  EXPECT_FALSE(d->IsActive("GameCanvas/PlayerTurn01"));

  // And the way out is there.
  ASSERT_TRUE(d->IsTappable(kNoticeMenu));
  ASSERT_TRUE(d->Tap(kNoticeMenu));
  ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 0; }));
}

const std::string& Closed() { return GameStrings::MSG_MATCH_CLOSED_BY_SERVER; }
const std::string& Lost() { return GameStrings::MSG_MATCH_CONNECTION_LOST; }

// A close frame with any of these codes, or a leave frame, counts as the server closing the match.
// A dropped link, an oversized frame and a flood are expected to read as a lost connection
// instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomEnds,
    testing::Values(EndCase{"Close1000", [](testnet::Peer& p) { p.close(1000); }, &Closed()},
                    EndCase{"Close1002", [](testnet::Peer& p) { p.close(1002); }, &Closed()},
                    EndCase{"Close1011", [](testnet::Peer& p) { p.close(1011); }, &Closed()},
                    EndCase{"Close4000", [](testnet::Peer& p) { p.close(4000); }, &Closed()},
                    EndCase{"Close4999", [](testnet::Peer& p) { p.close(4999); }, &Closed()},
                    EndCase{"LeaveFrame", [](testnet::Peer& p) { p.send(proto::encodeFrame(proto::RoomLeaveFrame{})); },
                            &Closed()},
                    EndCase{"Dropped", [](testnet::Peer& p) { p.drop(); }, &Lost()},
                    EndCase{"OverSizeFrame",
                            [](testnet::Peer& p) {
                              // The payload is 1,048,576 + 16 = 1,048,592 characters, just over
                              // one mebibyte before the frame's own bytes.
                              p.send(proto::encodeFrame(proto::RoomDataFrame{Value(std::string((1u << 20) + 16, 'x'))}));
                            },
                            &Lost()},
                    EndCase{"Flood",
                            [](testnet::Peer& p) {
                              const std::string frame = proto::encodeFrame(proto::RoomDataFrame{Value::map()});
                              // No game frame is stepped while this loop runs, so the scene
                              // handles nothing between the sends.
                              for (int i = 0; i < 8300; ++i) p.send(frame);
                            },
                            &Lost()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- move reports are checked before they are drawn

TEST_F(HostileMatch, MoveReportsThatDoNotFitTheBoardDrawNothing) {
  ASSERT_NO_FATAL_FAILURE(SeatAndPlay());
  ASSERT_TRUE(d->Tap(CellPath(0, 0)));  // ours, X
  // Checked without pumping: the local piece is drawn by the tap itself, before any answer from
  // the server.
  ASSERT_EQ(PieceCount(), 1u);
  Report("changeTurnEvent", R"({"nextTurn":"op"})");
  Report("updateMoveEvent", R"({"id":"op","x":5,"y":5,"pieceType":2})");
  SendState();
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 2; }));
  ASSERT_TRUE(d->IsActive(kMarker));
  const engine::Vec2 marker = d->AnchoredPosition(kMarker);

  const char* bad[] = {
      R"({"id":"op","x":10,"y":3,"pieceType":2})",  // off the board, each side
      R"({"id":"op","x":-1,"y":3,"pieceType":2})",
      R"({"id":"op","x":3,"y":10,"pieceType":2})",
      R"({"id":"op","x":3,"y":-7,"pieceType":2})",
      R"({"id":"op","x":3,"y":3,"pieceType":0})",  // unknown piece types
      R"({"id":"op","x":3,"y":3,"pieceType":3})",
      R"({"id":"op","x":3,"y":3,"pieceType":-1})",
      R"({"id":"op","x":0,"y":0,"pieceType":2})",  // on our piece
      R"({"id":"op","x":5,"y":5,"pieceType":2})",  // on its own last one
  };
  for (const char* move : bad) {
    // A dropped report changes nothing on the screen, so the only sign that it was handled is a
    // new warning. The count is taken first because warnings from earlier rows stay in the log.
    const size_t warnings = d->log().Count(engine::LogLevel::Warning);
    Report("updateMoveEvent", move);
    SendState();
    ASSERT_TRUE(PumpUntil([&] { return d->log().Count(engine::LogLevel::Warning) > warnings; })) << move;
    EXPECT_TRUE(d->log().Contains(engine::LogLevel::Warning, "Dropped a move report")) << move;
    EXPECT_EQ(PieceCount(), 2u) << move;
    EXPECT_EQ(d->AnchoredPosition(kMarker), marker) << move;
  }
}

// A flood of one repeated move report: nothing drawn, nothing kept per report.
TEST_F(HostileMatch, TenThousandRepeatsOfOneMoveLeaveOnePiece) {
  ASSERT_NO_FATAL_FAILURE(SeatAndPlay());
  ASSERT_TRUE(d->Tap(CellPath(0, 0)));
  Report("changeTurnEvent", R"({"nextTurn":"op"})");
  Report("updateMoveEvent", R"({"id":"op","x":5,"y":5,"pieceType":2})");
  SendState();
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 2; }));
  // The list of played effects keeps growing, so the sounds so far are counted as a baseline for
  // the comparison at the end.
  const int drawO = [&] {
    int n = 0;
    for (const auto& e : d->EffectsPlayed()) n += e == "sounds/draw_o.wav";
    return n;
  }();
  // The same move under 10,000 report names at once, as a hostile server may send it.
  proto::MapEntries flood;
  // The names run from 100000 to 109999, far above anything serial_ reaches here, so none repeats
  // a name already sent.
  for (int i = 0; i < 10000; ++i)
    flood.emplace_back(std::to_string(100000 + i),
                       Value::map({{"data", R"({"id":"op","x":5,"y":5,"pieceType":2})"}}));
  // Written straight into the map because Report keeps just one entry per event.
  reports_["updateMoveEvent"] = Value::map(std::move(flood));
  SendState();
  // The turn change follows the flood on the same connection and so serves as its end mark: the
  // checks wait until it has taken effect. The second state carries the flood again, under the
  // same names.
  Report("changeTurnEvent", R"({"nextTurn":"me"})");
  SendState();
  ASSERT_TRUE(PumpUntil([&] { return Match().IsMyTurn(); }, 20s));
  EXPECT_EQ(PieceCount(), 2u);
  int drawOAfter = 0;
  for (const auto& e : d->EffectsPlayed()) drawOAfter += e == "sounds/draw_o.wav";
  EXPECT_EQ(drawOAfter, drawO) << "a dropped report plays no sound";
  // A bounded trace of the flood in the log, not one line per report.
  EXPECT_LE(d->log().Count(engine::LogLevel::Warning, "Dropped a move report"), 25u);
}

// A server that announces rejoin, scripted: the client rebuilds the match from
// the rejoined room's full state, and a move tapped while the link was down
// that no longer fits is taken back with a message.
TEST_F(HostileMatch, ARejoinedStateIsRedrawnAndATapThatNoLongerFitsIsTakenBack) {
  ASSERT_NO_FATAL_FAILURE(SeatAndPlay());
  const std::string token = "00112233445566778899aabbccddeeff";
  // The grace period travels in the shared state, while the token goes in a data frame to this
  // connection alone. The client needs both before the link breaks, so the test waits for both.
  reports_["features"] = Value::map({{"rejoin", 30}});
  SendState();
  roomPeer->send(proto::encodeFrame(proto::RoomDataFrame{Value::map({{"rejoinToken", token}})}));
  ASSERT_TRUE(PumpUntil([&] { return nm->RejoinGrace() == 30 && nm->StoredSeat().has_value(); }));
  ASSERT_TRUE(d->Tap(CellPath(0, 0)));
  Report("changeTurnEvent", R"({"nextTurn":"op"})");
  Report("updateMoveEvent", R"({"id":"op","x":1,"y":1,"pieceType":2})");
  // Replaces the "op" turn queued two lines up before anything is sent, so the client sees only
  // the opponent's move and its own turn.
  Report("changeTurnEvent", R"({"nextTurn":"me"})");
  SendState();
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 2 && Match().IsMyTurn(); }));

  // The room connection breaks; the lobby stays. A tap while down is drawn and kept.
  roomPeer->drop();
  ASSERT_TRUE(PumpUntil([&] { return nm->IsReconnecting(); }));
  EXPECT_FALSE(d->IsActive(kNotice));
  ASSERT_TRUE(d->Tap(CellPath(4, 4)));
  EXPECT_EQ(PieceCount(), 3u);

  // The rejoin asks for the same room with the token.
  std::optional<std::string> bytes;
  ASSERT_TRUE(PumpUntil([&] { return (bytes = lobby->next(1ms)).has_value(); }));
  auto decoded = proto::decodeLobbyToServer(*bytes);
  // The frame type is checked first, because std::get throws when the variant holds another type.
  ASSERT_TRUE(decoded && std::holds_alternative<proto::JoinRequestFrame>(*decoded.frame));
  const auto& join = std::get<proto::JoinRequestFrame>(*decoded.frame);
  EXPECT_EQ(join.roomNameOrId, "r1");
  ASSERT_TRUE(join.options.find("rejoin") && join.options.find("rejoin")->asString());
  EXPECT_EQ(*join.options.find("rejoin")->asString(), token);
  lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r1", *join.options.find("requestId")->asUInt()}));
  ASSERT_TRUE(PumpUntil([&] { return (roomPeer = server.nextPeer(1ms)) != nullptr; }));
  EXPECT_EQ(roomPeer->target().find(token), std::string::npos) << "the token stays off the room's URL";

  // Meanwhile the match moved on: the other player took (4, 4) and won a
  // point earlier; it is the other player's turn, 7 seconds left.
  std::string board(100, '0');
  // The index is ten times one coordinate plus the other, so 11 is (1, 1) and 44 is (4, 4). The
  // '1' at 23 was never drawn or reported as a move, so it can appear only if the client redraws
  // from this string.
  board[0] = '1';
  board[11] = '2';
  board[44] = '2';
  board[23] = '1';
  roomPeer->send(proto::encodeFrame(proto::RoomJoinedFrame{"me"}));
  Report("updateMoveEvent", R"({"id":"op","x":4,"y":4,"pieceType":2})");
  Report("changeTurnEvent", R"({"nextTurn":"op"})");
  reports_["board"] = Value(board);
  reports_["turnTimeOut"] = Value(7);
  SendState();
  ASSERT_TRUE(PumpUntil([&] { return !nm->IsReconnecting(); }));
  d->StepFrames(2);
  // Two pieces from before the break, the opponent's at (4, 4) in place of the local tap, and the
  // one at index 23.
  EXPECT_EQ(PieceCount(), 4u) << "the board as the server has it";
  EXPECT_FALSE(Match().IsMyTurn());
  EXPECT_TRUE(d->IsActive("GameCanvas/PlayerTurn02"));
  EXPECT_EQ(d->TextOf("GameCanvas/Score/TimeOut/TurnTimeOut"), "7");
  ASSERT_TRUE(d->IsActive(kMarker));
  // Cells are 105 units apart and the first is centred on (-475, 475), with y falling as rows go
  // down: 420 - 475 = -55 and 475 - 420 = 55.
  EXPECT_EQ(d->AnchoredPosition(kMarker), engine::Vec2(105.0f * 4 - 475, 475 - 105.0f * 4));
  ASSERT_TRUE(d->IsActive("ConnectionCanvas/ConnectionBanner"));
  EXPECT_EQ(d->TextOf("ConnectionCanvas/ConnectionBanner/Text"), GameStrings::MSG_MOVE_TAKEN_BACK);
  // Nothing of the taken-back move reached the server.
  EXPECT_FALSE(roomPeer->next(50ms).has_value());
  d->RunFor(5.0);
  EXPECT_FALSE(d->IsActive("ConnectionCanvas/ConnectionBanner"));
}

}  // namespace
