// The WebSocket transport in the browser: the page's own WebSocket objects.
// Their events arrive on the main thread between frames; they are queued on
// the socket exactly as the desktop network thread queues them, so the code
// that polls sees the same sequence: Open, Messages, then Error (on failure)
// and one Close with the close code.
//
// What the browser does not let a page do: send pings (it answers the
// server's), see why a connection failed, or trust extra certificates; the
// idle time-out and extraTrustedRootsPem therefore have no effect here.
#include <emscripten/eventloop.h>
#include <emscripten/websocket.h>

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "room/transport.hpp"
#include "room/url.hpp"

namespace room {

struct SocketShared {
  explicit SocketShared(size_t limit) : limit(limit) {}

  bool push(SocketEvent e) {
    if (e.kind == SocketEvent::Kind::Message) {
      if (messages >= limit) return false;
      ++messages;
    }
    events.push_back(std::move(e));
    return true;
  }
  std::optional<SocketEvent> pop() {
    if (events.empty()) return std::nullopt;
    SocketEvent e = std::move(events.front());
    events.pop_front();
    if (e.kind == SocketEvent::Kind::Message) --messages;
    return e;
  }

  const size_t limit;
  std::deque<SocketEvent> events;
  size_t messages = 0;
  Socket::Status status = Socket::Status::Connecting;
  bool opened = false;
};

class SessionBase;

struct TransportCore {
  explicit TransportCore(TransportOptions o) : options(std::move(o)) {}
  TransportOptions options;
  // Sessions stay here until their socket has closed: the browser's callbacks
  // carry a raw pointer to them.
  std::map<SessionBase*, std::shared_ptr<SessionBase>> sessions;
};

class SessionBase {
 public:
  SessionBase(TransportCore& core, std::shared_ptr<SocketShared> shared, std::string url)
      : core_(core), shared_(std::move(shared)), url_(std::move(url)) {}
  ~SessionBase() { release(); }

  void start() {
    EmscriptenWebSocketCreateAttributes attrs;
    emscripten_websocket_init_create_attributes(&attrs);
    attrs.url = url_.c_str();
    attrs.protocols = nullptr;
    attrs.createOnMainThread = EM_TRUE;
    const EMSCRIPTEN_WEBSOCKET_T ws = emscripten_websocket_new(&attrs);
    if (ws <= 0) {
      fail("connect failed: the browser refused the address");
      return;
    }
    ws_ = ws;
    emscripten_websocket_set_onopen_callback(ws_, this, &SessionBase::onOpen);
    emscripten_websocket_set_onmessage_callback(ws_, this, &SessionBase::onMessage);
    emscripten_websocket_set_onerror_callback(ws_, this, &SessionBase::onError);
    emscripten_websocket_set_onclose_callback(ws_, this, &SessionBase::onClose);
    const auto ms = static_cast<double>(core_.options.connectTimeout.count());
    timer_ = emscripten_set_timeout(&SessionBase::onConnectTimeout, ms, this);
  }

  void write(std::string bytes) {
    if (finished_ || closeRequested_) return;
    if (!open_) {
      outbox_.push_back(std::move(bytes));
      return;
    }
    sendNow(bytes);
  }

  // Normal closure; the browser sends what was queued before the close frame.
  void close() {
    if (finished_ || closeRequested_) return;
    closeRequested_ = true;
    if (!open_) {
      // Abandoned while connecting: no error, just the close.
      outbox_.clear();
      finish(1006, {});
      return;
    }
    closing_ = true;
    emscripten_websocket_close(ws_, 1000, "");
  }

  // The transport is going away: nothing may call back into it afterwards.
  void shutdown() {
    if (finished_) return;
    if (open_ && !closing_) emscripten_websocket_close(ws_, 1000, "");
    finish(open_ ? 1000 : 1006, {});
  }

 private:
  static SessionBase* self(void* user) { return static_cast<SessionBase*>(user); }

  static EM_BOOL onOpen(int, const EmscriptenWebSocketOpenEvent*, void* user) {
    SessionBase* s = self(user);
    if (s->finished_) return EM_TRUE;
    s->clearTimer();
    s->open_ = true;
    s->shared_->opened = true;
    s->shared_->status = Socket::Status::Open;
    s->shared_->push({SocketEvent::Kind::Open, {}, 0});
    auto queued = std::exchange(s->outbox_, {});
    for (auto& bytes : queued) {
      if (s->finished_) break;
      s->sendNow(bytes);
    }
    return EM_TRUE;
  }

  static EM_BOOL onMessage(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
    SessionBase* s = self(user);
    if (s->finished_ || s->closing_) return EM_TRUE;
    // Text frames come with a terminating zero the server never sent.
    uint32_t n = e->numBytes;
    if (e->isText && n > 0) --n;
    if (n > s->core_.options.maxMessageSize) {
      s->drop("connection lost: message too big", 1009);
      return EM_TRUE;
    }
    std::string bytes(reinterpret_cast<const char*>(e->data), n);
    if (!s->shared_->push({SocketEvent::Kind::Message, std::move(bytes), 0}))
      s->drop("receive queue full", 1008);
    return EM_TRUE;
  }

  static EM_BOOL onError(int, const EmscriptenWebSocketErrorEvent*, void* user) {
    SessionBase* s = self(user);
    if (s->finished_ || s->closing_ || s->errorReported_) return EM_TRUE;
    // The browser keeps the cause to itself; the close that follows has the code.
    s->errorReported_ = true;
    s->shared_->push({SocketEvent::Kind::Error, s->open_ ? "connection lost" : "connect failed", 0});
    return EM_TRUE;
  }

  static EM_BOOL onClose(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
    SessionBase* s = self(user);
    if (s->finished_) return EM_TRUE;
    int code = e->code ? static_cast<int>(e->code) : 1006;
    if (code == 1005) code = 1006;  // "no status received" is a missing close frame for us
    if (s->closing_ && code == 1006) code = 1000;
    if (code == 1006 && !s->closing_ && !s->errorReported_) {
      s->errorReported_ = true;
      s->shared_->push({SocketEvent::Kind::Error, s->open_ ? "connection lost" : "connect failed", 0});
    }
    s->finish(code, e->reason);
    return EM_TRUE;
  }

  static void onConnectTimeout(void* user) {
    SessionBase* s = self(user);
    s->timer_ = 0;
    if (s->finished_ || s->open_) return;
    s->shared_->push({SocketEvent::Kind::Error, "connect failed: timed out", 0});
    s->finish(1006, {});
  }

  void sendNow(std::string& bytes) {
    if (emscripten_websocket_send_binary(ws_, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0)
      drop("send failed", 1006);
  }

  // Our side gives up on a working connection: an error, then the close.
  void drop(const std::string& why, unsigned short code) {
    if (finished_) return;
    shared_->push({SocketEvent::Kind::Error, why, 0});
    if (ws_ > 0 && open_) emscripten_websocket_close(ws_, code == 1006 ? 1000 : code, "");
    finish(1006, {});
  }

  void fail(const std::string& why) {
    if (finished_) return;
    shared_->push({SocketEvent::Kind::Error, why, 0});
    finish(1006, {});
  }

  void clearTimer() {
    if (timer_) emscripten_clear_timeout(timer_);
    timer_ = 0;
  }

  void release() {
    clearTimer();
    if (ws_ > 0) {
      unsigned short state = 0;
      // 0 connecting, 1 open: a socket dropped by us is closed before it goes.
      if (emscripten_websocket_get_ready_state(ws_, &state) == EMSCRIPTEN_RESULT_SUCCESS && state <= 1)
        emscripten_websocket_close(ws_, 1000, "");
      emscripten_websocket_delete(ws_);
      ws_ = 0;
    }
  }

  void finish(int code, std::string reason) {
    if (finished_) return;
    finished_ = true;
    outbox_.clear();
    release();
    shared_->status = Socket::Status::Closed;
    shared_->push({SocketEvent::Kind::Close, std::move(reason), code});
    // Last: this may free the session.
    auto it = core_.sessions.find(this);
    if (it != core_.sessions.end()) {
      auto keep = std::move(it->second);
      core_.sessions.erase(it);
      // Released once the browser's call into us has returned.
      emscripten_set_timeout([](void* p) { delete static_cast<std::shared_ptr<SessionBase>*>(p); }, 0,
                             new std::shared_ptr<SessionBase>(std::move(keep)));
    }
  }

  TransportCore& core_;
  std::shared_ptr<SocketShared> shared_;
  std::string url_;
  EMSCRIPTEN_WEBSOCKET_T ws_ = 0;
  long timer_ = 0;
  std::vector<std::string> outbox_;
  bool open_ = false;
  bool closeRequested_ = false;
  bool closing_ = false;
  bool errorReported_ = false;
  bool finished_ = false;
};

// ---- Socket

Socket::~Socket() { close(); }

Socket::Status Socket::status() const { return shared_->status; }

bool Socket::everOpened() const { return shared_->opened; }

void Socket::send(std::string bytes) {
  if (shared_->status == Status::Closed) return;
  if (auto s = session_.lock()) s->write(std::move(bytes));
}

void Socket::close() {
  if (shared_->status == Status::Closed) return;
  if (auto s = session_.lock()) s->close();
}

std::optional<SocketEvent> Socket::poll() { return shared_->pop(); }

// ---- Transport

Transport::Transport(TransportOptions options) : core_(std::make_shared<TransportCore>(std::move(options))) {}

Transport::~Transport() {
  std::vector<std::shared_ptr<SessionBase>> live;
  for (auto& [raw, s] : core_->sessions) live.push_back(s);
  for (auto& s : live) s->shutdown();
  core_->sessions.clear();
}

const TransportOptions& Transport::options() const { return core_->options; }

std::shared_ptr<Socket> Transport::open(const std::string& url) {
  std::shared_ptr<Socket> socket(new Socket);
  socket->url_ = url;
  socket->shared_ = std::make_shared<SocketShared>(core_->options.maxQueuedEvents);
  socket->core_ = core_;
  if (!parseUrl(url)) {
    socket->shared_->status = Socket::Status::Closed;
    socket->shared_->push({SocketEvent::Kind::Error, "malformed server address", 0});
    socket->shared_->push({SocketEvent::Kind::Close, {}, 1006});
    return socket;
  }
  auto session = std::make_shared<SessionBase>(*core_, socket->shared_, url);
  socket->session_ = session;
  core_->sessions.emplace(session.get(), session);
  session->start();
  return socket;
}

}  // namespace room
