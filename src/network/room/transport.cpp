/*
 * Runs WebSocket connections on one io_context thread and hands their events to the owner through
 * a locked queue. A session goes through name lookup, TCP connect, optional TLS and the upgrade,
 * then keeps a read pending and sends its outbox one frame at a time; its endings meet in finish,
 * which queues the Close event. Handles reach a session only by posting to the io_context, so
 * session state needs no lock. Pending handlers own the session, while handles and the core hold
 * weak references.
 */
#include "room/transport.hpp"

// Boost 1.74's Asio needs <utility> first under C++20 with g++ 12.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "room/url.hpp"

#include <cstdio>
#include <exception>

namespace room {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

// Shared by the main thread's handle and the network thread's session.
struct SocketShared {
  explicit SocketShared(size_t limit) : limit(limit) {}

  // Messages beyond the limit are refused (the caller drops the peer);
  // open, error and close reports always get in.
  bool push(SocketEvent e) {
    {
      std::lock_guard lock(mutex);
      if (e.kind == SocketEvent::Kind::Message) {
        if (messages >= limit) return false;
        ++messages;
      }
      events.push_back(std::move(e));
    }
    // Called after the lock is released, because a hook that polled this socket would otherwise
    // lock the mutex twice.
    if (notify) notify();
    return true;
  }
  // A peer dropped for flooding: what it sent is worthless, and its close
  // must not wait behind thousands of messages.
  void dropMessages() {
    std::lock_guard lock(mutex);
    std::erase_if(events, [](const SocketEvent& e) { return e.kind == SocketEvent::Kind::Message; });
    messages = 0;
  }
  std::optional<SocketEvent> pop() {
    std::lock_guard lock(mutex);
    if (events.empty()) return std::nullopt;
    SocketEvent e = std::move(events.front());
    events.pop_front();
    if (e.kind == SocketEvent::Kind::Message) --messages;
    return e;
  }

  const size_t limit;
  std::function<void()> notify;  // TransportOptions::onEvent
  std::mutex mutex;
  std::deque<SocketEvent> events;
  // Number of Message events in the queue, guarded by mutex; push, pop and dropMessages must keep
  // the two in step.
  size_t messages = 0;
  // Changes before the matching event is queued, so the owner can read Closed here while the Close
  // event is still on its way.
  std::atomic<Socket::Status> status{Socket::Status::Connecting};
  std::atomic<bool> opened{false};
};

class SessionBase : public std::enable_shared_from_this<SessionBase> {
 public:
  virtual ~SessionBase() = default;
  virtual void start() = 0;
  virtual void write(std::string bytes) = 0;
  virtual void close() = 0;     // the owner asked for a normal closure
  virtual void shutdown() = 0;  // the transport is going away
};

struct TransportCore {
  explicit TransportCore(TransportOptions o) : options(std::move(o)) {}
  TransportOptions options;
  net::io_context ioc{1};
  ssl::context tls{ssl::context::tls_client};
  // Keeps run() from returning while no connection has work pending; ~Transport resets it to let
  // the loop end.
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  std::vector<std::weak_ptr<SessionBase>> sessions;  // network thread only
  std::thread thread;
  // Set when the thread's run ends, so shutdown can bound its wait.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
};

namespace {

// How long a closing handshake may take before the socket is simply dropped.
constexpr std::chrono::milliseconds kCloseGrace{1000};

// One connection, over TLS or plain TCP. closeRequested_ means the owner wants to close, closing_
// that the closing handshake has begun, and finished_ that the end has been dealt with and later
// calls must change nothing.
template <bool Tls>
class Session final : public SessionBase {
  using Lower = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  Session(TransportCore& core, std::shared_ptr<SocketShared> shared, Url url)
      : core_(core),
        shared_(std::move(shared)),
        url_(std::move(url)),
        resolver_(core.ioc),
        ws_(makeStream(core)),
        deadline_(core.ioc),
        liveness_(core.ioc) {}

  void start() override {
    armDeadline(core_.options.connectTimeout);
    resolver_.async_resolve(url_.host, url_.port,
                            [self = self()](error_code ec, tcp::resolver::results_type results) {
                              self->onResolve(ec, std::move(results));
                            });
  }

  void write(std::string bytes) override {
    if (finished_ || closeRequested_) return;
    outbox_.push_back(std::move(bytes));
    // With a frame in flight, its completion handler picks up the outbox; starting here as well
    // would overlap two writes on the stream.
    if (phase_ == Phase::Open && !writing_ && !pinging_) doWrite();
  }

  void close() override {
    if (finished_ || closeRequested_) return;
    closeRequested_ = true;
    if (phase_ != Phase::Open) {
      // Still connecting: abandon the attempt; the failing step reports the close.
      aborted_ = true;
      hardClose();
      return;
    }
    // With a write or ping in flight, its handler calls startClose once the outbox is empty, so
    // messages queued before the close still go out.
    if (!writing_ && !pinging_) startClose();
  }

  void shutdown() override {
    if (finished_) return;
    close();
    // Even a peer that stops reading must not hold the shutdown up.
    armDeadline(kCloseGrace);
  }

 private:
  enum class Phase { Connecting, Open };

  static websocket::stream<Lower> makeStream(TransportCore& core) {
    if constexpr (Tls)
      return websocket::stream<Lower>(core.ioc, core.tls);
    else
      return websocket::stream<Lower>(core.ioc);
  }

  // Asynchronous handlers capture this pointer and so keep the session alive until they have run.
  // It needs an owning shared_ptr, which the constructor does not have yet; hence the separate
  // start().
  std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }

  void armDeadline(std::chrono::milliseconds d) {
    // A new expiry cancels the earlier wait, whose handler then gets an error and returns, so one
    // timer serves connecting, closing and shutdown in turn.
    deadline_.expires_after(d);
    deadline_.async_wait([self = self()](error_code ec) {
      if (ec || self->finished_) return;  // cancelled or re-armed
      self->timedOut_ = true;
      self->hardClose();
    });
  }

  // Queues no event itself: the pending operation completes with an error, and its handler reports
  // the end.
  void hardClose() {
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void onResolve(error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail("name lookup failed", ec);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = self()](error_code ec, const tcp::endpoint&) { self->onConnect(ec); });
  }

  void onConnect(error_code ec) {
    if (ec) return fail("connect failed", ec);
    if constexpr (Tls) {
      auto& stream = ws_.next_layer();
      // SNI carries host names only, never address literals.
      error_code addrEc;
      net::ip::make_address(url_.host, addrEc);
      if (addrEc && !SSL_set_tlsext_host_name(stream.native_handle(), url_.host.c_str()))
        return fail("TLS setup failed", error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()));
      // Both settings must be in place before the handshake. verify_peer checks the certificate
      // chain and the callback checks that the certificate names this host; the chain alone would
      // accept a valid certificate issued for another host.
      stream.set_verify_mode(ssl::verify_peer);
      stream.set_verify_callback(ssl::host_name_verification(url_.host));
      stream.async_handshake(ssl::stream_base::client, [self = self()](error_code ec) {
        if (ec) return self->fail("TLS handshake failed", ec);
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    websocket::stream_base::timeout opt;
    opt.handshake_timeout = websocket::stream_base::none();  // the connect deadline covers it
    opt.idle_timeout = websocket::stream_base::none();       // our own pings find dead peers
    opt.keep_alive_pings = false;
    ws_.set_option(opt);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "gomoku"); }));
    ws_.read_message_max(core_.options.maxMessageSize);
    ws_.binary(true);
    ws_.async_handshake(response_, url_.hostHeader(), url_.target,
                        [self = self()](error_code ec) { self->onUpgrade(ec); });
  }

  void onUpgrade(error_code ec) {
    if (ec) {
      if (ec == websocket::error::upgrade_declined)
        return fail("upgrade refused with HTTP " + std::to_string(response_.result_int()), ec);
      return fail("upgrade failed", ec);
    }
    phase_ = Phase::Open;
    // The connect deadline ends here; left armed, it would later close the open socket.
    deadline_.cancel();
    shared_->opened = true;
    shared_->status = Socket::Status::Open;
    shared_->push({SocketEvent::Kind::Open, {}, 0});
    startLiveness();
    read();
    // Messages queued while connecting go first. A close request can be waiting too, if the
    // upgrade had already completed when close() ran; it is carried out once the outbox is empty.
    if (!outbox_.empty())
      doWrite();
    else if (closeRequested_)
      startClose();
  }

  // Pings on a timer of our own, apart from the stream's idle timeout: a peer
  // behind a dead link (nothing comes back, not even a reset) is found within
  // the silence time, and a live but quiet one sees our pings.
  void startLiveness() {
    const auto& o = core_.options;
    if (o.pingInterval.count() <= 0 && o.silenceTimeout.count() <= 0) return;
    lastHeard_ = Clock::now();
    nextPing_ = lastHeard_ + o.pingInterval;
    // Control frames are handled inside the pending read, so a pong refreshes lastHeard_ without
    // reaching onRead. Capturing this is enough, because the callback lives in ws_, a member of
    // the session.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { lastHeard_ = Clock::now(); });
    armLiveness();
  }

  void armLiveness() {
    const auto& o = core_.options;
    // Wakes at the earlier of the next ping and the silence limit. With 3000 and 10000 ms and a
    // peer silent from the start, that is at about 3, 6, 9 and 10 s, and the last one drops it.
    // Traffic does not re-arm the timer; onLiveness compares with the newer lastHeard_ and arms it
    // again.
    auto at = Clock::time_point::max();
    if (o.pingInterval.count() > 0) at = std::min(at, nextPing_);
    if (o.silenceTimeout.count() > 0) at = std::min(at, lastHeard_ + o.silenceTimeout);
    liveness_.expires_at(at);
    liveness_.async_wait([self = self()](error_code ec) {
      if (!ec) self->onLiveness();
    });
  }

  void onLiveness() {
    if (finished_ || closing_) return;
    const auto& o = core_.options;
    const auto now = Clock::now();
    if (o.silenceTimeout.count() > 0 && now - lastHeard_ >= o.silenceTimeout) {
      return fail("connection lost: no answer for " + std::to_string(o.silenceTimeout.count()) + " ms", {});
    }
    if (o.pingInterval.count() > 0 && now >= nextPing_) {
      // Moved on even when the ping is skipped; otherwise nextPing_ would stay in the past and the
      // timer would fire again at once, over and over.
      nextPing_ = now + o.pingInterval;
      // One frame in flight at a time: a ping while a message is being
      // written waits for the next turn (the message shows we live anyway).
      if (!pinging_ && !writing_ && !closeRequested_) {
        pinging_ = true;
        ws_.async_ping({}, [self = self()](error_code ec) {
          self->pinging_ = false;
          if (ec || self->finished_) return;
          // write() and close() hold back while pinging_ is set, so this handler must start what
          // they left waiting.
          if (!self->outbox_.empty())
            self->doWrite();
          else if (self->closeRequested_)
            self->startClose();
        });
      }
    }
    armLiveness();
  }

  void read() {
    ws_.async_read(buffer_, [self = self()](error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(error_code ec) {
    if (ec) {
      if (ec == websocket::error::closed || closing_) return finishClosed();
      return fail("connection lost", ec);
    }
    lastHeard_ = Clock::now();
    std::string bytes = beast::buffers_to_string(buffer_.data());
    // async_read appends to the buffer, so without this the next message would begin with the
    // previous one's bytes.
    buffer_.consume(buffer_.size());
    if (!shared_->push({SocketEvent::Kind::Message, std::move(bytes), 0})) {
      shared_->dropMessages();
      return fail("receive queue full", {});
    }
    read();
  }

  void doWrite() {
    writing_ = true;
    // The buffer only refers to the front string. write() may append meanwhile, because push_back
    // on a deque leaves references to its elements valid.
    ws_.async_write(net::buffer(outbox_.front()), [self = self()](error_code ec, size_t) {
      self->writing_ = false;
      if (ec) {
        if (self->closing_) return;
        return self->fail("send failed", ec);
      }
      self->outbox_.pop_front();
      if (self->finished_) return;
      if (!self->outbox_.empty())
        self->doWrite();
      else if (self->closeRequested_)
        self->startClose();
    });
  }

  void startClose() {
    if (closing_ || finished_) return;
    closing_ = true;
    liveness_.cancel();
    armDeadline(kCloseGrace);
    ws_.async_close(websocket::close_code::normal, [self = self()](error_code) {
      // The read loop sees the end of the stream too; whichever comes first reports it.
      self->finishClosed();
    });
  }

  void finishClosed() {
    auto reason = ws_.reason();
    // No close code from the peer reads as 1006. If we began the closure, that becomes 1000, so a
    // peer that just drops the line then still counts as a normal end.
    int code = reason.code != websocket::close_code::none ? int(reason.code) : 1006;
    if (closing_ && code == 1006) code = int(websocket::close_code::normal);
    finish(code, std::string(reason.reason.data(), reason.reason.size()));
  }

  // Queues the Error before the Close with 1006. An abandoned attempt or a closure already under
  // way gets only the Close. After an expired deadline the text reads, for example, "connect
  // failed: timed out".
  void fail(const std::string& what, error_code ec) {
    if (finished_) return;
    if (!aborted_ && !closing_) {
      std::string text = timedOut_ ? what + ": timed out" : (ec ? what + ": " + ec.message() : what);
      shared_->push({SocketEvent::Kind::Error, std::move(text), 0});
    }
    finish(1006, {});
  }

  // Several handlers can report the same end, such as the read and the closing handshake, so only
  // the first call counts. finished_ is set before hardClose, so failures that it causes stop at
  // this check.
  void finish(int code, std::string reason) {
    if (finished_) return;
    finished_ = true;
    deadline_.cancel();
    liveness_.cancel();
    outbox_.clear();
    hardClose();
    shared_->status = Socket::Status::Closed;
    shared_->push({SocketEvent::Kind::Close, std::move(reason), code});
  }

  TransportCore& core_;
  std::shared_ptr<SocketShared> shared_;
  Url url_;
  tcp::resolver resolver_;
  websocket::stream<Lower> ws_;
  net::steady_timer deadline_;
  net::steady_timer liveness_;
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastHeard_;
  Clock::time_point nextPing_;
  bool pinging_ = false;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  Phase phase_ = Phase::Connecting;
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closing_ = false;
  bool aborted_ = false;
  bool timedOut_ = false;
  bool finished_ = false;
};

}  // namespace

// ---- Socket

Socket::~Socket() { close(); }

Socket::Status Socket::status() const { return shared_->status; }

bool Socket::everOpened() const { return shared_->opened; }

void Socket::send(std::string bytes) {
  // Only saves a pointless post; the session itself decides on the network thread. Posts run in
  // order there, so this one comes after the post from open() that starts the session.
  if (shared_->status == Status::Closed) return;
  auto core = core_.lock();
  if (!core) return;
  net::post(core->ioc, [w = session_, b = std::move(bytes)]() mutable {
    if (auto s = w.lock()) s->write(std::move(b));
  });
}

void Socket::close() {
  if (shared_->status == Status::Closed) return;
  auto core = core_.lock();
  if (!core) return;
  net::post(core->ioc, [w = session_] {
    if (auto s = w.lock()) s->close();
  });
}

std::optional<SocketEvent> Socket::poll() { return shared_->pop(); }

// ---- Transport

Transport::Transport(TransportOptions options) : core_(std::make_shared<TransportCore>(std::move(options))) {
  error_code ec;
  core_->tls.set_default_verify_paths(ec);
  core_->tls.set_verify_mode(ssl::verify_peer, ec);
  SSL_CTX_set_min_proto_version(core_->tls.native_handle(), TLS1_2_VERSION);
  if (!core_->options.extraTrustedRootsPem.empty())
    core_->tls.add_certificate_authority(net::buffer(core_->options.extraTrustedRootsPem), ec);
  core_->thread = std::thread([core = core_.get()] {
    // An exception leaves run() from inside one handler; calling it again without a restart is
    // allowed and carries on with the remaining ones. A normal return means the loop has no work
    // left or was stopped.
    for (;;) {
      try {
        core->ioc.run();
        return;
      } catch (const std::exception& ex) {
        // A handler never throws by design; say so and keep serving the other sockets.
        std::fprintf(stderr, "network: a socket handler failed (%s); the other connections go on\n", ex.what());
      } catch (...) {
        std::fprintf(stderr, "network: a socket handler failed; the other connections go on\n");
      }
    }
  });
}

Transport::~Transport() {
  // Posted while the work guard still holds the loop: were the guard reset first, an idle run()
  // could return and the sessions would not be told to close.
  net::post(core_->ioc, [core = core_.get()] {
    for (auto& w : core->sessions)
      if (auto s = w.lock()) s->shutdown();
    core->sessions.clear();
  });
  core_->work.reset();
  // Closing handshakes get a moment; whatever still holds the loop after that
  // (a peer that never lets go) is dropped rather than holding up the program.
  {
    std::unique_lock lock(core_->doneMutex);
    if (!core_->doneChanged.wait_for(lock, kCloseGrace * 2, [&] { return core_->done; })) core_->ioc.stop();
  }
  if (core_->thread.joinable()) core_->thread.join();
}

const TransportOptions& Transport::options() const { return core_->options; }

std::shared_ptr<Socket> Transport::open(const std::string& url) {
  std::shared_ptr<Socket> socket(new Socket);
  socket->url_ = url;
  socket->shared_ = std::make_shared<SocketShared>(core_->options.maxQueuedEvents);
  socket->shared_->notify = core_->options.onEvent;
  socket->core_ = core_;
  auto parsed = parseUrl(url);
  if (!parsed) {
    socket->shared_->status = Socket::Status::Closed;
    socket->shared_->push({SocketEvent::Kind::Error, "malformed server address", 0});
    socket->shared_->push({SocketEvent::Kind::Close, {}, 1006});
    return socket;
  }
  std::shared_ptr<SessionBase> session;
  if (parsed->secure())
    session = std::make_shared<Session<true>>(*core_, socket->shared_, std::move(*parsed));
  else
    session = std::make_shared<Session<false>>(*core_, socket->shared_, std::move(*parsed));
  socket->session_ = session;
  // The lambda owns the session until start() has pending operations to own it; the list keeps
  // only a weak pointer. Expired entries are removed here, so past connections do not pile up.
  net::post(core_->ioc, [core = core_.get(), session] {
    std::erase_if(core->sessions, [](const auto& w) { return w.expired(); });
    core->sessions.push_back(session);
    session->start();
  });
  return socket;
}

}  // namespace room
