// Time from a cut of the match connections to the rejoined board, on loopback:
// the real scenes and NetworkManager, a real gomoku-server, a proxy that cuts
// the client's connections, and an opponent speaking the room protocol.
// Frames run in real time at 60 per second, as in the program.
//
// Benchmarks (manual time, ms per rejoin):
//   RejoinAfterCut      the network is back at once: cut -> board rebuilt.
//   RejoinAfterOutage   refused for 2 s, then back: network back -> board rebuilt.
// Counter frames: frames from the start of the measurement to the rebuilt board.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/ui/test_driver.hpp"
#include "match/multi_player_controller.hpp"
#include "network/network_manager.hpp"
#include "scene_env.hpp"
#include "scenes/scenes.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "tcp_proxy.hpp"
#include "test_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Match {
  benchenv::ScratchHome home;
  testsupport::ServerProcess server{{"--rejoin-grace", "60"}};
  std::unique_ptr<testsupport::TcpProxy> proxy;
  std::unique_ptr<engine::ui::TestDriver> d;
  NetworkManager* nm = nullptr;
  testsupport::LobbyClient lobby;
  testsupport::RoomClient room;

  // One frame of 1/60 s, paced in real time.
  void Frame() {
    std::this_thread::sleep_for(16ms);
    d->Step(1.0 / 60);
  }
  bool Until(const std::function<bool()>& done, int frames = 600, bool paced = false) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      if (paced) {
        Frame();
      } else {
        d->Step();
        std::this_thread::sleep_for(1ms);
      }
    }
    return done();
  }

  std::string Start() {
    if (!server.running()) return "no server";
    proxy = std::make_unique<testsupport::TcpProxy>(server.port());
    GPGSManager::SetKit(std::make_shared<LocalGamesKit>(home.dir() + "/data/leaderboard.json"));
    NetworkSettings settings;
    settings.isDebug = true;
    settings.hostName = "127.0.0.1";
    settings.hostPort = std::to_string(proxy->port());
    SetMenuNetworkSettings(settings);
    d = std::make_unique<engine::ui::TestDriver>(
        std::vector<engine::SceneBuilder>{BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene});
    SoundController::SetAudioPlayer(d->audioPlayer());
    if (!d->LoadScene(0)) return "no menu";
    nm = NetworkManager::Instance();
    nm->ConnectToServer();
    if (!Until([&] { return nm->IsConnectedToServer(); })) return "not connected";
    bool ready = false;
    auto r = NetworkManager::OnReadyToStartEvent.Add([&] { ready = true; });
    nm->CreateMultiPlayerRoom("bench", "", "", "Alice", 1, false);
    if (!lobby.connect(server.port())) return "no opponent lobby";
    std::string roomId;
    for (int i = 0; i < 100 && roomId.empty(); ++i) {
      Until([] { return false; }, 2);
      if (auto rooms = lobby.list())
        for (const auto& x : *rooms) roomId = x.roomId;
    }
    auto options = proto::Value::map({{"create", false}, {"playerName", "Bob"}, {"countryCode", "de"}});
    auto reply = lobby.join(roomId, options);
    if (!reply.ok || !room.join(server.port(), reply.roomId, lobby.lastOptions(), lobby.clientId())) return "no seat";
    if (!Until([&] { return ready; })) return "not ready";
    SceneController::Instance()->LoadScene(SceneId::MultiPlayerGame);
    if (!Until([&] { return d->engine().activeSceneIndex() == 2 && d->Find("Match"); })) return "no game scene";
    d->RunFor(1.1);
    if (!d->Tap("GameCanvas/TapToStart") || !room.ready()) return "no start";
    auto& mp = *d->Find("Match")->GetComponent<MultiPlayerController>();
    if (!Until([&] { return mp.IsMyTurn(); })) return "no turn";
    if (!d->Tap("Cell_2_2")) return "no move";
    for (;;) {
      auto t = room.waitFor("changeTurnEvent", 5s);
      if (!t) return "no opponent turn";
      if (t->body.value("nextTurn", "") == room.sessionId()) break;
    }
    room.move(6, 6, 2);
    if (!Until([&] { return d->Find("GameCanvas/Board/Pieces")->childCount() == 2; })) return "no opponent move";
    return {};
  }

  bool Rebuilt() {
    return !nm->IsReconnecting() && nm->IsConnectedToServer() && nm->LastRoomEnd() == RoomEnd::None &&
           d->Find("GameCanvas/Board/Pieces")->childCount() == 2;
  }

  ~Match() {
    d.reset();
    SoundController::SetAudioPlayer(nullptr);
  }
};

Match* gMatch = nullptr;

Match* Shared(benchmark::State& state) {
  if (!gMatch) {
    gMatch = new Match;
    if (std::string e = gMatch->Start(); !e.empty()) {
      state.SkipWithError(e.c_str());
      return nullptr;
    }
  }
  return gMatch;
}

void Measure(benchmark::State& state, bool outage) {
  Match* m = Shared(state);
  if (!m) return;
  int frames = 0;
  for (auto _ : state) {
    if (outage) m->proxy->refuse(true);
    m->proxy->cut();
    if (!m->Until([&] { return m->nm->IsReconnecting(); }, 600, true)) return state.SkipWithError("no drop seen");
    if (outage) {
      for (int i = 0; i < 120; ++i) m->Frame();  // 2 s without a network
      m->proxy->refuse(false);
    }
    const auto start = Clock::now();
    int n = 0;
    while (!m->Rebuilt() && n < 600) {
      m->Frame();
      ++n;
    }
    if (!m->Rebuilt()) return state.SkipWithError("no rejoin");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    frames += n;
  }
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}

void RejoinAfterCut(benchmark::State& state) { Measure(state, false); }
void RejoinAfterOutage(benchmark::State& state) { Measure(state, true); }

BENCHMARK(RejoinAfterCut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(RejoinAfterOutage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
