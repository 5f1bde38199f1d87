// gomoku-load: plays many complete multiplayer matches at once against a
// server (create, list, join, two games of 49 moves, leave), checks every
// report and prints throughput, latencies and the server's own cost.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/frames.hpp"
#include "protocol/query.hpp"
#include "protocol/state.hpp"
#include "server/asio.hpp"  // first: it includes <utility> before Asio
#include "server/ai.hpp"
#include "server/board.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "server/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using server::asio::awaitable;
using server::asio::use_awaitable;
namespace asio = server::asio;
namespace beast = server::beast;
namespace websocket = server::websocket;
using server::tcp;
using Clock = std::chrono::steady_clock;

const char* kUsage =
    "usage: gomoku-load --url ws://HOST:PORT [options]\n"
    "  --matches N      matches played at the same time (default 100)\n"
    "  --rounds N       matches each of those slots plays one after another (default 1)\n"
    "  --threads N      client threads (default 2)\n"
    "  --pid PID        the server's process, for its CPU time and peak memory\n"
    "  --timeout S      seconds a match may wait for any one frame (default 30)\n"
    "  --ramp MS        spread the starts over this many milliseconds (default 0: all at once)\n"
    "  --ai LEVEL       single-player rooms instead: the tool plays the easy level against\n"
    "                   the server's AI at LEVEL, two games a room (the AI opens the second),\n"
    "                   and times each of its replies\n"
    "  --sources N      local addresses 127.1.x.y to spread the connections over (default 50000)\n";

// The opener places 25 stones and the other side 24, so the 49th move is the opener's and wins the
// game.
constexpr int kMovesPerGame = 49;
constexpr int kGames = 2;

// Coroutines hold a reference to this through MatchEnv, so main() keeps it until all threads are
// joined. An aiLevel of -1 selects multiplayer matches.
struct Args {
  std::string host;
  uint16_t port = 0;
  long matches = 100;
  long rounds = 1;
  long threads = 2;
  long pid = 0;
  long timeoutSeconds = 30;
  long rampMs = 0;
  long sources = 50000;
  long aiLevel = -1;  // >= 0: single-player rooms against this level
};

// Accepts only text that is one whole number within the range, and leaves *out alone otherwise, so
// a default is not overwritten by a bad value.
bool number(std::string_view s, long min, long max, long* out) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// 49 cells: the opener's 25 stones make five in a row only with the last one,
// and the other side's 24 never do. Found once by a seeded search.
std::vector<std::pair<int, int>> makeSequence() {
  // The fixed seed makes the search repeatable. All matches of a run share the one sequence found.
  std::mt19937 rng(2024);
  for (;;) {
    server::Board b;
    std::vector<std::pair<int, int>> seq;
    // The opener's winning row: (2, 1..5), the fifth cell kept for last.
    std::vector<std::pair<int, int>> line = {{2, 1}, {2, 2}, {2, 3}, {2, 4}};
    const std::pair<int, int> last{2, 5};
    // Leaves out all five cells of the winning row, the last one included, so no random stone can
    // block it.
    std::vector<std::pair<int, int>> free;
    for (int x = 0; x < server::kBoardSize; ++x)
      for (int y = 0; y < server::kBoardSize; ++y)
        if (!(x == 2 && y >= 1 && y <= 5)) free.emplace_back(x, y);
    std::shuffle(free.begin(), free.end(), rng);
    size_t nextFree = 0;
    bool ok = true;
    // Plays the first 48 moves, with the opener on even i. Its moves at i = 0, 2, 4 and 6 fill the
    // row up to four; the other 44 cells come from the shuffled list.
    for (int i = 0; i < kMovesPerGame - 1 && ok; ++i) {
      const int piece = i % 2 == 0 ? server::kPieceX : server::kPieceO;
      std::pair<int, int> cell;
      if (piece == server::kPieceX && i / 2 < 4) {
        cell = line[static_cast<size_t>(i / 2)];
      } else {
        cell = free[nextFree++];
      }
      b.place(cell.first, cell.second, piece);
      // Five in a row before the last move would end a real game early, so this order is thrown
      // away and the cells are shuffled again.
      if (b.winAt(cell.first, cell.second)) ok = false;
      seq.push_back(cell);
    }
    if (!ok) continue;
    b.place(last.first, last.second, server::kPieceX);
    if (!b.winAt(last.first, last.second)) continue;
    seq.push_back(last);
    return seq;
  }
}

// Built on the first call and then shared read-only. main() calls it before any match starts, so
// the search does not count into the measured time.
const std::vector<std::pair<int, int>>& sequence() {
  static const auto s = makeSequence();
  return s;
}

// What all threads add to; samples are merged at the end.
struct Totals {
  // Guards the plain members, which a match adds to once, at its end. moves and perSecond are
  // atomic because seats on several threads update them during play.
  std::mutex mu;
  long completed = 0;
  long failed = 0;
  std::map<std::string, long> reasons;
  std::vector<uint32_t> movePatchUs;
  std::vector<uint32_t> joinUs;
  // One counter for each second of the first hour. Later moves still count in the total but not in
  // the peak figure.
  std::vector<std::atomic<uint64_t>> perSecond = std::vector<std::atomic<uint64_t>>(3600);
  std::atomic<uint64_t> moves{0};
  // Set before any match is spawned, since each seat measures its moves against it.
  Clock::time_point start;
  std::vector<uint32_t> aiReplyUs;  // single-player runs
  // Single-player results by who opened: [0] this tool, [1] the AI.
  std::array<long, 2> aiWins{}, aiLosses{}, draws{};
};

// The reports of one update (changes at "<event>/<n>/data"), in the order
// the room made them: by their report number.
std::vector<std::pair<uint64_t, const proto::Change*>> reportsInOrder(const proto::RoomState::Update& u) {
  // The pointers lead into u.changes, so the result must not outlive the update.
  std::vector<std::pair<uint64_t, const proto::Change*>> reports;
  for (const proto::Change& c : u.changes) {
    if (c.path.size() != 3 || c.path[2] != "data" || c.op == proto::Op::Remove) continue;
    uint64_t n = 0;
    // Compared as numbers, since as text "10" would sort before "9". A part that is not a number
    // counts as 0 and comes first.
    std::from_chars(c.path[1].data(), c.path[1].data() + c.path[1].size(), n);
    reports.emplace_back(n, &c);
  }
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return reports;
}

// Thrown for anything the server did that a match does not expect. It does not derive from
// std::exception, so handlers need a separate catch for it. The reason is also the key under which
// equal failures are counted, so it should stay free of ids and other per-match details.
struct Failure {
  std::string reason;
};

// One WebSocket connection driven by coroutines. read() reuses a single buffer, so there may be
// one read at a time, and likewise one write. A Conn must outlive any coroutine that is suspended
// in it.
class Conn {
 public:
  explicit Conn(asio::io_context& io) : ws_(io) {}

  // The socket is opened by hand so that it can be bound to a source address before it connects. A
  // failure in that part is thrown as a Failure, while connecting and the handshake throw the
  // library's own exceptions.
  awaitable<void> open(const Args& a, const tcp::endpoint& server, const tcp::endpoint& local,
                       const std::string& target) {
    auto& sock = beast::get_lowest_layer(ws_).socket();
    boost::system::error_code ec;
    sock.open(tcp::v4(), ec);
    // Has to come before bind(), so that an address can be taken again while closed connections
    // from it still linger.
    if (!ec) sock.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && local.address().to_v4() != asio::ip::address_v4::loopback()) sock.bind(local, ec);
    if (ec) throw Failure{"local address: " + ec.message()};
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(a.timeoutSeconds));
    co_await beast::get_lowest_layer(ws_).async_connect(server, use_awaitable);
    // Without this, small move frames could be held back to be sent together, and the waiting
    // would show up in the latencies.
    sock.set_option(tcp::no_delay(true), ec);
    // The WebSocket stream has its own timeouts, set below. The one of the TCP stream is switched
    // off so that it does not cut a healthy connection later.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t;
    t.handshake_timeout = std::chrono::seconds(a.timeoutSeconds);
    // With pings of our own off, a connection on which nothing arrives for this long is ended and
    // the pending read throws. This is what enforces --timeout during play.
    t.idle_timeout = std::chrono::seconds(a.timeoutSeconds);
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.binary(true);
    const std::string host = a.host + ":" + std::to_string(a.port);
    co_await ws_.async_handshake(host, target, use_awaitable);
  }

  awaitable<std::string> read() {
    // async_read appends to the buffer, so the previous frame has to be removed first.
    buffer_.consume(buffer_.size());
    co_await ws_.async_read(buffer_, use_awaitable);
    co_return beast::buffers_to_string(buffer_.data());
  }

  // Callers keep `bytes` alive until the write is done. Temporaries stay out
  // of co_await expressions throughout: g++ 12 may destroy them twice.
  awaitable<void> send(const std::string& bytes) { co_await ws_.async_write(asio::buffer(bytes), use_awaitable); }

  // Closes the socket without a WebSocket goodbye. A read pending in another coroutine then fails
  // at once, which playMatch() uses to stop the creator's seat.
  void abort() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  awaitable<void> close() {
    try {
      co_await ws_.async_close(websocket::close_code::normal, use_awaitable);
    } catch (const std::exception&) {
      // Already gone: nothing to close.
    }
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
};

awaitable<proto::LobbyToClient> readLobby(Conn& c) {
  for (;;) {
    const std::string bytes = co_await c.read();
    auto d = proto::decodeLobbyToClient(bytes);
    if (!d) throw Failure{"bad lobby frame"};
    co_return std::move(*d.frame);
  }
}

// The client id must be the first frame; anything else counts as a failure.
awaitable<std::string> lobbyHello(Conn& c) {
  auto f = co_await readLobby(c);
  auto* id = std::get_if<proto::UserIdFrame>(&f);
  if (id == nullptr) throw Failure{"no client id"};
  co_return id->clientId;
}

// Skips frames that are neither an acceptance nor a refusal. A refusal is thrown with the server's
// message, so it shows up in the final report.
awaitable<std::string> joinAnswer(Conn& c) {
  for (;;) {
    auto f = co_await readLobby(c);
    if (auto* ok = std::get_if<proto::JoinAcceptFrame>(&f)) co_return ok->roomId;
    if (auto* err = std::get_if<proto::LobbyJoinErrorFrame>(&f)) throw Failure{"join refused: " + err->message};
  }
}

// A server that keeps a dropped player's seat (it offers rejoin) keeps the
// room for that time after a plain close; a leave on purpose ends it at once,
// so a long run does not fill the server with finished rooms. Empty when
// the server offers no rejoin.
std::string leaveCommand(const proto::RoomState& state, const std::string& roomId) {
  const proto::Value* features = state.tree().find("features");
  // The presence of the entry is enough; its value is not looked at.
  if (features == nullptr || features->find("rejoin") == nullptr) return {};
  return proto::encodeFrame(proto::RoomDataSendFrame{roomId, proto::Value::map({{"command", "leave"}})});
}

// One seat's play on its room connection; checks every report it sees.
class Seat {
 public:
  Seat(Totals& t, Conn& room, std::string roomId) : totals_(t), room_(room), roomId_(std::move(roomId)) {}

  // Reads frames until both games are over. The join frame supplies session_, which the checks
  // need, and each state update is then turned into reports for onReport(). Any Failure leaves
  // through here and is recorded by seatPlay().
  awaitable<void> play() {
    while (!done_) {
      std::string bytes = co_await room_.read();
      auto d = proto::decodeRoomToClient(bytes);
      if (!d) throw Failure{"bad room frame"};
      if (auto* j = std::get_if<proto::RoomJoinedFrame>(&*d.frame)) {
        session_ = j->sessionId;
        continue;
      }
      proto::RoomState::Update u;
      if (auto* s = std::get_if<proto::RoomStateFrame>(&*d.frame)) {
        u = state_.setFull(std::move(s->encodedState));
      } else if (auto* p = std::get_if<proto::RoomPatchFrame>(&*d.frame)) {
        u = state_.applyPatch(p->delta);
      } else if (std::holds_alternative<proto::RoomErrorFrame>(*d.frame)) {
        throw Failure{"room error"};
      } else if (std::holds_alternative<proto::RoomLeaveFrame>(*d.frame)) {
        throw Failure{"room left early"};
      } else {
        continue;
      }
      if (!u.ok) throw Failure{"patch refused: " + u.error};
      const auto reports = reportsInOrder(u);
      // onReport() is no coroutine and cannot wait for a write, so it collects its answers here.
      // They go out after all reports of the update are checked and the state is committed, while
      // the strings stay alive in this vector.
      std::vector<std::string> outgoing;
      for (const auto& [n, c] : reports) onReport(c->path[0], *c->value, outgoing);
      state_.commit();
      for (const std::string& o : outgoing) co_await room_.send(o);
    }
  }

  const std::string& session() const { return session_; }
  // Empty when the server offers no rejoin; see leaveCommand().
  std::string leave() const { return leaveCommand(state_, roomId_); }

 private:
  std::string command(proto::Value data) const {
    return proto::encodeFrame(proto::RoomDataSendFrame{roomId_, std::move(data)});
  }

  // Checks one report against the expected course of a match: players, start, then turns and moves
  // in alternation up to the 49th, then the win. A report that does not fit the current state
  // throws, which fails the match.
  void onReport(const std::string& event, const proto::Value& value, std::vector<std::string>& out) {
    const std::string* text = value.asString();
    auto j = text != nullptr ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!j.is_object()) throw Failure{"report is not a JSON object"};
    if (event == "ready2StartEvent") {
      const bool first = j.value("id01", "") == session_;
      // One of the two ids must be this seat's own, so a report about other players is caught
      // here.
      if (!first && j.value("id02", "") != session_) throw Failure{"players report without this seat"};
      piece_ = first ? j.value("pieceType01", 0) : j.value("pieceType02", 0);
      if (!server::isPiece(piece_)) throw Failure{"no piece"};
      out.push_back(command(proto::Value::map({{"command", "readyToStart"}})));
    } else if (event == "startGameEvent") {
      if (playing_) throw Failure{"a match started twice"};
      playing_ = true;
      moves_ = 0;
      // The rest of the match is judged by this: it tells whose turn each move number is and who
      // has to win.
      starterIsMe_ = j.value("startTurn", "") == session_;
    } else if (event == "changeTurnEvent") {
      if (!playing_) throw Failure{"turn outside a match"};
      const bool mine = j.value("nextTurn", "") == session_;
      // The opener moves on even counts.
      if (mine != ((moves_ % 2 == 0) == starterIsMe_)) throw Failure{"turn given to the wrong seat"};
      if (mine) {
        const auto [x, y] = sequence()[static_cast<size_t>(moves_)];
        // Taken before the move is encoded and sent, so the latency covers the whole way to the
        // server and back to this seat.
        sentAt_ = Clock::now();
        out.push_back(command(proto::Value::map({{"command", "playerMove"}, {"x", x}, {"y", y}, {"pieceType", piece_}})));
      }
    } else if (event == "updateMoveEvent") {
      // The upper bound also protects the lookup below, since the sequence ends at index 48.
      if (!playing_ || moves_ >= kMovesPerGame) throw Failure{"move outside a match"};
      const auto [x, y] = sequence()[static_cast<size_t>(moves_)];
      const bool mine = (moves_ % 2 == 0) == starterIsMe_;
      if (j.value("x", -1) != x || j.value("y", -1) != y) throw Failure{"move report differs from the move"};
      // Both seats get every move report, so each also checks that its opponent's moves carry the
      // other id.
      if ((j.value("id", "") == session_) != mine) throw Failure{"move reported for the wrong seat"};
      if (mine && j.value("pieceType", 0) != piece_) throw Failure{"move reported with the wrong piece"};
      ++moves_;
      // Each move is counted and timed only by the seat that made it, so two seats do not count it
      // twice.
      if (mine) {
        const auto now = Clock::now();
        latencies_.push_back(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - sentAt_).count()));
        totals_.moves.fetch_add(1, std::memory_order_relaxed);
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(now - totals_.start).count();
        if (second >= 0 && second < static_cast<long>(totals_.perSecond.size()))
          totals_.perSecond[static_cast<size_t>(second)].fetch_add(1, std::memory_order_relaxed);
      }
    } else if (event == "gameOverEvent") {
      // The end of all play is accepted only after both games; before that it means the server
      // broke off the room.
      if (j.value("event", 0) == 5) {
        if (games_ < kGames) throw Failure{"play ended early"};
        return;
      }
      if (!playing_) throw Failure{"game over outside a match"};
      // The sequence wins on its last move and no earlier, so any other count means the server
      // judged a position wrongly.
      if (moves_ != kMovesPerGame) throw Failure{"game over after " + std::to_string(moves_) + " moves"};
      if (j.value("event", 0) != 4) throw Failure{"game over is not a win"};
      // The opener makes the winning 49th move, so the winner must be this seat exactly when it
      // opened.
      if ((j.value("winner", "") == session_) != starterIsMe_) throw Failure{"wrong winner"};
      playing_ = false;
      // After the first game the seat readies up for the second. After the second, done_ ends the
      // loop in play() once the current update is dealt with.
      if (++games_ < kGames) {
        out.push_back(command(proto::Value::map({{"command", "readyToStart"}})));
      } else {
        done_ = true;
      }
    }
  }

 public:
  // Public so that playMatch() can take the samples after play. They stay with the seat until
  // then, which keeps the shared lock out of the timed part.
  std::vector<uint32_t> latencies_;

 private:
  Totals& totals_;
  Conn& room_;
  std::string roomId_;
  std::string session_;
  proto::RoomState state_;
  int piece_ = 0;
  int moves_ = 0;
  int games_ = 0;
  bool playing_ = false;
  bool starterIsMe_ = false;
  bool done_ = false;
  Clock::time_point sentAt_;
};

// playerOptions(7, "A") gives the name "A7", so players can be told apart by match and side.
proto::Value playerOptions(long match, const char* who) {
  return proto::Value::map({{"playerName", std::string(who) + std::to_string(match)}, {"countryCode", "se"}});
}

// Passed by value to the coroutines, so each has its own endpoints. The two references lead to
// objects in main() that outlast all threads.
struct MatchEnv {
  const Args& args;
  Totals& totals;
  tcp::endpoint server;
  tcp::endpoint local;
};

// On loopback every match gets its own source address, as separate players would have.
tcp::endpoint localFor(const Args& a, long match, bool loopback) {
  if (!loopback || a.sources <= 1) return tcp::endpoint(asio::ip::address_v4::loopback(), 0);
  const auto s = static_cast<uint32_t>(match % a.sources);
  // Match 251 with 50000 sources gives 251 / 250 = 1 and 251 % 250 + 1 = 2, so 127.1.1.2. The last
  // part stays within 1 to 250, and the limit of 60000 sources keeps the third below 240. Port 0
  // lets the system pick one.
  return tcp::endpoint(asio::ip::address_v4((127u << 24) | (1u << 16) | ((s / 250) << 8) | (s % 250 + 1)), 0);
}

// Runs one seat as a detached coroutine. Errors are stored instead of thrown, because nobody
// awaits it and an escaping exception would come out of io.run(). The first reason is kept, since
// the second seat's trouble often follows from it. The plain counter works because both seats run
// on one thread.
awaitable<void> seatPlay(Seat& seat, std::shared_ptr<int> pending, std::shared_ptr<std::string> error,
                         std::shared_ptr<asio::steady_timer> wake) {
  try {
    co_await seat.play();
  } catch (const Failure& f) {
    if (error->empty()) *error = f.reason;
  } catch (const std::exception& e) {
    if (error->empty()) *error = std::string("connection: ") + e.what();
  }
  // The last seat to finish wakes playMatch(), which waits on this timer.
  if (--*pending == 0) wake->cancel();
}

// Plays one match with both seats in one process. The creator opens a room and starts reading, the
// joiner finds that room in the list and enters, and then this coroutine waits for both seats. The
// seats use objects of this frame, so it must not return or throw past them while one is still
// running. Its own failures are counted in the totals and do not reach the caller.
awaitable<void> playMatch(MatchEnv env, long match) {
  auto executor = co_await asio::this_coro::executor;
  // The cast holds because slots are spawned directly on an io_context, without a strand in
  // between.
  auto& io = static_cast<asio::io_context&>(executor.context());
  std::string failure;
  std::vector<uint32_t> latencies;
  std::optional<uint32_t> joinUs;
  try {
    // The random part keeps the name apart from rooms that an earlier or parallel run left on the
    // same server.
    const std::string name = "load-" + std::to_string(match) + "-" + std::to_string(std::random_device{}() % 100000);
    // The creator.
    Conn lobbyA(io);
    const std::string lobbyPath = "/";
    co_await lobbyA.open(env.args, env.server, env.local, lobbyPath);
    const std::string idA = co_await lobbyHello(lobbyA);
    proto::Value optA = playerOptions(match, "A");
    optA.set("create", true);
    optA.set("roomName", name);
    optA.set("roomMessage", "");
    optA.set("pieceType", 1);
    optA.set("enableTurnTimeout", 1);
    optA.set("requestId", 1);
    const std::string createFrame = proto::encodeFrame(proto::JoinRequestFrame{"MultiPlayerRoom", optA});
    co_await lobbyA.send(createFrame);
    const std::string roomId = co_await joinAnswer(lobbyA);
    Conn roomA(io);
    const std::string pathA = "/" + roomId + "?" + proto::buildRoomQuery(optA, idA);
    co_await roomA.open(env.args, env.server, env.local, pathA);
    co_await lobbyA.close();
    // The creator reads its room from now on (and so answers the server's
    // pings) while the joiner finds the room.
    Seat a(env.totals, roomA, roomId);
    // Counts running seats. It starts at 1 for the creator, and the joiner is added just before
    // its own seat starts.
    auto pending = std::make_shared<int>(1);
    auto error = std::make_shared<std::string>();
    // Serves as a signal, not a clock: it is cancelled when the last seat ends, and 24 hours is
    // simply longer than a match should last.
    auto wake = std::make_shared<asio::steady_timer>(io, std::chrono::hours(24));
    auto playA = seatPlay(a, pending, error, wake);
    asio::co_spawn(io, std::move(playA), asio::detached);

    // The joiner finds the room in the list. A failure here must still wait
    // for the creator's reading to end: it uses this frame's objects.
    std::string setupFailure;
    // Declared outside the inner try so that the joiner's seat and connection live until both
    // seats have finished.
    std::optional<Seat> b;
    std::optional<Conn> roomB;
    std::chrono::steady_clock::time_point joinStart, joinedAt;
    try {
      Conn lobbyB(io);
      co_await lobbyB.open(env.args, env.server, env.local, lobbyPath);
      const std::string idB = co_await lobbyHello(lobbyB);
      const auto listStart = Clock::now();
      bool found = false;
      for (uint64_t req = 1; !found; ++req) {
        const std::string listFrame = proto::encodeFrame(proto::RoomListRequestFrame{req, "MultiPlayerRoom"});
        co_await lobbyB.send(listFrame);
        // A list of thousands of rooms is searched for this room's whole entry
        // (id, name, message, privacy, one client of two) as the server must
        // encode it; decoding every list whole would make the tool, not the
        // server, the slow side of a large run.
        const std::string bytes = co_await lobbyB.read();
        // Only the frame's code byte is checked here, in keeping with the search of the undecoded
        // bytes below.
        if (bytes.size() < 2 || static_cast<unsigned char>(bytes[1]) != static_cast<unsigned char>(proto::Code::ROOM_LIST))
          throw Failure{"no room list"};
        proto::ListedRoom wanted;
        wanted.roomId = roomId;
        wanted.clients = 1;
        wanted.maxClients = 2;
        wanted.metadata = proto::Value::map({{"roomName", name}, {"roomMessage", ""}, {"isPrivate", false}});
        found = bytes.find(proto::encodeListedRoom(wanted)) != std::string::npos;
        if (!found) {
          // Asks again every 200 ms and gives up after five seconds.
          if (Clock::now() - listStart > 5s) throw Failure{"the room never showed in the list"};
          asio::steady_timer t(io, 200ms);
          co_await t.async_wait(use_awaitable);
        }
      }
      // Taken after the search, so the join time leaves out the waiting for the list. It covers
      // the join request, opening the room connection and closing the lobby.
      joinStart = Clock::now();
      proto::Value optB = playerOptions(match, "B");
      optB.set("create", false);
      optB.set("requestId", 2);
      const std::string joinFrame = proto::encodeFrame(proto::JoinRequestFrame{roomId, optB});
      co_await lobbyB.send(joinFrame);
      const std::string joined = co_await joinAnswer(lobbyB);
      if (joined != roomId) throw Failure{"joined another room"};
      roomB.emplace(io);
      const std::string pathB = "/" + roomId + "?" + proto::buildRoomQuery(optB, idB);
      co_await roomB->open(env.args, env.server, env.local, pathB);
      co_await lobbyB.close();

      b.emplace(env.totals, *roomB, roomId);
      joinedAt = Clock::now();
      // Raised after the last step that can fail and before the seat starts, so the count matches
      // the seats that will really report back.
      ++*pending;
      auto playB = seatPlay(*b, pending, error, wake);
      asio::co_spawn(io, std::move(playB), asio::detached);
    } catch (const Failure& f) {
      setupFailure = f.reason;
    } catch (const std::exception& e) {
      setupFailure = std::string("connection: ") + e.what();
    }
    // Without an opponent the creator would sit in its read until the timeout. Closing its socket
    // ends that read now.
    if (!setupFailure.empty()) roomA.abort();
    // Cancelling a timer that nobody waits on has no effect, so waiting after both seats are done
    // would last the full 24 hours. Nothing can slip in between this test and the wait, since both
    // run on the same thread without a pause.
    if (*pending > 0) {
      boost::system::error_code ec;
      // The cancellation arrives as an error, which would be thrown here as an exception if it
      // were not redirected into ec.
      auto waitBoth = asio::redirect_error(use_awaitable, ec);
      co_await wake->async_wait(waitBoth);
    }
    // Thrown ahead of the seats' own error, because aborting the creator's connection causes one
    // that would hide the real reason.
    if (!setupFailure.empty()) throw Failure{setupFailure};
    joinUs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(joinedAt - joinStart).count());
    if (!error->empty()) throw Failure{*error};
    const std::string leaveA = a.leave();
    if (!leaveA.empty()) co_await roomA.send(leaveA);
    co_await roomA.close();
    co_await roomB->close();
    latencies = std::move(a.latencies_);
    latencies.insert(latencies.end(), b->latencies_.begin(), b->latencies_.end());
  } catch (const Failure& f) {
    failure = f.reason;
  } catch (const std::exception& e) {
    failure = std::string("connection: ") + e.what();
  }
  // Taken after the last co_await, so the lock is never held across a suspension. The samples of a
  // failed match are dropped, although its moves were already counted while it played.
  std::lock_guard lock(env.totals.mu);
  if (failure.empty()) {
    ++env.totals.completed;
    env.totals.movePatchUs.insert(env.totals.movePatchUs.end(), latencies.begin(), latencies.end());
    if (joinUs) env.totals.joinUs.push_back(*joinUs);
  } else {
    ++env.totals.failed;
    ++env.totals.reasons[failure];
  }
}

// One single-player room of kGames games: this side plays the easy level,
// the server's AI answers; the first move alternates, so the AI opens the
// second game. Every reply of the AI is timed from the move it answers.
awaitable<void> playSingle(MatchEnv env, long match) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(executor.context());
  std::string failure;
  std::vector<uint32_t> replies;
  std::array<int, kGames> outcome{};  // per game: 1 the AI won, -1 it lost, 2 a draw
  try {
    Conn lobby(io);
    const std::string lobbyPath = "/";
    co_await lobby.open(env.args, env.server, env.local, lobbyPath);
    const std::string id = co_await lobbyHello(lobby);
    proto::Value opt = playerOptions(match, "S");
    opt.set("pieceType", 1);
    opt.set("aiLevel", static_cast<int>(env.args.aiLevel));
    opt.set("enableTurnTimeout", 0);
    opt.set("requestId", 1);
    const std::string create = proto::encodeFrame(proto::JoinRequestFrame{"SinglePlayerRoom", opt});
    co_await lobby.send(create);
    const std::string roomId = co_await joinAnswer(lobby);
    Conn room(io);
    const std::string path = "/" + roomId + "?" + proto::buildRoomQuery(opt, id);
    co_await room.open(env.args, env.server, env.local, path);
    co_await lobby.close();

    proto::RoomState state;
    server::Board board;
    std::string session;
    int piece = 0;
    // Holds a time only while a move of this side awaits an answer; an AI move with nothing
    // pending is not timed.
    std::optional<Clock::time_point> sentAt;
    int game = 0;
    // Seeded with the match number, so the easy side's seeds differ between matches and repeat
    // from run to run.
    std::mt19937 rng(static_cast<uint32_t>(match));
    while (game < kGames) {
      const std::string bytes = co_await room.read();
      auto d = proto::decodeRoomToClient(bytes);
      if (!d) throw Failure{"bad room frame"};
      if (auto* j = std::get_if<proto::RoomJoinedFrame>(&*d.frame)) {
        session = j->sessionId;
        continue;
      }
      proto::RoomState::Update u;
      if (auto* st = std::get_if<proto::RoomStateFrame>(&*d.frame)) {
        u = state.setFull(std::move(st->encodedState));
      } else if (auto* p = std::get_if<proto::RoomPatchFrame>(&*d.frame)) {
        u = state.applyPatch(p->delta);
      } else {
        continue;
      }
      if (!u.ok) throw Failure{"patch refused: " + u.error};
      const auto reports = reportsInOrder(u);
      std::vector<std::string> out;
      for (const auto& [n, c] : reports) {
        const std::string* text = c->value->asString();
        auto j = text != nullptr ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (!j.is_object()) throw Failure{"report is not a JSON object"};
        const std::string& event = c->path[0];
        if (event == "ready2StartEvent") {
          piece = j.value("id01", "") == session ? j.value("pieceType01", 0) : j.value("pieceType02", 0);
          out.push_back(proto::encodeFrame(proto::RoomDataSendFrame{roomId, proto::Value::map({{"command", "readyToStart"}})}));
        } else if (event == "updateMoveEvent") {
          const int x = j.value("x", -1), y = j.value("y", -1);
          // Moves of both sides are placed only when the server reports them, so a refused one
          // means a cell that is taken or not valid.
          if (!board.place(x, y, j.value("pieceType", 0))) throw Failure{"a move on a taken cell"};
          if (j.value("id", "") != session && sentAt) {
            replies.push_back(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *sentAt).count()));
            sentAt.reset();
          }
        } else if (event == "changeTurnEvent" && j.value("nextTurn", "") == session) {
          server::ai::Options o;
          o.level = 0;
          // Setting the lowest bit keeps the seed from being 0.
          o.seed = rng() | 1u;
          auto m = server::ai::chooseMove(board, piece, o);
          if (!m) throw Failure{"no move left"};
          sentAt = Clock::now();
          out.push_back(proto::encodeFrame(proto::RoomDataSendFrame{
              roomId, proto::Value::map({{"command", "playerMove"}, {"x", m->x}, {"y", m->y}, {"pieceType", piece}})}));
        } else if (event == "gameOverEvent") {
          const std::string winner = j.value("winner", "");
          // An empty winner means a draw and is tested first, since it differs from session and
          // would otherwise count as an AI win.
          outcome[static_cast<size_t>(game)] = winner.empty() ? 2 : (winner == session ? -1 : 1);
          if (++game < kGames) {
            // The local board is emptied here, before any move of the next game can be reported.
            // The newMatch command is queued ahead of readyToStart and goes out in that order.
            board = server::Board{};
            out.push_back(proto::encodeFrame(proto::RoomDataSendFrame{roomId, proto::Value::map({{"command", "newMatch"}})}));
            out.push_back(proto::encodeFrame(proto::RoomDataSendFrame{roomId, proto::Value::map({{"command", "readyToStart"}})}));
          }
        }
      }
      state.commit();
      for (const std::string& o : out) co_await room.send(o);
    }
    const std::string leave = leaveCommand(state, roomId);
    if (!leave.empty()) co_await room.send(leave);
    co_await room.close();
  } catch (const Failure& f) {
    failure = f.reason;
  } catch (const std::exception& e) {
    failure = std::string("connection: ") + e.what();
  }
  std::lock_guard lock(env.totals.mu);
  if (failure.empty()) {
    ++env.totals.completed;
    env.totals.aiReplyUs.insert(env.totals.aiReplyUs.end(), replies.begin(), replies.end());
    // Index 0 is the game this tool opened and index 1 the one the AI opened, which the final
    // report uses to split the results.
    for (size_t g = 0; g < outcome.size(); ++g) {
      if (outcome[g] == 1) ++env.totals.aiWins[g];
      else if (outcome[g] == -1) ++env.totals.aiLosses[g];
      else ++env.totals.draws[g];
    }
  } else {
    ++env.totals.failed;
    ++env.totals.reasons[failure];
  }
}

// Plays the rounds of one slot one after another. A failed match does not stop the later rounds,
// because playMatch() and playSingle() keep their failures to themselves.
awaitable<void> slot(MatchEnv env, long first, long rounds, long stride, std::chrono::milliseconds delay) {
  if (delay.count() > 0) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer t(executor, delay);
    co_await t.async_wait(use_awaitable);
  }
  const bool loopback = env.server.address().is_loopback();
  for (long r = 0; r < rounds; ++r) {
    // The stride is the number of slots, so with 100 of them slot 3 plays matches 3, 103, 203 and
    // so on, and no number comes up twice.
    const long match = first + r * stride;
    MatchEnv one = env;
    one.local = localFor(env.args, match, loopback);
    if (env.args.aiLevel >= 0) {
      co_await playSingle(one, match);
    } else {
      co_await playMatch(one, match);
    }
  }
}

// CPU seconds (user + system) and peak resident memory of a process.
struct ProcUsage {
  double cpuSeconds = 0;
  long peakKb = 0;
  bool ok = false;
};

// Reads Linux's /proc. ok stays false when the process is gone or its stat cannot be read, and
// main() then prints no figures for it.
ProcUsage procUsage(long pid) {
  ProcUsage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in brackets and may itself hold spaces or brackets, so counting fields
  // is only reliable after the last closing one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return u;
  // Skips the bracket and the blank after it, so the first word read is field 3. User and system
  // time are fields 14 and 15.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The times are in clock ticks: at 100 ticks a second, 250 ticks make 2.5 seconds.
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) u.peakKb = std::stol(line.substr(6));
  }
  u.ok = true;
  return u;
}

// Takes microseconds and returns milliseconds, or 0 without samples. With 200 samples, 0.99 picks
// index 198, while 1.0 would give 200 and is held to 199, the maximum. nth_element reorders the
// vector, so its original order is lost.
double percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i] / 1000.0;
}

}  // namespace

// Prepares everything, spawns one slot per parallel match and only then starts the threads, so
// that all begin together. The exit status is 0 if every match passed, 1 if one failed or the host
// could not be resolved, and 2 for a bad command line.
int main(int argc, char** argv) {
  Args a;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Apart from --help, each option takes a value, so this check needs no exceptions.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "gomoku-load: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    std::string_view v = argv[++i];
    bool ok = true;
    if (arg == "--url") url = v;
    else if (arg == "--matches") ok = number(v, 1, 100000, &a.matches);
    else if (arg == "--rounds") ok = number(v, 1, 100000, &a.rounds);
    else if (arg == "--threads") ok = number(v, 1, 256, &a.threads);
    else if (arg == "--pid") ok = number(v, 1, 1L << 30, &a.pid);
    else if (arg == "--timeout") ok = number(v, 1, 3600, &a.timeoutSeconds);
    else if (arg == "--ramp") ok = number(v, 0, 600000, &a.rampMs);
    else if (arg == "--sources") ok = number(v, 1, 60000, &a.sources);
    else if (arg == "--ai") ok = number(v, 0, 9, &a.aiLevel);
    else {
      std::fprintf(stderr, "gomoku-load: unknown option %s\n%s", argv[i - 1], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "gomoku-load: bad value for %s\n", argv[i - 1]);
      return 2;
    }
  }
  std::string path;
  if (url.empty() || !server::parseWsUrl(url, &a.host, &a.port, &path)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Every match holds up to four sockets.
  rlimit lim{};
  // Raises the soft limit as far as the hard one allows. If that fails the run goes on, and
  // matches that find no free socket are counted as failed.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  (void)sequence();

  asio::io_context resolverIo;
  tcp::resolver resolver(resolverIo);
  boost::system::error_code ec;
  auto results = resolver.resolve(a.host, std::to_string(a.port), ec);
  if (ec || results.empty()) {
    std::fprintf(stderr, "gomoku-load: cannot resolve %s\n", a.host.c_str());
    return 1;
  }
  const tcp::endpoint server = *results.begin();
  const bool loopback = server.address().is_loopback();

  Totals totals;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // One context per thread, and each slot stays on its own. The coroutines of a match therefore
  // never run at the same time and need no locks among themselves. Contexts cannot be moved, hence
  // the pointers.
  for (long t = 0; t < a.threads; ++t) ios.push_back(std::make_unique<asio::io_context>(1));
  // CPU time is a running total, so it is read before and after and the difference is reported.
  const ProcUsage before = a.pid ? procUsage(a.pid) : ProcUsage{};
  totals.start = Clock::now();
  for (long m = 0; m < a.matches; ++m) {
    MatchEnv env{a, totals, server, localFor(a, m, loopback)};
    // With --ramp 1000 and 100 matches, slot 50 starts after 500 ms. A ramp of 0 gives each slot a
    // delay of 0.
    const auto delay = std::chrono::milliseconds(a.rampMs * m / a.matches);
    auto play = slot(env, m, a.rounds, a.matches, delay);
    asio::co_spawn(*ios[static_cast<size_t>(m % a.threads)], std::move(play), asio::detached);
  }
  std::vector<std::thread> threads;
  // run() returns when its context has no work left, which is when all its slots have finished.
  for (auto& io : ios) threads.emplace_back([&io] { io->run(); });
  // After this no other thread is left, so the totals are read below without the lock.
  for (auto& t : threads) t.join();
  const auto elapsed = std::chrono::duration<double>(Clock::now() - totals.start).count();
  const ProcUsage after = a.pid ? procUsage(a.pid) : ProcUsage{};

  const uint64_t moves = totals.moves.load();
  uint64_t peak = 0;
  size_t peakAt = 0;
  for (size_t s = 0; s < totals.perSecond.size(); ++s) {
    const uint64_t n = totals.perSecond[s].load();
    if (n > peak) {
      peak = n;
      peakAt = s;
    }
  }
  std::printf("matches: %ld completed, %ld failed (%ld at a time, %ld rounds)\n", totals.completed, totals.failed,
              a.matches, a.rounds);
  for (const auto& [why, n] : totals.reasons) std::printf("  failed %ld: %s\n", n, why.c_str());
  std::printf("moves: %llu in %.2f s, %.0f moves/s; peak second %zu with %llu moves\n",
              static_cast<unsigned long long>(moves), elapsed, static_cast<double>(moves) / elapsed, peakAt,
              static_cast<unsigned long long>(peak));
  // Only multiplayer seats count moves and fill these samples, so a single-player run shows zeros
  // here and has its own figures below.
  std::printf("move->patch ms: p50 %.2f  p99 %.2f  max %.2f\n", percentile(totals.movePatchUs, 0.5),
              percentile(totals.movePatchUs, 0.99), percentile(totals.movePatchUs, 1.0));
  if (a.aiLevel >= 0) {
    const auto& t = totals;
    std::printf("AI level %ld against the easy level: won %ld, lost %ld, drawn %ld\n", a.aiLevel,
                t.aiWins[0] + t.aiWins[1], t.aiLosses[0] + t.aiLosses[1], t.draws[0] + t.draws[1]);
    // The games at index 0 were opened by this tool, so there the AI moved second.
    std::printf("  moving second: won %ld, lost %ld, drawn %ld; opening: won %ld, lost %ld, drawn %ld\n", t.aiWins[0],
                t.aiLosses[0], t.draws[0], t.aiWins[1], t.aiLosses[1], t.draws[1]);
    std::printf("AI reply ms: p50 %.2f  p99 %.2f  max %.2f (%zu replies)\n", percentile(totals.aiReplyUs, 0.5),
                percentile(totals.aiReplyUs, 0.99), percentile(totals.aiReplyUs, 1.0), totals.aiReplyUs.size());
  } else {
    std::printf("join ms: p50 %.2f  p99 %.2f\n", percentile(totals.joinUs, 0.5), percentile(totals.joinUs, 0.99));
  }
  if (a.pid) {
    if (before.ok && after.ok) {
      const double cpu = after.cpuSeconds - before.cpuSeconds;
      // Single-player runs count the AI's replies, which cost the server far more than a move.
      const bool ai = a.aiLevel >= 0;
      const double count = ai ? static_cast<double>(totals.aiReplyUs.size()) : static_cast<double>(moves);
      // For example, 2 CPU seconds over 40000 moves make 50 us a move. A count of 0 prints 0
      // instead of dividing by it.
      std::printf("server: %.2f CPU s (%.0f%% of a core), %.1f us CPU per %s, peak memory %.1f MB\n", cpu,
                  100.0 * cpu / elapsed, count > 0 ? 1e6 * cpu / count : 0.0, ai ? "AI reply" : "move",
                  after.peakKb / 1024.0);
    } else {
      std::printf("server: process %ld not readable\n", a.pid);
    }
  }
  return totals.failed == 0 ? 0 : 1;
}
