#include "server/server.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <optional>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "protocol/frames.hpp"
#include "protocol/query.hpp"
#include "protocol/value.hpp"
#include "server/ai_pool.hpp"
#include "server/asio.hpp"
#include "server/leaderboard.hpp"
#include "server/cluster.hpp"
#include "server/lobby.hpp"
#include "server/redis_scores.hpp"
#include "server/log.hpp"
#include "server/text.hpp"
#include "server/web_files.hpp"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
constexpr size_t kClientIdLength = 20;
constexpr size_t kMaxRoomIdLength = 32;
constexpr const char* kPlayerKeyHeader = "X-Player-Key";

bool isIdText(std::string_view s) {
  if (s.empty() || s.size() > kMaxRoomIdLength) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string badRequestFrame(std::string_view reason) {
  return proto::encode(proto::Value(proto::Array{proto::Value(static_cast<int>(proto::Code::BAD_REQUEST)),
                                                 proto::Value(std::string(reason))}));
}

// Counts requests in fixed windows; allow() is false once a window is used up.
class RateWindow {
 public:
  bool allow(unsigned limit, std::chrono::seconds window) {
    const auto now = Clock::now();
    if (now - start_ >= window) {
      start_ = now;
      count_ = 0;
      warned_ = false;
    }
    return ++count_ <= limit;
  }
  // True the first time in a window, so a flood gives one log line.
  bool firstWarning() { return !std::exchange(warned_, true); }

 private:
  Clock::time_point start_ = Clock::now();
  unsigned count_ = 0;
  bool warned_ = false;
};

// Every I/O object of a connection is bound to its context's executor itself:
// one thread runs each context, so nothing needs a strand, and the concrete
// executor type spares the type-erased one's cost on every operation.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

// The layer under a connection's WebSocket stream, and the way its messages
// go out. What is sent during one turn of the event loop (messages, pongs,
// the close) collects in a buffer that goes to the socket in one write after
// the turn; what comes while a write is still in flight goes in the next.
class CoalescingStream {
 public:
  using next_layer_type = Socket;
  using executor_type = Executor;

  explicit CoalescingStream(Socket socket) : next_(std::move(socket)) {
    // flush() writes at once and must never wait for the peer.
    error_code ignored;
    next_.non_blocking(true, ignored);
  }

  next_layer_type& next_layer() { return next_; }
  const next_layer_type& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  // The connection that owns this stream: flushes and writes in flight keep it alive.
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  // Bytes accepted but not yet written to the socket.
  size_t buffered() const { return pending_.size() + inFlight_.size(); }

  // One binary message as a single final frame, unmasked as a server's are.
  // The stream above never sees it: it only writes control frames, each in
  // one call, so frames never interleave.
  void appendBinaryMessage(std::string_view payload) {
    if (failed_) return;
    char header[10];
    size_t n = 0;
    header[n++] = static_cast<char>(0x82);
    const uint64_t size = payload.size();
    if (size < 126) {
      header[n++] = static_cast<char>(size);
    } else if (size <= 0xFFFF) {
      header[n++] = 126;
      header[n++] = static_cast<char>(size >> 8);
      header[n++] = static_cast<char>(size & 0xFF);
    } else {
      header[n++] = 127;
      for (int shift = 56; shift >= 0; shift -= 8) header[n++] = static_cast<char>((size >> shift) & 0xFF);
    }
    pending_.append(header, n);
    pending_.append(payload);
    flushSoon();
  }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return next_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return asio::async_initiate<WriteHandler, void(error_code, std::size_t)>(
        [this](auto&& h, const ConstBufferSequence& b) {
          size_t n = 0;
          const error_code ec = failed_;
          if (!ec) {
            for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
              const asio::const_buffer piece(*it);
              pending_.append(static_cast<const char*>(piece.data()), piece.size());
              n += piece.size();
            }
            flushSoon();
          }
          auto ex = asio::get_associated_executor(h, get_executor());
          asio::post(ex, [h = std::move(h), ec, n]() mutable { h(ec, n); });
        },
        handler, buffers);
  }

  friend void teardown(beast::role_type role, CoalescingStream& s, error_code& ec) {
    websocket::teardown(role, s.next_, ec);
  }
  template <class TeardownHandler>
  friend void async_teardown(beast::role_type role, CoalescingStream& s, TeardownHandler&& handler) {
    websocket::async_teardown(role, s.next_, std::forward<TeardownHandler>(handler));
  }

 private:
  void flushSoon() {
    if (flushPosted_ || writing_) return;
    auto owner = owner_.lock();
    if (!owner) return;
    flushPosted_ = true;
    asio::post(next_.get_executor(), [this, owner = std::move(owner)] {
      flushPosted_ = false;
      flush(owner);
    });
  }

  void flush(const std::shared_ptr<void>& owner) {
    if (failed_ || pending_.empty()) return;
    // Usually the socket takes it all at once and no write operation is needed.
    error_code ec;
    const size_t n = next_.write_some(asio::buffer(pending_), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return fail(ec);
    if (n == pending_.size()) return drop(pending_);
    inFlight_.assign(pending_, n, std::string::npos);
    drop(pending_);
    writing_ = true;
    asio::async_write(next_, asio::buffer(inFlight_), [this, owner](error_code e, size_t) {
      writing_ = false;
      drop(inFlight_);
      if (e) return fail(e);
      flush(owner);
    });
  }

  // A write failed: what is queued is dropped and the socket closed, so the
  // pending read ends and the connection finishes.
  void fail(error_code ec) {
    failed_ = ec;
    pending_.clear();
    error_code ignored;
    next_.shutdown(tcp::socket::shutdown_both, ignored);
    next_.close(ignored);
  }

  // A room list can be large; an idle connection does not keep its buffer.
  static void drop(std::string& buffer) {
    if (buffer.capacity() > kKeptBuffer) {
      std::string().swap(buffer);
    } else {
      buffer.clear();
    }
  }

  static constexpr size_t kKeptBuffer = 16 * 1024;
  next_layer_type next_;
  std::weak_ptr<void> owner_;
  std::string pending_;
  std::string inFlight_;
  bool flushPosted_ = false;
  bool writing_ = false;
  error_code failed_;
};

std::unique_ptr<ScoreStore> openScores(const Config& config) {
  if (!config.leaderboard) return nullptr;
  // A cluster has one board, in the Redis its nodes share.
  if (!config.redisUrl.empty()) {
    RedisScoreOptions o;
    o.redis = parseRedisUrl(config.redisUrl).value_or(RedisAddress{});
    o.nodeId = config.nodeId;
    return std::make_unique<RedisScoreStore>(std::move(o));
  }
  return openSqliteScoreStore(config.dataDir.empty() ? defaultDataDir() : config.dataDir);
}

}  // namespace

class Connection;

// One context per I/O thread, each run by that thread alone (so the hint of
// one thread): a room and its connections share one, and a move, its reports
// and the patches to both players never leave that thread.
std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned n) {
  std::vector<std::unique_ptr<asio::io_context>> all;
  for (unsigned i = 0; i < std::max(1u, n); ++i) all.push_back(std::make_unique<asio::io_context>(1));
  return all;
}

std::vector<asio::io_context*> pointers(const std::vector<std::unique_ptr<asio::io_context>>& all) {
  std::vector<asio::io_context*> out;
  for (const auto& c : all) out.push_back(c.get());
  return out;
}

struct Server::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        threads(std::max(1u, config.ioThreads != 0 ? config.ioThreads : usableCores())),
        contexts(makeContexts(threads)),
        home(contexts[0]->get_executor()),
        aiPool(config.aiThreads),
        scores(openScores(config)),
        lobby(RoomEnv{contexts[0].get(), &aiPool, &config, {}, scores.get()}, pointers(contexts)),
        acceptor(home),
        signals(home),
        stopTimer(home),
        acceptRetry(home),
        clusterTick(home) {
    // Until the server stops, a context with nothing to do waits for work instead of returning.
    for (auto& ctx : contexts) keepRunning.push_back(asio::make_work_guard(*ctx));
    if (scores) leaderboard.emplace(*scores, config.leaderboardReadsPerSecond);
    if (!config.redisUrl.empty()) {
      ClusterOptions o;
      o.redis = parseRedisUrl(config.redisUrl).value_or(RedisAddress{});
      o.nodeId = config.nodeId;
      o.advertise = config.advertise;
      o.askTimeout = config.clusterAskTimeout;
      cluster = std::make_unique<Cluster>(*contexts[0], std::move(o));
      lobby.attachCluster(cluster.get());
    }
  }
  ~Impl();

  void startCluster();
  void tickCluster();

  asio::io_context& nextContext() { return *contexts[nextContextIndex++ % contexts.size()]; }
  void accept();
  void admit(Socket socket);
  void beginStop();
  void forceCloseAll();
  void connectionGone(Connection* c);
  // A connection moved to another context: the new object takes the old one's place.
  void replaced(Connection* old, const std::shared_ptr<Connection>& now);
  // Stopping and no connection left: the contexts may run dry and return.
  void releaseContextsLocked();

  Config config;
  unsigned threads;  // I/O threads, one per context
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  // The acceptor, the signals and the stop timers run on the first context.
  Executor home;
  AiPool aiPool;  // destroyed (joined) before the contexts, so its answers always find them alive
  std::unique_ptr<ScoreStore> scores;  // null when the leaderboard is off or its file cannot be opened
  Lobby lobby;
  std::optional<Leaderboard> leaderboard;
  std::mutex leaderboardMutex;  // its page caches are shared by every I/O thread
  asio::basic_socket_acceptor<tcp, Executor> acceptor;
  asio::basic_signal_set<Executor> signals;
  Timer stopTimer;
  Timer acceptRetry;
  Timer clusterTick;
  std::unique_ptr<Cluster> cluster;  // destroyed before the I/O context it posts to
  std::mutex liveMutex;  // guards live, perAddress and keepRunning, touched by every I/O thread
  std::unordered_map<Connection*, std::weak_ptr<Connection>> live;
  std::unordered_map<std::string, size_t> perAddress;  // live connections by peer address
  std::vector<asio::executor_work_guard<Executor>> keepRunning;
  std::atomic<bool> stopping{false};
  uint64_t nextConnection = 0;     // the home thread's
  size_t nextContextIndex = 0;     // the home thread's
};

class Connection : public std::enable_shared_from_this<Connection>, public Peer {
 public:
  Connection(Server::Impl& srv, Socket socket, uint64_t number, std::string address)
      : srv_(srv),
        ex_(socket.get_executor()),
        ws_(std::move(socket)),
        number_(number),
        name_("connection " + std::to_string(number)),
        deadline_(ex_),
        liveness_(ex_),
        address_(std::move(address)) {}

  const std::string& address() const { return address_; }

  ~Connection() override { finish(true); }

  // Every method below runs on the thread of the connection's context; the
  // public ones may be called from anywhere and get there first.
  void start() {
    onThread([self = shared_from_this()] { self->begin(); });
  }

  void sendFrame(std::string_view bytes) override {
    if (ex_.running_in_this_thread()) return queueFrame(bytes);
    asio::post(ex_, [self = shared_from_this(), bytes = std::string(bytes)] { self->queueFrame(bytes); });
  }

  void closeConnection() override { closeWith(websocket::close_code::normal); }

  void closeWith(websocket::close_code code) {
    onThread([self = shared_from_this(), code] { self->closeNow(code); });
  }

  void forceClose() {
    onThread([self = shared_from_this()] { self->forceCloseNow(); });
  }

  // A room connection whose request was read on another context: the socket
  // now lives on this one, and the upgrade goes on here.
  void resumeMoved(Connection& from) {
    ws_.next_layer().setOwner(weak_from_this());
    kind_ = from.kind_;
    roomId_ = std::move(from.roomId_);
    roomClientId_ = std::move(from.roomClientId_);
    request_ = std::move(from.request_);
    upgrade();
  }

 private:
  // At once when already on this connection's thread, else posted to it.
  template <class F>
  void onThread(F&& f) {
    if (ex_.running_in_this_thread()) {
      f();
    } else {
      asio::post(ex_, std::forward<F>(f));
    }
  }

  void begin() {
    ws_.next_layer().setOwner(weak_from_this());
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(0);
    armDeadline(srv_.config.handshakeTimeout);
    http::async_read(socket(), buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, size_t) { self->onRequest(ec); });
  }

  Socket& socket() { return ws_.next_layer().next_layer(); }

  // The plain HTTP part's time limit: the request, then the answer.
  void armDeadline(Clock::duration d) {
    deadline_.expires_after(d);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->forceCloseNow();
    });
  }

  void queueFrame(std::string_view bytes) {
    if (finished_ || closing_ || !open_ || !ws_.is_open()) return;
    auto& out = ws_.next_layer();
    if (out.buffered() + bytes.size() > srv_.config.maxQueuedBytes) {
      log::warn(name_, ": reader too slow, ", out.buffered() + bytes.size(), " bytes queued; dropping it");
      forceCloseNow();
      return;
    }
    out.appendBinaryMessage(bytes);
  }

  void closeNow(websocket::close_code code) {
    if (finished_ || closing_) return;
    closing_ = true;
    closeCode_ = code;
    if (!open_) {
      forceCloseNow();
      return;
    }
    // After the handler now running: the close may be asked for inside a read's
    // handler (a room acting at once on a message), and the stream must have
    // its next read under way before a close starts, or the two can wait on
    // each other until the close times out.
    asio::post(ex_, [self = shared_from_this()] { self->doClose(); });
  }

  void forceCloseNow() {
    error_code ignored;
    deadline_.cancel();
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  // The room runs on another context: the socket goes there (its descriptor
  // released here and adopted there) before the upgrade, so that the room's
  // frames to this connection never cross threads.
  void moveTo(asio::io_context& target) {
    deadline_.cancel();
    error_code ec;
    const auto protocol = socket().local_endpoint(ec).protocol();
    int fd = -1;
    if (!ec) fd = socket().release(ec);
    if (ec) {
      log::debug(name_, ": cannot move to the room's thread (", ec.message(), ")");
      forceCloseNow();
      return finish();
    }
    // This object steps aside: the one made there takes its place among the live.
    finished_ = true;
    auto moving = std::make_shared<Moving>(srv_, shared_from_this(), fd, protocol);
    asio::post(target, [&target, moving] { arrive(target, *moving); });
  }

  // A socket on its way to another context; closed if it never gets there.
  struct Moving {
    Moving(Server::Impl& s, std::shared_ptr<Connection> o, int f, tcp p)
        : srv(s), old(std::move(o)), fd(f), protocol(p) {}
    ~Moving() {
      if (fd < 0) return;
      ::close(fd);
      srv.connectionGone(old.get());
    }
    Server::Impl& srv;
    std::shared_ptr<Connection> old;
    int fd;
    tcp protocol;
  };

  static void arrive(asio::io_context& target, Moving& m) {
    Socket socket(target);
    error_code ec;
    socket.assign(m.protocol, m.fd, ec);
    if (ec) {
      log::debug(m.old->name_, ": cannot adopt the moved socket (", ec.message(), ")");
      return;  // ~Moving closes it
    }
    m.fd = -1;
    auto c = std::make_shared<Connection>(m.srv, std::move(socket), m.old->number_, m.old->address_);
    m.srv.replaced(m.old.get(), c);
    c->resumeMoved(*m.old);
    // The old object's parts belong to its own context's thread; it ends there.
    const Executor home = m.old->ex_;
    asio::post(home, [old = std::move(m.old)] {});
    if (m.srv.stopping) c->closeNow(websocket::close_code::going_away);
  }

  void onRequest(error_code ec) {
    if (ec) {
      log::debug(name_, ": no HTTP request (", ec.message(), ")");
      return finish();
    }
    request_ = parser_->release();
    parser_.reset();
    auto& req = request_;
    std::string_view target(req.target().data(), req.target().size());
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    if (!websocket::is_upgrade(req)) {
      // The proxy in front of a cluster asks whether this node is serving.
      if (req.method() == http::verb::get && target == "/healthz") return reject(http::status::ok);
      if (path == "/leaderboard") {
        if (srv_.leaderboard) return serveLeaderboard(req, query);
        log::info(name_, ": no leaderboard here; HTTP request answered 404");
        return reject(http::status::not_found);
      }
      if (!srv_.config.webRoot.empty()) return serveFile(req);
      const bool socketPath = path == "/" || (path.size() > 1 && path[0] == '/' && isIdText(path.substr(1)));
      log::warn(name_, ": not a WebSocket upgrade; refused");
      return reject(socketPath ? http::status::bad_request : http::status::not_found);
    }
    if (path == "/") {
      kind_ = Kind::Lobby;
    } else if (path.size() > 1 && path[0] == '/' && isIdText(path.substr(1))) {
      kind_ = Kind::Room;
      roomId_ = std::string(path.substr(1));
      if (auto pairs = proto::decodeQuery(query)) {
        for (auto& [k, v] : *pairs) {
          if (k == proto::kClientIdKey) roomClientId_ = v;
        }
      } else {
        log::warn(name_, ": malformed room query");
      }
    } else {
      log::warn(name_, ": unknown path ", log::quoted(path, 48), "; refused");
      return reject(http::status::not_found);
    }
    deadline_.cancel();
    if (kind_ == Kind::Room) {
      auto room = srv_.lobby.find(roomId_);
      if (room && &room->context() != &ex_.context()) return moveTo(room->context());
    }
    upgrade();
  }

  void upgrade() {
    // Idle peers are found by our own pings (startLiveness), which also keep
    // the stream from re-arming a timer at every frame read.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = srv_.config.handshakeTimeout;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(srv_.config.maxFrameBytes);
    ws_.binary(true);
    ws_.async_accept(request_, [self = shared_from_this()](error_code e) { self->onAccepted(e); });
  }

  // Plain HTTP answers go to the socket itself: the coalescing layer reports a
  // write done once buffered, and the close after it would cut the body short.
  Socket& httpStream() { return socket(); }

  // Plain HTTP beside the WebSocket endpoint. The query holds only paging;
  // the player key comes in a header and is neither logged nor echoed.
  void serveLeaderboard(const http::request<http::empty_body>& req, std::string_view query) {
    Leaderboard::Answer answer;
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      answer = {405, R"({"error":"only GET"})"};
    } else {
      const auto key = req[kPlayerKeyHeader];
      std::lock_guard lock(srv_.leaderboardMutex);
      answer = srv_.leaderboard->get(query, std::string_view(key.data(), key.size()));
    }
    // Debug only: a flood of refused requests must not flood the log too.
    if (answer.status != 200) log::debug(name_, ": leaderboard request answered ", answer.status);
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), 11);
    res->set(http::field::content_type, "application/json");
    res->set(http::field::cache_control, "no-store");
    if (answer.status == 405) res->set(http::field::allow, "GET");
    if (answer.status == 503) res->set(http::field::retry_after, "1");
    if (req.method() != http::verb::head) res->body() = std::move(answer.body);
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(httpStream(), *res, [self = shared_from_this(), res](error_code, size_t) {
      self->forceClose();
      self->finish();
    });
  }

  void reject(http::status status) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, "text/plain");
    res->body() = status == http::status::ok          ? "ok\n"
                  : status == http::status::not_found ? "not found\n"
                                                      : "WebSocket only\n";
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(httpStream(), *res, [self = shared_from_this(), res](error_code, size_t) {
      self->forceCloseNow();
      self->finish();
    });
  }

  // A page or file of the browser build; one request per connection.
  void serveFile(const http::request<http::empty_body>& req) {
    const std::string_view target(req.target().data(), req.target().size());
    const bool head = req.method() == http::verb::head;
    std::optional<WebFile> file;
    if (req.method() == http::verb::get || head) file = resolveWebFile(srv_.config.webRoot, target);
    http::file_body::value_type body;
    error_code ec;
    if (file) body.open(file->path.c_str(), beast::file_mode::scan, ec);
    if (!file || ec) {
      log::debug(name_, ": no web file for ", log::quoted(target, 48));
      return reject(http::status::not_found);
    }
    // The whole transfer: the data file takes a while on a slow phone link.
    armDeadline(std::chrono::minutes(5));
    auto done = [self = shared_from_this()](error_code, size_t) {
      self->forceClose();
      self->finish();
    };
    // HEAD: the same header, no body (a file body's writer wants an open file).
    if (head) {
      auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
      res->set(http::field::content_type, file->contentType);
      res->set(http::field::cache_control, "no-cache");
      res->set(http::field::content_length, std::to_string(body.size()));
      res->keep_alive(false);
      http::async_write(httpStream(), *res, [res, done](error_code e, size_t n) { done(e, n); });
      return;
    }
    auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, req.version());
    res->set(http::field::content_type, file->contentType);
    res->set(http::field::cache_control, "no-cache");
    res->keep_alive(false);
    res->body() = std::move(body);
    res->prepare_payload();
    http::async_write(httpStream(), *res, [res, done](error_code e, size_t n) { done(e, n); });
  }

  void onAccepted(error_code ec) {
    if (ec) {
      log::debug(name_, ": WebSocket handshake failed (", ec.message(), ")");
      return finish();
    }
    open_ = true;
    request_ = {};
    startLiveness();
    if (kind_ == Kind::Lobby) {
      clientId_ = randomId(kClientIdLength);
      log::info(name_, ": lobby open");
      sendFrame(proto::encodeFrame(proto::UserIdFrame{clientId_}));
    } else {
      room_ = srv_.lobby.find(roomId_);
      if (!room_) {
        refuseRoom("no such room");
      } else {
        // The room seats us on its thread (ours, unless the room was not
        // there when the request came) and answers on ours.
        room_->run([self = shared_from_this(), clientId = roomClientId_](Room& r) {
          auto session = r.attach(clientId, self);
          self->onThread([self, session = std::move(session)] { self->onAttached(session); });
        });
      }
    }
    readNext();
  }

  void onAttached(const std::optional<std::string>& session) {
    if (finished_) return;
    if (!session) return refuseRoom("no seat reserved for this client");
    sessionId_ = *session;
  }

  void refuseRoom(const char* why) {
    log::warn(name_, ": room connection to ", roomId_, " refused: ", why);
    room_.reset();
    queueFrame(proto::encodeFrame(proto::RoomErrorFrame{"join_request_fail"}));
    closeNow(websocket::close_code::policy_error);
  }

  // Our own pings: a peer behind a dead link (nothing comes back, not even a
  // reset) is found within the silence time, and one that answers no ping
  // within the idle time is dropped. Pings go out at the ping interval (half
  // the idle time when that is off); the timer is set again only when it fires.
  void startLiveness() {
    const auto& c = srv_.config;
    using std::chrono::milliseconds;
    pingEvery_ = c.pingInterval.count() > 0   ? c.pingInterval
                 : c.idleTimeout.count() > 0 ? std::chrono::duration_cast<milliseconds>(c.idleTimeout) / 2
                                             : milliseconds(0);
    silenceLimit_ = milliseconds(0);
    for (milliseconds limit : {c.silenceTimeout, std::chrono::duration_cast<milliseconds>(c.idleTimeout)}) {
      if (limit.count() > 0 && (silenceLimit_.count() == 0 || limit < silenceLimit_)) silenceLimit_ = limit;
    }
    if (pingEvery_.count() <= 0 && silenceLimit_.count() <= 0) return;
    lastHeard_ = Clock::now();
    nextPing_ = lastHeard_ + pingEvery_;
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { lastHeard_ = Clock::now(); });
    armLiveness();
  }

  void armLiveness() {
    auto at = Clock::time_point::max();
    if (pingEvery_.count() > 0) at = std::min(at, nextPing_);
    if (silenceLimit_.count() > 0) at = std::min(at, lastHeard_ + silenceLimit_);
    liveness_.expires_at(at);
    liveness_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->onLiveness();
    });
  }

  void onLiveness() {
    if (finished_) return;
    const auto now = Clock::now();
    if (silenceLimit_.count() > 0 && now - lastHeard_ >= silenceLimit_) {
      log::info(name_, ": nothing heard for ", silenceLimit_.count(), " ms; closed");
      forceCloseNow();
      return;
    }
    if (pingEvery_.count() > 0 && now >= nextPing_) {
      nextPing_ = now + pingEvery_;
      if (!pinging_ && !closing_) {
        pinging_ = true;
        ws_.async_ping({}, [self = shared_from_this()](error_code) { self->pinging_ = false; });
      }
    }
    armLiveness();
  }

  void readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, size_t n) { self->onRead(ec, n); });
  }

  void onRead(error_code ec, size_t) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        log::warn(name_, ": frame over ", srv_.config.maxFrameBytes, " bytes; closed");
      } else if (ec != websocket::error::closed && ec != asio::error::operation_aborted) {
        log::debug(name_, ": read ended (", ec.message(), ")");
      }
      return finish();
    }
    lastHeard_ = Clock::now();
    // A flat buffer: the message is read where it lies, and consumed after.
    const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!closing_) {
      if (!ws_.got_binary()) {
        badFrame("text frame", "binary frames only");
      } else if (kind_ == Kind::Lobby) {
        onLobbyMessage(bytes);
      } else if (room_) {
        onRoomMessage(bytes);
      }
    }
    buffer_.consume(buffer_.size());
    if (!finished_) readNext();
  }

  void onLobbyMessage(std::string_view bytes) {
    auto decoded = proto::decodeLobbyToServer(bytes);
    if (!decoded) return badFrame(decoded.error, "malformed frame");
    std::visit(
        [&](auto& frame) {
          using T = std::decay_t<decltype(frame)>;
          if constexpr (std::is_same_v<T, proto::JoinRequestFrame>) {
            onJoin(frame);
          } else if constexpr (std::is_same_v<T, proto::RoomListRequestFrame>) {
            if (!rate_.allow(srv_.config.lobbyRequestsPerWindow, srv_.config.rateWindow)) {
              if (rate_.firstWarning()) log::warn(name_, ": too many lobby requests; some dropped");
              sendFrame(badRequestFrame("rate_limited"));
              return;
            }
            sendFrame(srv_.lobby.listFrame(frame.requestId, frame.roomName, srv_.config.maxListedRooms));
          } else {
            badFrame("unknown lobby code " + std::to_string(frame.code), "unknown code");
          }
        },
        *decoded.frame);
  }

  void onJoin(const proto::JoinRequestFrame& frame) {
    uint64_t requestId = 0;
    if (const proto::Value* r = frame.options.find("requestId")) {
      if (auto i = r->asInt(); i && *i >= 0) requestId = static_cast<uint64_t>(*i);
    }
    if (!rate_.allow(srv_.config.lobbyRequestsPerWindow, srv_.config.rateWindow)) {
      if (rate_.firstWarning()) log::warn(name_, ": too many lobby requests; some refused");
      Lobby::JoinOutcome outcome;
      outcome.reason = "too many requests";
      return onJoinAnswer(frame.roomNameOrId, requestId, outcome);
    }
    // The answer may come from a room's thread or another node, later; the
    // lobby connection may be gone by then.
    std::weak_ptr<Connection> weak = shared_from_this();
    srv_.lobby.join(clientId_, frame, address_, [weak, name = frame.roomNameOrId, requestId](Lobby::JoinOutcome outcome) {
      auto self = weak.lock();
      if (!self) return;
      self->onThread([self, name, requestId, outcome = std::move(outcome)] {
        self->onJoinAnswer(name, requestId, outcome);
      });
    });
  }

  void onJoinAnswer(const std::string& roomNameOrId, uint64_t requestId, const Lobby::JoinOutcome& outcome) {
    if (outcome.ok) {
      queueFrame(proto::encodeFrame(proto::JoinAcceptFrame{outcome.roomId, requestId}));
    } else {
      // The room name is outside text; the options (which may hold a password) are never logged.
      log::warn(name_, ": join ", log::quoted(roomNameOrId, 40), " refused: ", outcome.reason);
      // The refusal's code rides in the element other clients ignore; the message stays the same.
      queueFrame(proto::encodeFrame(proto::LobbyJoinErrorFrame{"join_request_fail", outcome.code}));
    }
  }

  void onRoomMessage(std::string_view bytes) {
    if (!rate_.allow(srv_.config.roomMessagesPerWindow, srv_.config.rateWindow)) {
      if (rate_.firstWarning()) log::warn(name_, ": too many room messages; some dropped");
      return;
    }
    auto decoded = proto::decodeRoomToServer(bytes);
    if (!decoded) return badFrame(decoded.error, "malformed frame");
    if (auto* data = std::get_if<proto::RoomDataSendFrame>(&*decoded.frame)) {
      if (data->roomId != roomId_) return badFrame("room data for another room", "wrong room");
      if (!data->data.isMap()) return badFrame("room data that is not a map", "data is not a map");
      room_->run([self = shared_from_this(), data = std::move(data->data)](Room& r) { r.onData(self.get(), data); });
    } else {
      const auto& other = std::get<proto::OtherFrame>(*decoded.frame);
      badFrame("unknown room code " + std::to_string(other.code), "unknown code");
    }
  }

  void badFrame(std::string_view why, std::string_view answer) {
    ++badFrames_;
    log::warn(name_, ": bad frame (", why, ")");
    if (badFrames_ > srv_.config.maxBadFrames) {
      log::warn(name_, ": too many bad frames; closed");
      closeWith(websocket::close_code::policy_error);
      return;
    }
    sendFrame(badRequestFrame(answer));
  }

  void doClose() {
    if (closeStarted_) return;
    closeStarted_ = true;
    ws_.async_close(closeCode_, [self = shared_from_this()](error_code) { self->forceCloseNow(); });
  }

  // `destroying`: from the destructor, which may run inside the room's own
  // work (its last reference let go there), so the leave is posted, never run nested.
  void finish(bool destroying = false) {
    if (finished_) return;
    finished_ = true;
    liveness_.cancel();
    deadline_.cancel();
    // After any attach (both on the room's thread, in order), so the room always
    // sees both; it only compares the pointer.
    if (auto room = std::move(room_)) {
      const Peer* peer = this;
      if (destroying) {
        asio::post(room->context(), [room, peer] { room->run([peer](Room& r) { r.detach(peer); }); });
      } else {
        room->run([peer](Room& r) { r.detach(peer); });
      }
    }
    if (kind_ == Kind::Lobby && open_) log::info(name_, ": lobby closed");
    srv_.connectionGone(this);
  }

  enum class Kind { None, Lobby, Room };

  Server::Impl& srv_;
  Executor ex_;  // the context's, whose one thread runs every handler of this connection
  websocket::stream<CoalescingStream> ws_;
  uint64_t number_;
  std::string name_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::request<http::empty_body> request_;  // until the upgrade is done
  Kind kind_ = Kind::None;
  std::string clientId_;
  std::string roomId_;
  std::string roomClientId_;
  std::string sessionId_;
  std::shared_ptr<Room> room_;
  bool open_ = false;
  bool closing_ = false;
  bool closeStarted_ = false;
  bool finished_ = false;
  websocket::close_code closeCode_ = websocket::close_code::normal;
  RateWindow rate_;
  unsigned badFrames_ = 0;
  Timer deadline_;
  Timer liveness_;
  std::string address_;  // the peer's, for the per-address limits
  Clock::time_point lastHeard_;
  Clock::time_point nextPing_;
  std::chrono::milliseconds pingEvery_{0};
  std::chrono::milliseconds silenceLimit_{0};
  bool pinging_ = false;
};

Server::Impl::~Impl() {
  // Every connection must be gone before the lobby and the I/O contexts are:
  // close them all and let their handlers run to the end.
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  stopTimer.cancel();
  acceptRetry.cancel();
  clusterTick.cancel();
  if (cluster) cluster->stop();
  lobby.shutdown();
  forceCloseAll();
  {
    std::lock_guard lock(liveMutex);
    keepRunning.clear();
  }
  // No thread runs the contexts any more: this one takes turns on all of
  // them, as their handlers post to each other, until nothing is left to run.
  const auto until = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    size_t ran = 0;
    for (auto& ctx : contexts) {
      ctx->restart();
      ran += ctx->poll();
    }
    if (ran > 0) continue;
    bool empty = false;
    {
      std::lock_guard lock(liveMutex);
      empty = live.empty();
    }
    if (empty || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Server::Impl::accept() {
  // Connections are spread over the contexts in turn; a room connection moves
  // to its room's once its request names the room.
  acceptor.async_accept(nextContext(), [this](error_code ec, Socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || stopping || !acceptor.is_open()) return;
      // Out of descriptors, most likely: wait a little instead of spinning.
      log::warn("accept failed: ", ec.message());
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    admit(std::move(socket));
    // Take every other connection already waiting in one go: under a storm of
    // starts one accept per turn of the queue would leave the backlog to overflow.
    error_code more;
    acceptor.non_blocking(true, more);
    for (int i = 0; i < 512 && !more && !stopping; ++i) {
      Socket next(nextContext());
      acceptor.accept(next, more);
      if (!more) admit(std::move(next));
    }
    accept();
  });
}

void Server::Impl::admit(Socket socket) {
  error_code addressError;
  const auto remote = socket.remote_endpoint(addressError);
  std::string address = addressError ? std::string("?") : remote.address().to_string();
  std::unique_lock lock(liveMutex);
  if (live.size() >= config.maxConnections) {
    log::warn("connection limit (", config.maxConnections, ") reached; a new connection was closed");
    error_code ignored;
    socket.close(ignored);
  } else if (perAddress[address] >= config.maxConnectionsPerAddress) {
    // One address must not take every slot (half-open sockets included).
    log::warn("connection limit per address (", config.maxConnectionsPerAddress, ") reached for ", address,
              "; a new connection was closed");
    error_code ignored;
    socket.close(ignored);
  } else {
    // Reports are small frames; do not let Nagle hold them back.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ++perAddress[address];
    auto c = std::make_shared<Connection>(*this, std::move(socket), ++nextConnection, std::move(address));
    live.emplace(c.get(), c);
    lock.unlock();
    c->start();
  }
}

void Server::Impl::beginStop() {
  if (stopping) return;
  stopping = true;
  log::info("stopping");
  error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  acceptRetry.cancel();
  clusterTick.cancel();
  lobby.shutdown();
  // Leaving the cluster at once takes this node's rooms out of every list.
  if (cluster) cluster->stop();
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(liveMutex);
    for (auto& [ptr, weak] : live)
      if (auto c = weak.lock()) all.push_back(std::move(c));
    if (live.empty()) releaseContextsLocked();
  }
  for (auto& c : all) c->closeWith(websocket::close_code::going_away);
  if (all.empty()) return;
  // Peers get a second to answer the close; then the sockets are simply closed.
  stopTimer.expires_after(std::chrono::seconds(1));
  stopTimer.async_wait([this](error_code ec) {
    if (!ec) forceCloseAll();
  });
}

void Server::Impl::forceCloseAll() {
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(liveMutex);
    for (auto& [ptr, weak] : live)
      if (auto c = weak.lock()) all.push_back(std::move(c));
  }
  for (auto& c : all) c->forceClose();
}

void Server::Impl::connectionGone(Connection* c) {
  bool last = false;
  {
    std::lock_guard lock(liveMutex);
    if (live.erase(c) != 0) {
      auto it = perAddress.find(c->address());
      if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    }
    last = live.empty();
    if (stopping && last) releaseContextsLocked();
  }
  if (stopping && last) asio::post(home, [this] { stopTimer.cancel(); });
}

void Server::Impl::replaced(Connection* old, const std::shared_ptr<Connection>& now) {
  std::lock_guard lock(liveMutex);
  // The address's count stays: it is the same peer.
  if (live.erase(old) != 0) live.emplace(now.get(), now);
}

void Server::Impl::releaseContextsLocked() {
  // Each context returns from run() once its last handler is done; what is
  // posted to one after that runs in the destructor.
  keepRunning.clear();
}

Server::Server(Config config) : impl_(std::make_shared<Impl>(std::move(config))) {}
Server::~Server() = default;

bool Server::listen() {
  auto& s = *impl_;
  error_code ec;
  tcp::resolver resolver(*s.contexts[0]);
  auto results = resolver.resolve(s.config.host, std::to_string(s.config.port), ec);
  if (ec || results.empty()) {
    log::error("cannot resolve ", log::quoted(s.config.host), ": ", ec.message());
    return false;
  }
  const tcp::endpoint endpoint = results.begin()->endpoint();
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::error("cannot listen on ", s.config.host, ":", s.config.port, ": ", ec.message());
    error_code ignored;
    s.acceptor.close(ignored);
    return false;
  }
  return true;
}

uint16_t Server::port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::catchSignals() {
  auto& s = *impl_;
  s.signals.add(SIGINT);
  s.signals.add(SIGTERM);
  s.signals.async_wait([&s](error_code ec, int sig) {
    if (ec) return;
    log::info("signal ", sig, " received");
    s.beginStop();
  });
}

void Server::Impl::startCluster() {
  if (!cluster) return;
  cluster->start([this](const std::string& roomId, const std::string& clientId, const proto::Value& options,
                        Cluster::Answer answer) {
    if (stopping) return answer(false, "the node is stopping");
    lobby.join(clientId, proto::JoinRequestFrame{roomId, options}, {},
               [answer = std::move(answer)](Lobby::JoinOutcome outcome) { answer(outcome.ok, outcome.reason); });
  });
  tickCluster();
}

// Rooms change what the list shows by themselves too (a seat freed, a player
// gone), so this node's rooms are sent again at every heartbeat.
void Server::Impl::tickCluster() {
  lobby.publishToCluster();
  clusterTick.expires_after(std::chrono::seconds(1));
  clusterTick.async_wait([this](error_code ec) {
    if (!ec && !stopping) tickCluster();
  });
}

void Server::run() {
  auto& s = *impl_;
  s.startCluster();
  asio::post(s.home, [&s] { s.accept(); });
  log::info("serving on ", s.threads, " I/O threads, the AI on ", s.aiPool.threads());
  std::vector<std::thread> more;
  for (size_t i = 1; i < s.contexts.size(); ++i) more.emplace_back([ctx = s.contexts[i].get()] { ctx->run(); });
  s.contexts[0]->run();
  for (auto& t : more) t.join();
}

void Server::stop() {
  asio::post(impl_->home, [impl = impl_] { impl->beginStop(); });
}

}  // namespace server
