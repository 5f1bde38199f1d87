// Frame costs of the client's scenes, drawn by the software renderer into a
// 540 x 960 surface - what the window shows on a machine without a GPU, and
// the slowest way the game is drawn.
//
//   FullBoardRedraw   the multiplayer scene with all 100 cells taken, drawn whole
//   FullBoardFrame    one engine frame on that board while nothing moves
//   MoveFrame         the frame in which a piece is placed (its art is made)
//   SplashRedraw      the splash screen drawn whole
//   SplashIdleFrame   one engine frame on the splash: only "TAP TO PLAY" pulses
//
// One driver serves every benchmark: the menu's singletons live once per process.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/audio.hpp"
#include "engine/object.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/board_frame.hpp"
#include "match/multi_player_controller.hpp"
#include "scene_env.hpp"
#include "scenes/scenes.hpp"
#include "services/sound_controller.hpp"

namespace {

using engine::GameObject;
using engine::ui::TestDriver;

constexpr int kMenu = 0;
constexpr int kMultiPlayer = 2;
constexpr int kBoard = 10;

struct World {
  benchenv::ScratchHome home;
  std::unique_ptr<TestDriver> driver;
  std::vector<GameObject*> pieces;
};

World* world = nullptr;

TestDriver& Driver() {
  if (!world->driver) {
    TestDriver::Options o;
    o.draw = true;
    o.width = 540;
    o.height = 960;
    world->driver = std::make_unique<TestDriver>(
        std::vector<engine::SceneBuilder>{BuildMenuScene, BuildSinglePlayerGameScene, BuildMultiPlayerGameScene}, o);
    SoundController::SetAudioPlayer(world->driver->audioPlayer());
  }
  return *world->driver;
}

// The splash with its logo in and the label pulsing.
TestDriver& Splash() {
  TestDriver& d = Driver();
  if (d.engine().activeSceneIndex() != kMenu) {
    world->pieces.clear();
    d.LoadScene(kMenu);
    d.RunFor(3.0);
  }
  return d;
}

// The multiplayer board with every cell taken, the overlay gone and the
// last move marked, as at the end of a drawn match.
TestDriver& FullBoard() {
  TestDriver& d = Driver();
  if (d.engine().activeSceneIndex() == kMultiPlayer && !world->pieces.empty()) return d;
  d.LoadScene(kMultiPlayer);
  d.RunFor(1.5);
  auto* match = d.Find("Match")->GetComponent<MultiPlayerController>();
  GameObject* parent = match->pieceParent.get();
  world->pieces.clear();
  for (int row = 0; row < kBoard; ++row) {
    for (int col = 0; col < kBoard; ++col) {
      const bool x = (row / 2 + col) % 2 == 0;  // no five of a kind anywhere
      GameObject* piece = (x ? match->pieceXPrefab : match->pieceOPrefab).Instantiate(parent);
      piece->transform().localPosition = CellCentre(row, col);
      world->pieces.push_back(piece);
    }
  }
  if (GameObject* overlay = d.Find("GameCanvas/TapToStart")) overlay->SetActive(false);
  if (GameObject* marker = d.Find("GameCanvas/Board/LastMoveFlag")) {
    marker->SetActive(true);
    marker->transform().localPosition = CellCentre(kBoard - 1, kBoard - 1);
  }
  d.StepFrames(3);
  return d;
}

void ReportFrames(benchmark::State& state, TestDriver& d, uint64_t presented0, uint64_t partial0, uint64_t skipped0) {
  const auto& ui = d.ui();
  const double n = double(state.iterations());
  state.counters["drawn"] = double(ui.framesPresented() - presented0) / n;
  state.counters["partial"] = double(ui.framesPartial() - partial0) / n;
  state.counters["skipped"] = double(ui.framesSkipped() - skipped0) / n;
}

void FullBoardRedraw(benchmark::State& state) {
  TestDriver& d = FullBoard();
  d.ui().DrawNow();  // the pieces' art is made on the first draw
  for (auto _ : state) d.ui().DrawNow();
  state.counters["pieces"] = double(d.Find("GameCanvas/Board/Pieces")->childCount());
}
BENCHMARK(FullBoardRedraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void FullBoardFrame(benchmark::State& state) {
  TestDriver& d = FullBoard();
  d.Step();
  const auto& ui = d.ui();
  const uint64_t p = ui.framesPresented(), q = ui.framesPartial(), s = ui.framesSkipped();
  for (auto _ : state) d.Step();
  ReportFrames(state, d, p, q, s);
}
BENCHMARK(FullBoardFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void MoveFrame(benchmark::State& state) {
  TestDriver& d = FullBoard();
  auto* match = d.Find("Match")->GetComponent<MultiPlayerController>();
  bool x = true;
  for (auto _ : state) {
    // The last piece goes and a new one takes its cell, drawn in the same frame.
    engine::Destroy(world->pieces.back());
    GameObject* piece = (x ? match->pieceXPrefab : match->pieceOPrefab).Instantiate(match->pieceParent.get());
    piece->transform().localPosition = CellCentre(kBoard - 1, kBoard - 1);
    world->pieces.back() = piece;
    x = !x;
    d.Step();
  }
}
BENCHMARK(MoveFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void SplashRedraw(benchmark::State& state) {
  TestDriver& d = Splash();
  for (auto _ : state) d.ui().DrawNow();
}
BENCHMARK(SplashRedraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void SplashIdleFrame(benchmark::State& state) {
  TestDriver& d = Splash();
  d.Step();
  const auto& ui = d.ui();
  const uint64_t p = ui.framesPresented(), q = ui.framesPartial(), s = ui.framesSkipped();
  for (auto _ : state) d.Step();
  ReportFrames(state, d, p, q, s);
  const auto& box = ui.lastPartialBox();
  state.counters["box_px"] = double(box.empty() ? 0 : (box.x1 - box.x0) * (box.y1 - box.y0));
}
BENCHMARK(SplashIdleFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  World w;
  world = &w;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The scene objects go while the audio player and the caches still exist.
  w.driver.reset();
  SoundController::SetAudioPlayer(nullptr);
  world = nullptr;
  return 0;
}
