#pragma once
// A headless client (menu and game scenes, real NetworkManager) against a real
// gomoku-server on a loopback port, with an opponent that speaks the room
// protocol from the test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio.hpp"
#include "pump.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/multi_player_controller.hpp"
#include "match/single_player_controller.hpp"
#include "network/network_manager.hpp"
#include "scenes/scenes.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "test_client.hpp"

namespace matchtest {

using namespace std::chrono_literals;
using engine::GameObject;
using engine::RecordingAudioPlayer;
using engine::Vec2;

inline constexpr const char* kPieces = "GameCanvas/Board/Pieces";
inline constexpr const char* kMarker = "GameCanvas/Board/LastMoveFlag";
inline constexpr const char* kWinLine = "GameCanvas/Board/WinLine";
inline constexpr const char* kOverlay = "GameCanvas/TapToStart";
inline constexpr const char* kDialog = "GameOverCanvas/GameOverDialog";
inline constexpr const char* kFade = "GameOverCanvas/GameOverFade";
inline constexpr const char* kResult = "GameOverCanvas/GameOverDialog/Result";
inline constexpr const char* kResultWinCount = "GameOverCanvas/GameOverDialog/WinCount";
inline constexpr const char* kExitButton = "GameOverCanvas/GameOverDialog/ExitButton";
inline constexpr const char* kRetryButton = "GameOverCanvas/GameOverDialog/RetryButton";
inline constexpr const char* kOkButton = "GameOverCanvas/GameOverDialog/OkButton";
inline constexpr const char* kTurn01 = "GameCanvas/PlayerTurn01";
inline constexpr const char* kTurn02 = "GameCanvas/PlayerTurn02";
inline constexpr const char* kOpens01 = "GameCanvas/PlayerOpens01";
inline constexpr const char* kOpens02 = "GameCanvas/PlayerOpens02";
inline constexpr const char* kWins01 = "GameCanvas/Score/WinCount01";
inline constexpr const char* kWins02 = "GameCanvas/Score/WinCount02";
inline constexpr const char* kTimeOut = "GameCanvas/Score/TimeOut/TurnTimeOut";
inline constexpr const char* kExitMatch = "GameCanvas/ExitMatchButton";

inline std::string CellPath(int row, int col) {
  return "Cell_" + std::to_string(row) + "_" + std::to_string(col);
}

inline std::string MakeTempDir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("gomoku-match-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

// The opponent: a lobby connection and, once seated, its room connection.
struct Opponent {
  testsupport::LobbyClient lobby;
  testsupport::RoomClient room;
  std::string id() const { return room.sessionId(); }
};

class MatchTest : public testing::Test {
 protected:
  MatchTest() : MatchTest({}) {}
  // More server flags after the defaults.
  explicit MatchTest(std::vector<std::string> moreArgs) : server(ServerArgs(std::move(moreArgs))) {}
  static std::vector<std::string> ServerArgs(std::vector<std::string> more) {
    std::vector<std::string> args = {"--ai-delay-ms", "0", "--ai-budget-ms", "40"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The port the client is pointed at: the server's, or a proxy's before it.
  virtual uint16_t ClientPort() { return server.port(); }

  void SetUp() override {
    ASSERT_TRUE(server.running());
    configDir_ = MakeTempDir("config");
    dataDir_ = MakeTempDir("data");
    setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
    setenv("XDG_DATA_HOME", dataDir_.c_str(), 1);
    // Nothing listens there: the one-time country lookup fails at once.
    setenv("GOMOKU_GEOLOCATION_URL", "http://127.0.0.1:9/", 1);

    kit = std::make_shared<LocalGamesKit>(dataDir_ + "/leaderboard.json");
    GPGSManager::SetKit(kit);
    audio = std::make_shared<RecordingAudioPlayer>();
    SoundController::SetAudioPlayer(audio);

    NetworkSettings settings;
    settings.isDebug = true;
    settings.hostName = "127.0.0.1";
    settings.hostPort = std::to_string(ClientPort());
    SetMenuNetworkSettings(settings);

    d = std::make_unique<engine::ui::TestDriver>(
        std::vector<engine::SceneBuilder>{BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene},
        DriverOptions());
    ASSERT_TRUE(d->LoadScene(0));
    nm = NetworkManager::Instance();
    ASSERT_NE(nm, nullptr);
    // What the splash screen's tap does: connect, and apply the sound settings.
    nm->ConnectToServer();
    SoundController::Instance()->UpdateSettings();
    ASSERT_TRUE(PumpUntil([&] { return nm->IsConnectedToServer(); })) << "the client never connected";

    joined_ = NetworkManager::OnRoomJoinedEvent.Add([this] { roomJoined = true; });
    ready_ = NetworkManager::OnReadyToStartEvent.Add([this] { readyToStart = true; });
  }

  void TearDown() override {
    joined_.Reset();
    ready_.Reset();
    opponent.reset();
    d.reset();
    SoundController::SetAudioPlayer(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(configDir_, ec);
    std::filesystem::remove_all(dataDir_, ec);
  }

  virtual engine::ui::TestDriver::Options DriverOptions() const { return {}; }

  // Steps frames, giving the network thread a moment between them, until
  // `done` holds; false when it did not within `limit` of real time.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testsupport::PumpUntil(*d, done, limit);
  }

  // A multiplayer room created by the client as "Alice" (X), then, when
  // `withOpponent`, joined by "Bob" from Germany and the game scene loaded.
  void StartMultiplayer(bool withOpponent = true) {
    nm->CreateMultiPlayerRoom("e2e match", "come and play", "", "Alice", 1, false);
    ASSERT_TRUE(PumpUntil([&] { return roomJoined; })) << "the room was never joined";
    if (withOpponent) {
      opponent = std::make_unique<Opponent>();
      ASSERT_TRUE(opponent->lobby.connect(server.port()));
      std::string roomId;
      for (int attempt = 0; attempt < 50 && roomId.empty(); ++attempt) {
        auto rooms = opponent->lobby.list();
        ASSERT_TRUE(rooms);
        for (const auto& r : *rooms) roomId = r.roomId;
        if (roomId.empty()) std::this_thread::sleep_for(20ms);
      }
      ASSERT_FALSE(roomId.empty()) << "the room was never listed";
      auto options = proto::Value::map();
      options.set("create", false);
      options.set("playerName", "Bob");
      options.set("countryCode", "de");
      auto reply = opponent->lobby.join(roomId, options);
      ASSERT_TRUE(reply.ok) << reply.error;
      ASSERT_TRUE(opponent->room.join(server.port(), reply.roomId, opponent->lobby.lastOptions(),
                                      opponent->lobby.clientId()));
      ASSERT_TRUE(PumpUntil([&] { return readyToStart; })) << "no ready-to-start report";
    }
    LoadGameScene(SceneId::MultiPlayerGame);
  }

  void StartSinglePlayer() {
    nm->CreateSinglePlayerRoom("Solo", 1, 0, false);
    ASSERT_TRUE(PumpUntil([&] { return readyToStart; })) << "no ready-to-start report";
    LoadGameScene(SceneId::SinglePlayerGame);
  }

  void LoadGameScene(SceneId id) {
    SceneController::Instance()->LoadScene(id);
    ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == int(id) && d->Find("Match"); }));
    // The loading overlay stays up, taking the taps, for a second after the load.
    d->RunFor(1.1);
  }

  // Signs in to the game services; done once the leaderboard total has been asked for.
  void SignIn() {
    GPGSManager::Instance()->SignIn();
    auto loaded = [&] {
      for (const auto& c : kit->calls())
        if (c.rfind("LoadScores", 0) == 0) return true;
      return false;
    };
    ASSERT_TRUE(PumpUntil(loaded)) << "no sign-in";
    d->RunFor(0.1);
    kit->ClearCalls();
  }

  MultiPlayerController& mp() { return *d->Find("Match")->GetComponent<MultiPlayerController>(); }
  SinglePlayerController& sp() { return *d->Find("Match")->GetComponent<SinglePlayerController>(); }

  std::size_t PieceCount() const { return d->Find(kPieces)->childCount(); }
  // The piece drawn last (a cleared board empties at the end of its frame).
  GameObject* LastPiece() const {
    GameObject* parent = d->Find(kPieces);
    return parent->childCount() ? parent->GetChild(parent->childCount() - 1) : nullptr;
  }

  // The opponent's next turn report naming it; the reports before it are skipped.
  bool OpponentAwaitsTurn() {
    for (;;) {
      auto r = opponent->room.waitFor("changeTurnEvent", 5s);
      if (!r) return false;
      if (r->body.value("nextTurn", "") == opponent->id()) return true;
    }
  }

  // Effects played so far, by clip path.
  std::vector<std::string> Effects() const {
    std::vector<std::string> out;
    for (const auto& c : audio->CallsOf(RecordingAudioPlayer::Op::PlayEffect)) out.push_back(c.clip);
    return out;
  }
  int CountEffect(const std::string& clip) const {
    int n = 0;
    for (const auto& e : Effects()) n += e == clip;
    return n;
  }

  testsupport::ServerProcess server;
  std::unique_ptr<engine::ui::TestDriver> d;
  std::shared_ptr<RecordingAudioPlayer> audio;
  std::shared_ptr<LocalGamesKit> kit;
  NetworkManager* nm = nullptr;
  std::unique_ptr<Opponent> opponent;
  bool roomJoined = false;
  bool readyToStart = false;

 private:
  std::string configDir_, dataDir_;
  engine::Subscription joined_, ready_;
};

}  // namespace matchtest
