// One received state patch against its floor, in one run: the room state's
// whole path (frame decode, delta apply, state read, diff, listeners, commit)
// beside msgpack-cxx unpacking and walking the same bytes. Arg 0 is a current
// game's state of about 1 KB, arg 1 one of about 3.3 KB (the same with the
// match's move reports); each iteration is a one-move change, alternating
// direction. allocs counts heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>

#include <msgpack.hpp>

#include "protocol/delta.hpp"
#include "protocol/frames.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"

namespace {
// Plain, not atomic: the benchmarks run on one thread and a locked add would weigh on what is measured.
uint64_t gAllocs = 0;
}

// g++ sees malloc and free through the replaced operators and warns of a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  ++gAllocs;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using proto::Value;

Value report(int number, const std::string& json) {
  return Value::map({{std::to_string(number), Value::map({{"data", json}})}});
}

std::string moveJson(const char* id, int x, int y, int piece) {
  return std::string(R"({"id":")") + id + R"(","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(,"pieceType":)" + std::to_string(piece) + "}";
}

// The state of a room `moves` moves into its second match with its latest
// `reports` move reports.
Value gameState(int moves, int reports) {
  const char* ids[] = {"Qx7bT2mLp", "Vd3kR9sWz"};
  int n = 100;
  Value s = Value::map();
  s.set("ready2StartEvent",
        report(1, R"({"id01":"Qx7bT2mLp","name01":"Marguerite of the Long Table","countryCode01":"fr",)"
                  R"("pieceType01":1,"isMaster01":true,"id02":"Vd3kR9sWz","name02":"Hiroshi the Patient",)"
                  R"("countryCode02":"jp","pieceType02":2,"isMaster02":false})"));
  s.set("startGameEvent", report(n++, R"({"startTurn":"Qx7bT2mLp"})"));
  s.set("changeTurnEvent", report(n + 2 * moves, std::string(R"({"nextTurn":")") + ids[moves % 2] + "\"}"));
  s.set("updateMoveEvent", report(n + 2 * moves - 1, moveJson(ids[(moves + 1) % 2], moves / 10, moves % 10, 1 + (moves + 1) % 2)));
  s.set("gameOverEvent", report(60, R"({"event":3,"winCount01":1,"winCount02":0,"winner":"Qx7bT2mLp",)"
                                    R"("direct":2,"row":4,"col":5})"));
  s.set("newMatchEvent", report(61, R"({"matchCount":2})"));
  s.set("turnTimeOut", 30 - moves % 7);
  proto::Array board(100, Value(0));
  for (int i = 0; i < moves; ++i) board[static_cast<size_t>((i * 37) % 100)] = 1 + i % 2;
  s.set("board", std::move(board));
  s.set("away", Value::map());
  s.set("features", Value::map({{"rejoin", 60}, {"undo", 1}}));
  {
    proto::Array list;
    for (int i = moves > reports ? moves - reports : 0; i < moves; ++i)
      list.push_back(Value::map({{"n", 100 + 2 * i}, {"data", moveJson(ids[i % 2], (i * 37) % 100 / 10, i % 10, 1 + i % 2)}}));
    s.set("moveReports", std::move(list));
  }
  return s;
}

struct Inputs {
  std::string before, after, forward, backward;  // states and the two patch frames
};

Inputs inputs(int64_t arg) {
  Inputs in;
  const int moves = arg == 1 ? 44 : 5;
  const int reports = 49;
  in.before = proto::encode(gameState(moves, reports));
  in.after = proto::encode(gameState(moves + 1, reports));
  in.forward = proto::encodeFrame(proto::RoomPatchFrame{proto::delta::create(in.before, in.after)});
  in.backward = proto::encodeFrame(proto::RoomPatchFrame{proto::delta::create(in.after, in.before)});
  return in;
}

void label(benchmark::State& st, const Inputs& in, uint64_t allocs) {
  st.counters["state_bytes"] = static_cast<double>(in.after.size());
  st.counters["patch_bytes"] = static_cast<double>(in.forward.size());
  st.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}

// The client's path for one patch frame, as the room connection runs it.
void BM_ReceivedPatch(benchmark::State& st) {
  const Inputs in = inputs(st.range(0));
  proto::Listeners listeners;
  int64_t calls = 0;
  for (const char* p : {"ready2StartEvent/:id/:data", "changeTurnEvent/:id/:data", "startGameEvent/:id/:data",
                        "updateMoveEvent/:id/:data", "gameOverEvent/:id/:data", "newMatchEvent/:id/:data",
                        "turnTimeOut"}) {
    listeners.add(p, [&](const proto::ListenerCall&) { ++calls; });
  }
  listeners.setDefault([](const proto::Change&) {});
  proto::RoomState room;
  room.setFull(in.before);
  room.commit();
  bool forward = true;
  const uint64_t start = gAllocs;
  for (auto _ : st) {
    auto f = proto::decodeRoomToClient(forward ? in.forward : in.backward);
    auto u = room.applyPatch(std::get<proto::RoomPatchFrame>(*f.frame).delta);
    if (!u.ok) st.SkipWithError("patch failed");
    listeners.dispatch(u.changes);
    room.commit();
    forward = !forward;
  }
  label(st, in, gAllocs - start);
  if (calls == 0) st.SkipWithError("no listener ran");
}
BENCHMARK(BM_ReceivedPatch)->Arg(0)->Arg(1);

// Visits every node the way a consumer of the whole tree would.
uint64_t walk(const msgpack::object& o) {
  switch (o.type) {
    case msgpack::type::MAP: {
      uint64_t sum = o.via.map.size;
      for (uint32_t i = 0; i < o.via.map.size; ++i)
        sum += o.via.map.ptr[i].key.via.str.size + walk(o.via.map.ptr[i].val);
      return sum;
    }
    case msgpack::type::ARRAY: {
      uint64_t sum = o.via.array.size;
      for (uint32_t i = 0; i < o.via.array.size; ++i) sum += walk(o.via.array.ptr[i]);
      return sum;
    }
    case msgpack::type::STR: return o.via.str.size;
    case msgpack::type::POSITIVE_INTEGER: return o.via.u64;
    default: return 1;
  }
}

// The floor of the state read: msgpack-cxx unpacks the new state and walks it.
void BM_MsgpackUnpackWalk(benchmark::State& st) {
  const Inputs in = inputs(st.range(0));
  bool forward = true;
  uint64_t sum = 0;
  const uint64_t start = gAllocs;
  for (auto _ : st) {
    const std::string& s = forward ? in.after : in.before;
    msgpack::object_handle h = msgpack::unpack(s.data(), s.size());
    sum += walk(h.get());
    forward = !forward;
  }
  benchmark::DoNotOptimize(sum);
  label(st, in, gAllocs - start);
}
BENCHMARK(BM_MsgpackUnpackWalk)->Arg(0)->Arg(1);

// The floor of the whole path: msgpack-cxx unpacks the frame, the delta is
// applied, the new state is unpacked and walked.
void BM_MsgpackPatchPipeline(benchmark::State& st) {
  const Inputs in = inputs(st.range(0));
  std::string state = in.before;
  std::string next;
  bool forward = true;
  uint64_t sum = 0;
  const uint64_t start = gAllocs;
  for (auto _ : st) {
    const std::string& frame = forward ? in.forward : in.backward;
    msgpack::object_handle fh = msgpack::unpack(frame.data(), frame.size());
    const msgpack::object& arr = fh.get().via.array.ptr[1];
    std::string delta(arr.via.array.size, '\0');
    for (uint32_t i = 0; i < arr.via.array.size; ++i) delta[i] = static_cast<char>(arr.via.array.ptr[i].via.u64);
    const char* why = nullptr;
    if (!proto::delta::applyTo(state, delta, next, &why)) st.SkipWithError("apply failed");
    msgpack::object_handle h = msgpack::unpack(next.data(), next.size());
    sum += walk(h.get());
    state.swap(next);
    forward = !forward;
  }
  benchmark::DoNotOptimize(sum);
  label(st, in, gAllocs - start);
}
BENCHMARK(BM_MsgpackPatchPipeline)->Arg(0)->Arg(1);

}  // namespace

namespace {
// Parts of the received patch, to see where its time goes.
void BM_PartRead(benchmark::State& st) {
  const Inputs in = inputs(st.range(0));
  proto::Document d;
  std::string err;
  for (auto _ : st) {
    d.buffer() = in.after;
    if (!d.parseBuffer(&err)) st.SkipWithError("read failed");
  }
  label(st, in, 0);
}
BENCHMARK(BM_PartRead)->Arg(0)->Arg(1);

void BM_PartDiff(benchmark::State& st) {
  const Inputs in = inputs(st.range(0));
  proto::Document a, b;
  a.parse(in.before);
  b.parse(in.after);
  const uint64_t start = gAllocs;
  size_t n = 0;
  for (auto _ : st) n += proto::diff(a, b).size();
  st.counters["changes"] = static_cast<double>(n) / static_cast<double>(st.iterations());
  label(st, in, gAllocs - start);
}
BENCHMARK(BM_PartDiff)->Arg(0)->Arg(1);
}  // namespace
