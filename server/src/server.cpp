#include "server/server.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>

#include "protocol/frames.hpp"
#include "protocol/query.hpp"
#include "protocol/value.hpp"
#include "server/asio.hpp"
#include "server/cluster.hpp"
#include "server/lobby.hpp"
#include "server/log.hpp"
#include "server/text.hpp"
#include "server/web_files.hpp"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
constexpr size_t kClientIdLength = 20;
constexpr size_t kMaxRoomIdLength = 32;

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

}  // namespace

class Connection;

struct Server::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        io(1),
        aiPool(2),
        lobby(RoomEnv{&io, &aiPool, &config, {}}),
        acceptor(io),
        signals(io),
        stopTimer(io),
        acceptRetry(io),
        clusterTick(io) {
    if (!config.redisUrl.empty()) {
      ClusterOptions o;
      o.redis = parseRedisUrl(config.redisUrl).value_or(RedisAddress{});
      o.nodeId = config.nodeId;
      o.advertise = config.advertise;
      o.askTimeout = config.clusterAskTimeout;
      cluster = std::make_unique<Cluster>(io, std::move(o));
      lobby.attachCluster(cluster.get());
    }
  }
  ~Impl();

  void startCluster();
  void tickCluster();

  void accept();
  void beginStop();
  void forceCloseAll();
  void connectionGone(Connection* c);

  Config config;
  asio::io_context io;
  asio::thread_pool aiPool;  // destroyed (joined) before io, so its answers always find io alive
  Lobby lobby;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer stopTimer;
  asio::steady_timer acceptRetry;
  asio::steady_timer clusterTick;
  std::unique_ptr<Cluster> cluster;  // destroyed before the I/O context it posts to
  std::unordered_map<Connection*, std::weak_ptr<Connection>> live;
  bool stopping = false;
  uint64_t nextConnection = 0;
};

class Connection : public std::enable_shared_from_this<Connection>, public Peer {
 public:
  Connection(Server::Impl& srv, tcp::socket socket, uint64_t number)
      : srv_(srv), ws_(std::move(socket)), name_("connection " + std::to_string(number)), liveness_(srv.io) {}

  ~Connection() override { finish(); }

  void start() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(srv_.config.handshakeTimeout);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, size_t) { self->onRequest(ec); });
  }

  void sendFrame(std::string bytes) override {
    if (finished_ || closing_ || !open_) return;
    queuedBytes_ += bytes.size();
    if (queuedBytes_ > srv_.config.maxQueuedBytes) {
      log::warn(name_, ": reader too slow, ", queuedBytes_, " bytes queued; dropping it");
      forceClose();
      return;
    }
    queue_.push_back(std::move(bytes));
    if (!writing_) doWrite();
  }

  void closeConnection() override { closeWith(websocket::close_code::normal); }

  void closeWith(websocket::close_code code) {
    if (finished_ || closing_) return;
    closing_ = true;
    closeCode_ = code;
    if (!open_) {
      forceClose();
      return;
    }
    if (!writing_) doClose();
  }

  void forceClose() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void onRequest(error_code ec) {
    if (ec) {
      log::debug(name_, ": no HTTP request (", ec.message(), ")");
      return finish();
    }
    auto& req = parser_->get();
    if (!websocket::is_upgrade(req)) {
      // The proxy in front of a cluster asks whether this node is serving.
      if (req.method() == http::verb::get && req.target() == "/healthz") return reject(http::status::ok);
      if (!srv_.config.webRoot.empty()) return serveFile(req);
      log::warn(name_, ": not a WebSocket upgrade; refused");
      return reject(http::status::bad_request);
    }
    std::string_view target(req.target().data(), req.target().size());
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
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
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = srv_.config.handshakeTimeout;
    t.idle_timeout = srv_.config.idleTimeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(srv_.config.maxFrameBytes);
    ws_.binary(true);
    ws_.async_accept(req, [self = shared_from_this()](error_code e) { self->onAccepted(e); });
  }

  void reject(http::status status) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, "text/plain");
    res->body() = status == http::status::ok          ? "ok\n"
                  : status == http::status::not_found ? "not found\n"
                                                      : "WebSocket only\n";
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](error_code, size_t) {
      self->forceClose();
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
    beast::get_lowest_layer(ws_).expires_after(std::chrono::minutes(5));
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
      http::async_write(ws_.next_layer(), *res, [res, done](error_code e, size_t n) { done(e, n); });
      return;
    }
    auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, req.version());
    res->set(http::field::content_type, file->contentType);
    res->set(http::field::cache_control, "no-cache");
    res->keep_alive(false);
    res->body() = std::move(body);
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, [res, done](error_code e, size_t n) { done(e, n); });
  }

  void onAccepted(error_code ec) {
    if (ec) {
      log::debug(name_, ": WebSocket handshake failed (", ec.message(), ")");
      return finish();
    }
    open_ = true;
    startLiveness();
    if (kind_ == Kind::Lobby) {
      clientId_ = randomId(kClientIdLength);
      log::info(name_, ": lobby open");
      sendFrame(proto::encodeFrame(proto::UserIdFrame{clientId_}));
    } else {
      room_ = srv_.lobby.find(roomId_);
      std::optional<std::string> session;
      if (room_) session = room_->attach(roomClientId_, shared_from_this());
      if (!session) {
        log::warn(name_, ": room connection to ", roomId_, " refused: ",
                  !room_ ? "no such room" : "no seat reserved for this client");
        room_.reset();
        sendFrame(proto::encodeFrame(proto::RoomErrorFrame{"join_request_fail"}));
        closeWith(websocket::close_code::policy_error);
      } else {
        sessionId_ = *session;
      }
    }
    readNext();
  }

  // Our own pings, apart from the stream's idle timeout: a peer behind a dead
  // link (nothing comes back, not even a reset) is found within the silence time.
  void startLiveness() {
    const auto& c = srv_.config;
    if (c.pingInterval.count() <= 0 && c.silenceTimeout.count() <= 0) return;
    lastHeard_ = Clock::now();
    nextPing_ = lastHeard_ + c.pingInterval;
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { lastHeard_ = Clock::now(); });
    armLiveness();
  }

  void armLiveness() {
    const auto& c = srv_.config;
    auto at = Clock::time_point::max();
    if (c.pingInterval.count() > 0) at = std::min(at, nextPing_);
    if (c.silenceTimeout.count() > 0) at = std::min(at, lastHeard_ + c.silenceTimeout);
    liveness_.expires_at(at);
    liveness_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->onLiveness();
    });
  }

  void onLiveness() {
    if (finished_) return;
    const auto& c = srv_.config;
    const auto now = Clock::now();
    if (c.silenceTimeout.count() > 0 && now - lastHeard_ >= c.silenceTimeout) {
      log::info(name_, ": nothing heard for ", c.silenceTimeout.count(), " ms; closed");
      forceClose();
      return;
    }
    if (c.pingInterval.count() > 0 && now >= nextPing_) {
      nextPing_ = now + c.pingInterval;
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
    std::string bytes = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!closing_) {
      if (!ws_.got_binary()) {
        badFrame("text frame", "binary frames only");
      } else if (kind_ == Kind::Lobby) {
        onLobbyMessage(bytes);
      } else if (room_) {
        onRoomMessage(bytes);
      }
    }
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
            sendFrame(proto::encodeFrame(
                proto::RoomListFrame{frame.requestId, srv_.lobby.list(frame.roomName, srv_.config.maxListedRooms)}));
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
      return answerJoin(outcome, frame.roomNameOrId, requestId);
    }
    std::weak_ptr<Connection> weak = shared_from_this();
    srv_.lobby.joinAsync(clientId_, frame,
                         [weak, name = frame.roomNameOrId, requestId](Lobby::JoinOutcome outcome) {
                           // The lobby connection may have gone while another node was asked.
                           if (auto self = weak.lock()) self->answerJoin(outcome, name, requestId);
                         });
  }

  void answerJoin(const Lobby::JoinOutcome& outcome, const std::string& roomNameOrId, uint64_t requestId) {
    if (outcome.ok) {
      sendFrame(proto::encodeFrame(proto::JoinAcceptFrame{outcome.roomId, requestId}));
    } else {
      // The room name is outside text; the options (which may hold a password) are never logged.
      log::warn(name_, ": join ", log::quoted(roomNameOrId, 40), " refused: ", outcome.reason);
      // The refusal's code rides in the element other clients ignore; the message stays the same.
      sendFrame(proto::encodeFrame(proto::LobbyJoinErrorFrame{"join_request_fail", outcome.code}));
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
      room_->onData(this, data->data);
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

  void doWrite() {
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](error_code ec, size_t) { self->onWrite(ec); });
  }

  void onWrite(error_code ec) {
    writing_ = false;
    queuedBytes_ -= queue_.front().size();
    queue_.pop_front();
    if (ec) {
      if (ec != asio::error::operation_aborted) log::debug(name_, ": write failed (", ec.message(), ")");
      queue_.clear();
      queuedBytes_ = 0;
      forceClose();
      return;
    }
    if (!queue_.empty()) return doWrite();
    if (closing_) doClose();
  }

  void doClose() {
    if (closeStarted_) return;
    closeStarted_ = true;
    ws_.async_close(closeCode_, [self = shared_from_this()](error_code) { self->forceClose(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    liveness_.cancel();
    if (room_ && !sessionId_.empty()) room_->detach(this);
    room_.reset();
    if (kind_ == Kind::Lobby && open_) log::info(name_, ": lobby closed");
    srv_.connectionGone(this);
  }

  enum class Kind { None, Lobby, Room };

  Server::Impl& srv_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string name_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  Kind kind_ = Kind::None;
  std::string clientId_;
  std::string roomId_;
  std::string roomClientId_;
  std::string sessionId_;
  std::shared_ptr<Room> room_;
  std::deque<std::string> queue_;
  size_t queuedBytes_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeStarted_ = false;
  bool finished_ = false;
  websocket::close_code closeCode_ = websocket::close_code::normal;
  RateWindow rate_;
  unsigned badFrames_ = 0;
  asio::steady_timer liveness_;
  Clock::time_point lastHeard_;
  Clock::time_point nextPing_;
  bool pinging_ = false;
};

Server::Impl::~Impl() {
  // Every connection must be gone before the lobby and the I/O context are:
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
  io.restart();
  io.run_for(std::chrono::seconds(2));
}

void Server::Impl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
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
    if (live.size() >= config.maxConnections) {
      log::warn("connection limit (", config.maxConnections, ") reached; a new connection was closed");
      error_code ignored;
      socket.close(ignored);
    } else {
      // Reports are small frames; do not let Nagle hold them back.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto c = std::make_shared<Connection>(*this, std::move(socket), ++nextConnection);
      live.emplace(c.get(), c);
      c->start();
    }
    accept();
  });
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
  for (auto& [ptr, weak] : live) {
    if (auto c = weak.lock()) c->closeWith(websocket::close_code::going_away);
  }
  if (live.empty()) return;
  // Peers get a second to answer the close; then the sockets are simply closed.
  stopTimer.expires_after(std::chrono::seconds(1));
  stopTimer.async_wait([this](error_code ec) {
    if (!ec) forceCloseAll();
  });
}

void Server::Impl::forceCloseAll() {
  std::vector<std::shared_ptr<Connection>> all;
  for (auto& [ptr, weak] : live)
    if (auto c = weak.lock()) all.push_back(std::move(c));
  for (auto& c : all) c->forceClose();
}

void Server::Impl::connectionGone(Connection* c) {
  live.erase(c);
  if (stopping && live.empty()) stopTimer.cancel();
}

Server::Server(Config config) : impl_(std::make_shared<Impl>(std::move(config))) {}
Server::~Server() = default;

bool Server::listen() {
  auto& s = *impl_;
  error_code ec;
  tcp::resolver resolver(s.io);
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
    auto outcome = lobby.join(clientId, proto::JoinRequestFrame{roomId, options});
    answer(outcome.ok, outcome.reason);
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
  s.accept();
  s.io.run();
}

void Server::stop() {
  asio::post(impl_->io, [impl = impl_] { impl->beginStop(); });
}

}  // namespace server
