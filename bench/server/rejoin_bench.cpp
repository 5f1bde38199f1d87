// How long a dropped player takes to be back in the match on loopback, on the
// server's side: the room connection is cut, the opponent sees the player away,
// the player rejoins from a new lobby connection with the seat's token and has
// the whole match in one full state, and the opponent sees the return.
#include <benchmark/benchmark.h>

#include "server_process.hpp"
#include "tcp_proxy.hpp"
#include "test_client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::LobbyClient;
using testsupport::RoomClient;
using testsupport::TcpProxy;

// The condition is tested before the deadline, so one that already holds succeeds without pumping,
// and one met during the last pump still counts. The wait can run past the timeout by one pump
// call.
template <class Done>
bool pumpUntil(RoomClient& c, Done done, std::chrono::milliseconds timeout = 3s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    c.pump(50ms);
  }
  return true;
}

// A missing or non-map "away" counts as zero, the same as an empty one.
size_t awayCount(const RoomClient& c) {
  const proto::Value* away = c.state().find("away");
  return away != nullptr && away->isMap() ? away->asMap()->size() : 0;
}

proto::Value options(bool create) {
  auto o = proto::Value::map({{"create", create}, {"playerName", create ? "Alice" : "Bob"}, {"countryCode", "fr"}});
  if (create) {
    o.set("roomName", "Bench room");
    o.set("pieceType", 1);
  }
  return o;
}

void BM_DropToRejoinedBoard(benchmark::State& state) {
  testsupport::ServerProcess server({"--rejoin-grace", "60", "--log-level", "warn"});
  // Alice connects through the proxy and Bob straight to the server, so a cut drops her connection
  // and leaves his up to watch.
  TcpProxy proxy(server.port());
  LobbyClient aliceLobby, bobLobby;
  // Held by pointer because each iteration replaces the client with a new one, while bob lasts for
  // the whole run.
  auto alice = std::make_unique<RoomClient>();
  RoomClient bob;
  if (!aliceLobby.connect(proxy.port()) || !bobLobby.connect(server.port())) return state.SkipWithError("lobby");
  auto created = aliceLobby.join("MultiPlayerRoom", options(true));
  if (!created.ok || !alice->join(proxy.port(), created.roomId, aliceLobby.lastOptions(), aliceLobby.clientId()))
    return state.SkipWithError("create");
  auto joined = bobLobby.join(created.roomId, options(false));
  if (!joined.ok || !bob.join(server.port(), created.roomId, bobLobby.lastOptions(), bobLobby.clientId()))
    return state.SkipWithError("join");
  alice->ready();
  bob.ready();
  // The turn event alone does not show that the token has arrived, so the client is pumped until
  // it is there.
  if (!alice->waitFor("changeTurnEvent") || !pumpUntil(*alice, [&] { return !alice->rejoinToken().empty(); }))
    return state.SkipWithError("start");
  alice->move(4, 4, 1);
  alice->waitFor("updateMoveEvent");
  // Read once and used in every iteration, so the loop relies on the token and the session id
  // staying the same after a rejoin.
  const std::string token = alice->rejoinToken();
  const std::string session = alice->sessionId();

  for (auto _ : state) {
    proxy.cut(TcpProxy::roomsOnly());
    // This wait must come before the rejoin: until Bob has seen the drop his away count is still
    // 0, and the last check of the iteration would pass at once.
    if (!pumpUntil(bob, [&] { return awayCount(bob) == 1; })) return state.SkipWithError("no away");
    LobbyClient lobby;
    auto o = options(false);
    o.set("rejoin", token);
    if (!lobby.connect(proxy.port())) return state.SkipWithError("lobby again");
    auto reply = lobby.join(created.roomId, o);
    alice = std::make_unique<RoomClient>();
    // The same session id as before the cut shows that the player got the old seat back, not a new
    // one.
    if (!reply.ok || !alice->join(proxy.port(), reply.roomId, lobby.lastOptions(), lobby.clientId()) ||
        alice->sessionId() != session)
      return state.SkipWithError("rejoin");
    if (!pumpUntil(bob, [&] { return awayCount(bob) == 0; })) return state.SkipWithError("no return");
  }
}
// Much of an iteration is spent waiting on sockets, which this process's CPU time would not show,
// hence real time.
BENCHMARK(BM_DropToRejoinedBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
