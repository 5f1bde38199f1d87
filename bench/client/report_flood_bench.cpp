// Memory of the client after a hostile server repeats one move report 10,000
// times mid-match: the real scenes drawn in software, NetworkManager, and a
// scripted server that sends whatever the measurement needs.
//
// Counters (MB): rss_normal with the match under way; rss_flood after the
// repeats; ratio = rss_flood / rss_normal (target: at most 1.10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/ui/test_driver.hpp"
#include "match/multi_player_controller.hpp"
#include "network/network_manager.hpp"
#include "protocol/frames.hpp"
#include "protocol/value.hpp"
#include "scene_env.hpp"
#include "scenes/scenes.hpp"
#include "services/gpgs_manager.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "ws_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using proto::Value;

double RssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

void MemoryAfterRepeatedReports(benchmark::State& state) {
  for (auto _ : state) {
    benchenv::ScratchHome home;
    testnet::Server server;
    GPGSManager::SetKit(std::make_shared<LocalGamesKit>(home.dir() + "/data/leaderboard.json"));
    NetworkSettings settings;
    settings.isDebug = true;
    settings.hostName = "127.0.0.1";
    settings.hostPort = std::to_string(server.port());
    SetMenuNetworkSettings(settings);
    engine::ui::TestDriver::Options o;
    o.draw = true;
    engine::ui::TestDriver d({BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene}, o);
    SoundController::SetAudioPlayer(d.audioPlayer());
    auto until = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        d.Step();
        std::this_thread::sleep_for(1ms);
      }
      return false;
    };
    d.LoadScene(0);
    auto* nm = NetworkManager::Instance();
    nm->ConnectToServer();
    auto lobby = server.nextPeer();
    lobby->send(proto::encodeFrame(proto::UserIdFrame{"cid"}));
    if (!lobby || !until([&] { return nm->IsConnectedToServer(); })) return state.SkipWithError("not connected");
    nm->CreateMultiPlayerRoom("flood", "", "", "Ann", 1, true);
    std::optional<std::string> join;
    until([&] { return (join = lobby->next(1ms)).has_value(); });
    if (!join) return state.SkipWithError("no join request");
    auto request = proto::decodeLobbyToServer(*join);
    if (!request || !std::holds_alternative<proto::JoinRequestFrame>(*request.frame))
      return state.SkipWithError("not a join request");
    const Value* requestId = std::get<proto::JoinRequestFrame>(*request.frame).options.find("requestId");
    if (!requestId || !requestId->asUInt()) return state.SkipWithError("a join without a request id");
    const auto id = *requestId->asUInt();
    lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r1", id}));
    std::shared_ptr<testnet::Peer> room;
    until([&] { return (room = server.nextPeer(1ms)) != nullptr; });
    room->send(proto::encodeFrame(proto::RoomJoinedFrame{"me"}));
    const Value players = Value::map({{"1", Value::map({{"data",
        R"({"id01":"me","name01":"Ann","countryCode01":"se","pieceType01":1,"isMaster01":true,)"
        R"("id02":"op","name02":"Bob","countryCode02":"de","pieceType02":2,"isMaster02":false})"}})}});
    int serial = 0;
    auto send = [&](Value moves, const char* turn) {
      // New report names each time: the reports reach a scene loaded since.
      const std::string start = std::to_string(++serial), next = std::to_string(++serial);
      Value s = Value::map({{"ready2StartEvent", players},
                            {"startGameEvent", Value::map({{start, Value::map({{"data", R"({"startTurn":"me"})"}})}})},
                            {"changeTurnEvent", Value::map({{next, Value::map({{"data", turn}})}})},
                            {"updateMoveEvent", std::move(moves)}});
      room->send(proto::encodeFrame(proto::RoomStateFrame{proto::encode(s)}));
    };
    send(Value::map(), R"({"nextTurn":"me"})");
    until([&] { return nm->FirstPlayer().Id == "me"; });
    SceneController::Instance()->LoadScene(SceneId::MultiPlayerGame);
    until([&] { return d.engine().activeSceneIndex() == 2 && d.Find("Match"); });
    d.RunFor(1.1);
    d.Tap("GameCanvas/TapToStart");
    auto& mp = *d.Find("Match")->GetComponent<MultiPlayerController>();
    send(Value::map(), R"({"nextTurn":"me"})");
    if (!until([&] { return mp.IsMyTurn(); }) || !d.Tap("Cell_0_0")) return state.SkipWithError("no local move");
    const std::string move = R"({"id":"op","x":5,"y":5,"pieceType":2})";
    send(Value::map({{"4", Value::map({{"data", move}})}}), R"({"nextTurn":"me"})");
    if (!until([&] { return d.Find("GameCanvas/Board/Pieces")->childCount() == 2; }))
      return state.SkipWithError("the opponent's move was not drawn");
    d.RunFor(2.0);
    const double normal = RssMb();

    // Ten states of 1,000 new report names each, all the same move.
    int key = 1000;
    for (int batch = 0; batch < 10; ++batch) {
      proto::MapEntries flood;
      for (int i = 0; i < 1000; ++i) flood.emplace_back(std::to_string(++key), Value::map({{"data", move}}));
      send(Value::map(std::move(flood)), batch % 2 ? R"({"nextTurn":"me"})" : R"({"nextTurn":"op"})");
    }
    until([&] { return d.log().Count(engine::LogLevel::Warning, "so far") >= 11; });
    d.RunFor(2.0);
    const double flooded = RssMb();
    state.counters["rss_normal"] = normal;
    state.counters["rss_flood"] = flooded;
    state.counters["ratio"] = flooded / normal;
    state.counters["pieces"] = static_cast<double>(d.Find("GameCanvas/Board/Pieces")->childCount());
    lobby.reset();
    room.reset();
  }
}

BENCHMARK(MemoryAfterRepeatedReports)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
