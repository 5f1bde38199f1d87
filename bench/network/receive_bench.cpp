// The room's share of the receive step for one move: a ROOM_STATE_PATCH frame
// decoded, the delta applied, the new state decoded and compared, and the
// change dispatched to the match listeners; then the same with the move
// report's JSON read, as NetworkManager does.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "protocol/delta.hpp"
#include "protocol/frames.hpp"
#include "room/client.hpp"

namespace {

using proto::Value;

// With one-digit coordinates, as in (2, 3) and (4, 5), the text keeps its length, so the two
// states built from it differ only in the two digits.
std::string moveJson(int x, int y) {
  return R"({"id":"AbCdEfGhI","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"pieceType":1})";
}

// A mid-match room state: players, start, turn, the last move, a time-out.
Value matchState(int x, int y) {
  // The entry key is "e1" in both states, so a move changes one data string in place rather than
  // removing one entry and adding another.
  auto report = [](const std::string& text) { return Value::map({{"e1", Value::map({{"data", text}})}}); };
  return Value::map({
      {"ready2StartEvent",
       report(R"({"id01":"AbCdEfGhI","name01":"Ann","countryCode01":"se","pieceType01":1,"isMaster01":true,)"
              R"("id02":"JkLmNoPqR","name02":"Bob","countryCode02":"fr","pieceType02":2,"isMaster02":false})")},
      {"startGameEvent", report(R"({"startTurn":"AbCdEfGhI"})")},
      {"changeTurnEvent", report(R"({"nextTurn":"JkLmNoPqR"})")},
      {"updateMoveEvent", report(moveJson(x, y))},
      {"gameOverEvent", Value::map()},
      {"newMatchEvent", Value::map()},
      {"turnTimeOut", 30},
  });
}

struct Fixture {
  explicit Fixture(bool readJson) {
    room = std::make_shared<room::Room>("MultiPlayerRoom", Value::map(), transport, nullptr);
    const char* paths[] = {"ready2StartEvent/:id/:data", "changeTurnEvent/:id/:data", "startGameEvent/:id/:data",
                           "updateMoveEvent/:id/:data",  "gameOverEvent/:id/:data",   "newMatchEvent/:id/:data"};
    // These listeners capture this, so the fixture must stay where it was built; run() keeps it as
    // a local.
    for (const char* p : paths)
      room->listen(p, [this, readJson](const proto::ListenerCall& c) {
        // Counted before the early return, so the check in run() also holds when the JSON is not
        // read.
        ++calls;
        if (!readJson || !c.value->has_value()) return;
        // With exceptions off, malformed text gives a discarded value, which is_object() turns
        // away. Reports without an x add nothing to sum.
        auto j = nlohmann::json::parse(*(*c.value)->asString(), nullptr, false);
        if (j.is_object() && j["x"].is_number_integer()) sum += j["x"].get<int>();
      });
    room->listen("turnTimeOut", [this](const proto::ListenerCall&) { ++calls; });
    const std::string a = proto::encode(matchState(2, 3));
    const std::string b = proto::encode(matchState(4, 5));
    // The room must hold state a first, since patches[0] is a delta against it.
    room->receiveFrame(proto::encodeFrame(proto::RoomStateFrame{a}));
    patches[0] = proto::encodeFrame(proto::RoomPatchFrame{proto::delta::create(a, b)});
    patches[1] = proto::encodeFrame(proto::RoomPatchFrame{proto::delta::create(b, a)});
    // The full state may already have run listeners; only calls made by patches are to count.
    calls = 0;
  }
  std::shared_ptr<room::Transport> transport = std::make_shared<room::Transport>();
  std::shared_ptr<room::Room> room;
  std::string patches[2];
  int64_t calls = 0;
  int64_t sum = 0;
};

void run(benchmark::State& state, bool readJson) {
  Fixture f(readJson);
  size_t i = 0;
  for (auto _ : state) {
    // i & 1 picks 0, 1, 0, 1, so the room goes a to b and back, and each delta meets the state it
    // was made from.
    f.room->receiveFrame(f.patches[i & 1]);
    ++i;
  }
  // Each patch changes a single data string, so calls must equal i exactly: a missing call and an
  // extra one both fail.
  if (f.calls != int64_t(i)) state.SkipWithError("a patch did not reach its listener");
  benchmark::DoNotOptimize(f.sum);
  state.SetItemsProcessed(int64_t(i));
  state.SetLabel("one-move patch");
}

void BM_ReceiveMovePatch(benchmark::State& state) { run(state, false); }
void BM_ReceiveMovePatchWithJson(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ReceiveMovePatch);
BENCHMARK(BM_ReceiveMovePatchWithJson);

}  // namespace
