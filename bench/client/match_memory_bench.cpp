// Memory of the client after playing: the real scenes, NetworkManager and a
// real gomoku-server on a loopback port, an opponent speaking the room
// protocol, every move a tap on the board. Each frame is drawn by the
// software renderer into a 540 x 960 surface, so the fonts, text textures,
// sprites and board art a player's window holds are all made.
//
// Counters (MB): rss_menu once connected on the menu, rss_match1 after the
// first match's result dialog, rss_match3 after the third, hwm the peak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio.hpp"
#include "pump.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/multi_player_controller.hpp"
#include "network/network_manager.hpp"
#include "network/network_settings.hpp"
#include "scene_env.hpp"
#include "scenes/scenes.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "test_client.hpp"

namespace {

using namespace std::chrono_literals;
using engine::ui::TestDriver;

constexpr const char* kOverlay = "GameCanvas/TapToStart";
constexpr const char* kPieces = "GameCanvas/Board/Pieces";
constexpr const char* kDialog = "GameOverCanvas/GameOverDialog";
constexpr const char* kRetry = "GameOverCanvas/GameOverDialog/RetryButton";

// VmRSS or VmHWM of this process in MB; -1 when unreadable.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return -1;
}

std::string CellPath(int row, int col) { return "Cell_" + std::to_string(row) + "_" + std::to_string(col); }

class Session {
 public:
  explicit Session(uint16_t port) {
    GPGSManager::SetKit(std::make_shared<LocalGamesKit>(home_.dir() + "/data/leaderboard.json"));
    NetworkSettings settings;
    settings.isDebug = true;
    settings.hostName = "127.0.0.1";
    settings.hostPort = std::to_string(port);
    SetMenuNetworkSettings(settings);
    TestDriver::Options o;
    o.draw = true;
    d = std::make_unique<TestDriver>(
        std::vector<engine::SceneBuilder>{BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene}, o);
    SoundController::SetAudioPlayer(d->audioPlayer());
    port_ = port;
  }
  ~Session() {
    opponent_.reset();
    lobby_.reset();
    d.reset();
    SoundController::SetAudioPlayer(nullptr);
  }

  // Frames with a moment for the network thread between them, until `done`.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testsupport::PumpUntil(*d, done, limit);
  }

  // Connects from the splash, creates a private room as "Alice", seats "Bob"
  // in it and loads the game scene. Empty on success, else what failed.
  std::string Prepare(double& rssMenu) {
    if (!d->LoadScene(0)) return "the menu scene did not load";
    nm_ = NetworkManager::Instance();
    if (!nm_) return "no NetworkManager";
    nm_->ConnectToServer();
    SoundController::Instance()->UpdateSettings();
    if (!PumpUntil([&] { return nm_->IsConnectedToServer(); })) return "the client never connected";
    d->RunFor(2.0);
    rssMenu = StatusMb("VmRSS");

    bool joined = false, ready = false;
    auto j = NetworkManager::OnRoomJoinedEvent.Add([&] { joined = true; });
    auto r = NetworkManager::OnReadyToStartEvent.Add([&] { ready = true; });
    nm_->CreateMultiPlayerRoom("bench match", "memory", "", "Alice", 1, false);
    if (!PumpUntil([&] { return joined; })) return "the room was never joined";
    lobby_ = std::make_unique<testsupport::LobbyClient>();
    opponent_ = std::make_unique<testsupport::RoomClient>();
    if (!lobby_->connect(port_)) return "the opponent could not connect";
    std::string roomId;
    for (int attempt = 0; attempt < 50 && roomId.empty(); ++attempt) {
      if (auto rooms = lobby_->list())
        for (const auto& room : *rooms) roomId = room.roomId;
      if (roomId.empty()) std::this_thread::sleep_for(20ms);
    }
    if (roomId.empty()) return "the room was never listed";
    auto options = proto::Value::map();
    options.set("create", false);
    options.set("playerName", "Bob");
    options.set("countryCode", "de");
    auto reply = lobby_->join(roomId, options);
    if (!reply.ok) return "the opponent was refused: " + reply.error;
    if (!opponent_->join(port_, reply.roomId, lobby_->lastOptions(), lobby_->clientId()))
      return "the opponent could not enter the room";
    if (!PumpUntil([&] { return ready; })) return "no ready-to-start report";

    SceneController::Instance()->LoadScene(SceneId::MultiPlayerGame);
    if (!PumpUntil([&] { return d->engine().activeSceneIndex() == 2 && d->Find("Match"); }))
      return "the game scene did not load";
    d->RunFor(1.1);  // the loading overlay takes taps for a second
    return {};
  }

  // One match to five in a row: the local player's when it opens the match,
  // else the opponent's. Ends with the result dialog grown in.
  std::string PlayMatch(bool localOpens) {
    if (!d->Tap(kOverlay)) return "the overlay took no tap";
    if (!opponent_->ready()) return "the opponent could not declare itself ready";
    auto& mp = *d->Find("Match")->GetComponent<MultiPlayerController>();
    if (!PumpUntil([&] { return !mp.CurrentTurn().empty() && !mp.IsGameOver(); })) return "the match never started";
    auto pieces = [&] { return d->Find(kPieces)->childCount(); };
    auto local = [&](int row, int col) -> bool {
      if (!PumpUntil([&] { return mp.IsMyTurn(); })) return false;
      const std::size_t before = pieces();
      return d->Tap(CellPath(row, col)) && pieces() == before + 1;
    };
    auto other = [&](int row, int col) -> bool {
      for (;;) {
        auto report = opponent_->waitFor("changeTurnEvent", 5s);
        if (!report) return false;
        if (report->body.value("nextTurn", "") == opponent_->sessionId()) break;
      }
      const std::size_t before = pieces();
      return opponent_->move(row, col, 2) && PumpUntil([&] { return pieces() == before + 1; });
    };
    for (int i = 0; i < 5; ++i) {
      const bool last = i == 4;
      if (localOpens) {
        if (!local(2, 1 + i)) return "a local move failed";
        if (!last && !other(7, i)) return "an opponent move failed";
      } else {
        if (!other(i, 0)) return "an opponent move failed";
        if (!last && !local(5 + i, 9)) return "a local move failed";
      }
    }
    if (!PumpUntil([&] { return mp.IsGameOver(); })) return "no game over";
    d->RunFor(3.0);  // the line, then the result dialog
    if (!d->IsActive(kDialog)) return "no result dialog";
    return {};
  }

  std::string Retry() {
    if (!d->Tap(kRetry)) return "retry took no tap";
    d->RunFor(0.5);
    return d->IsActive(kOverlay) ? std::string() : "no tap-to-start overlay after retry";
  }

  std::unique_ptr<TestDriver> d;

 private:
  benchenv::ScratchHome home_;
  uint16_t port_ = 0;
  NetworkManager* nm_ = nullptr;
  std::unique_ptr<testsupport::LobbyClient> lobby_;
  std::unique_ptr<testsupport::RoomClient> opponent_;
};

void MemoryAfterMatch(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::ServerProcess server({"--ai-delay-ms", "0"});
    if (!server.running()) {
      state.SkipWithError("gomoku-server did not start");
      return;
    }
    Session s(server.port());
    double menu = 0, first = 0;
    std::string error = s.Prepare(menu);
    if (error.empty()) error = s.PlayMatch(true);
    if (error.empty()) first = StatusMb("VmRSS");
    if (error.empty()) error = s.Retry();
    if (error.empty()) error = s.PlayMatch(false);
    if (error.empty()) error = s.Retry();
    if (error.empty()) error = s.PlayMatch(true);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["rss_menu_MB"] = menu;
    state.counters["rss_match1_MB"] = first;
    state.counters["rss_match3_MB"] = StatusMb("VmRSS");
    state.counters["hwm_MB"] = StatusMb("VmHWM");
  }
}
BENCHMARK(MemoryAfterMatch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
