// Delta create/apply, state-frame decoding and a whole one-move patch.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "protocol/delta.hpp"
#include "protocol/frames.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"

namespace {

using proto::Value;

// A room state of about 4 KiB after `moves` moves: players, board, reports, history.
Value roomState(int moves) {
  Value state = Value::map();
  state.set("ready2StartEvent",
            Value::map({{"p", Value::map({{"data",
                                           "{\"playerId01\":\"aB3dE6gH9\",\"playerName01\":\"alice\","
                                           "\"countryCode01\":\"fr\",\"pieceType01\":1,\"playerId02\":"
                                           "\"zY8xW7vU6\",\"playerName02\":\"bob\",\"countryCode02\":\"jp\","
                                           "\"pieceType02\":2}"}})}}));
  // Cells fill in order with 1 and 2 in turn: going from 20 to 21 moves sets cell 20 from 0 to 1.
  // The bound of 100 keeps a larger count from writing past the board.
  proto::Array board(100, Value(0));
  for (int i = 0; i < moves && i < 100; ++i) board[static_cast<size_t>(i)] = (i % 2) + 1;
  state.set("board", board);
  // The key "m" stays the same, so a move rewrites the data string under it: 20 moves give x 2, y
  // 0, and 21 give x 2, y 1.
  state.set("updateMoveEvent",
            Value::map({{"m", Value::map({{"data", "{\"senderId\":\"aB3dE6gH9\",\"x\":" + std::to_string(moves / 10) +
                                                       ",\"y\":" + std::to_string(moves % 10) + ",\"pieceType\":1}"}})}}));
  // The parity of moves picks the player, so a one-move change always touches this report too.
  state.set("changeTurnEvent",
            Value::map({{"t", Value::map({{"data", std::string("{\"turn\":\"") +
                                                       (moves % 2 ? "zY8xW7vU6" : "aB3dE6gH9") + "\"}"}})}}));
  state.set("turnTimeOut", 30);
  // Seventy strings of 40 characters, 2,800 bytes of text that do not depend on moves. They are
  // the unchanged bulk that a delta can copy from the old state.
  for (int i = 0; i < 70; ++i) state.set("history" + std::to_string(i), std::string(40, static_cast<char>('a' + i % 26)));
  return state;
}

struct Pair {
  std::string before, after;
};

// Arg 0: the ~4 KiB state with a one-move change; otherwise random buffers of that many bytes with a few edits.
Pair inputs(int64_t size) {
  // From 20 to 21 moves three values change: one board cell, the move report and the turn report.
  if (size == 0) return {proto::encode(roomState(20)), proto::encode(roomState(21))};
  // The fixed seed gives the same buffers on every run, so results can be compared.
  std::mt19937 rng(1);
  std::string a(static_cast<size_t>(size), '\0');
  for (char& c : a) c = static_cast<char>(rng());
  std::string b = a;
  // XOR with a non-zero value always changes the byte it hits, but two hits on one index cancel
  // out, so at most eight bytes differ. The modulo needs a non-empty buffer; size 0 has already
  // returned above.
  for (int i = 0; i < 8; ++i) b[rng() % b.size()] ^= 0x5a;
  // This shifts the second half by eight bytes, so its matches lie at other offsets than in a. For
  // 65,536 bytes the text goes in at 32,768 and b ends up 65,544 long.
  b.insert(b.size() / 2, "inserted");
  return {a, b};
}

void BM_DeltaCreate(benchmark::State& st) {
  const Pair p = inputs(st.range(0));
  size_t deltaSize = 0;
  for (auto _ : st) {
    std::string d = proto::delta::create(p.before, p.after);
    deltaSize = d.size();
    benchmark::DoNotOptimize(d);
  }
  // Throughput counts the bytes of the target, not of the delta, here and in BM_DeltaApply, so the
  // two rates can be compared.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.after.size()));
  st.counters["target_bytes"] = static_cast<double>(p.after.size());
  st.counters["delta_bytes"] = static_cast<double>(deltaSize);
}
BENCHMARK(BM_DeltaCreate)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

void BM_DeltaApply(benchmark::State& st) {
  const Pair p = inputs(st.range(0));
  // Made once outside the loop, so only apply is timed.
  const std::string d = proto::delta::create(p.before, p.after);
  for (auto _ : st) {
    auto r = proto::delta::apply(p.before, d);
    if (!r.ok) st.SkipWithError("apply failed");
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.after.size()));
}
BENCHMARK(BM_DeltaApply)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

void BM_DecodeStateFrame(benchmark::State& st) {
  const std::string state = proto::encode(roomState(20));
  const std::string frame = proto::encodeFrame(proto::RoomStateFrame{state});
  for (auto _ : st) {
    auto f = proto::decodeRoomToClient(frame);
    // The frame carries the state still encoded, so reading it takes two decodes: the frame first,
    // then the tree inside it. std::get throws if the frame is of another kind.
    auto tree = proto::decode(std::get<proto::RoomStateFrame>(*f.frame).encodedState);
    benchmark::DoNotOptimize(tree);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * frame.size()));
}
BENCHMARK(BM_DecodeStateFrame);

void BM_DecodeAndDiffState(benchmark::State& st) {
  // The old tree is built once, as a room already holds it when a patch arrives; only the new
  // state is decoded in the loop.
  const Value before = roomState(20);
  const std::string after = proto::encode(roomState(21));
  for (auto _ : st) {
    auto tree = proto::decode(after);
    auto changes = proto::diff(before, *tree);
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_DecodeAndDiffState);

// What a room connection does per patch frame: decode, apply, decode, diff,
// listeners, commit. Iterations alternate between the two directions of one move.
void BM_WholeOneMovePatch(benchmark::State& st) {
  const std::string s1 = proto::encode(roomState(20));
  const std::string s2 = proto::encode(roomState(21));
  const std::string forward = proto::encodeFrame(proto::RoomPatchFrame{proto::delta::create(s1, s2)});
  const std::string backward = proto::encodeFrame(proto::RoomPatchFrame{proto::delta::create(s2, s1)});
  proto::Listeners listeners;
  int calls = 0;
  for (const char* p : {"ready2StartEvent/:id/:data", "changeTurnEvent/:id/:data", "startGameEvent/:id/:data",
                        "updateMoveEvent/:id/:data", "gameOverEvent/:id/:data", "newMatchEvent/:id/:data",
                        "turnTimeOut"}) {
    listeners.add(p, [&](const proto::ListenerCall&) { ++calls; });
  }
  // The board change matches none of the paths above, and this handler does nothing with what it
  // is given.
  listeners.setDefault([](const proto::Change&) {});
  proto::RoomState room;
  // The forward delta was made against s1, so the room must hold s1 before the first iteration.
  room.setFull(s1);
  room.commit();
  bool toSecond = true;
  for (auto _ : st) {
    auto f = proto::decodeRoomToClient(toSecond ? forward : backward);
    auto u = room.applyPatch(std::get<proto::RoomPatchFrame>(*f.frame).delta);
    if (!u.ok) st.SkipWithError("patch failed");
    listeners.dispatch(u.changes);
    room.commit();
    // Flipped only after the commit, so the next delta is the one made from the state the room now
    // holds.
    toSecond = !toSecond;
  }
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_WholeOneMovePatch);

}  // namespace
