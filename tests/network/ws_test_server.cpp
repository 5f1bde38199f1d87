/*
 * Runs a scriptable WebSocket endpoint on the loopback address for tests, over plain TCP or TLS,
 * and makes the certificate for the TLS case. One background thread runs the io_context, which
 * accepts sockets and takes each through an optional TLS handshake, the HTTP upgrade request, and
 * then either a raw refusal or a read loop. Test threads do no socket I/O themselves: they post
 * work to that thread and wait on mutex-guarded queues, counters and flags filled by its handlers.
 * The server must outlive the peers it hands out, because they use its options and io_context.
 */
#include "ws_test_server.hpp"

#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace testnet {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

template <class T>
class Mailbox {
 public:
  void push(T v) {
    {
      std::lock_guard l(m_);
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  // The predicate is checked before waiting, so a queued value is returned even with a zero wait.
  // A timeout gives nullopt.
  std::optional<T> pop(std::chrono::milliseconds wait) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, wait, [&] { return !q_.empty(); })) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
};

// Pending handlers hold a shared_ptr to the connection, so it lives while an operation is
// outstanding even if the test keeps no Peer. outbox_, writing_ and closing_ are used only on the
// io thread and need no lock; m_ guards closed_ and pongs_.
template <bool Tls>
class Conn final : public Peer, public std::enable_shared_from_this<Conn<Tls>> {
  using Lower = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  Conn(tcp::socket socket, ssl::context& ctx, const ServerOptions& options, Mailbox<std::shared_ptr<Peer>>& peers)
      : ws_(make(std::move(socket), ctx)), timer_(ws_.get_executor()), options_(options), peers_(peers) {}

  // Separate from the constructor because shared_from_this needs an owning shared_ptr to exist
  // already.
  void start() {
    if constexpr (Tls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->markClosed();
        self->readRequest();
      });
    } else {
      readRequest();
    }
  }

  const std::string& target() const override { return target_; }

  // Returns before anything is written. Posting moves the work to the io thread, and the shared
  // outbox keeps messages, pings and closes in call order.
  void send(std::string bytes) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), b = std::move(bytes)]() mutable {
      self->outbox_.push_back({std::move(b), 0});
      self->pump();
    });
  }
  void close(int code) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), code] {
      self->outbox_.push_back({{}, code});
      self->pump();
    });
  }
  // Bypasses the outbox, so queued messages can be lost. Closing the socket makes the pending read
  // fail, which is what sets closed_.
  void drop() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }
  std::optional<std::string> next(std::chrono::milliseconds wait) override { return messages_.pop(wait); }
  bool waitClosed(std::chrono::milliseconds wait) override {
    std::unique_lock l(m_);
    return cv_.wait_for(l, wait, [&] { return closed_; });
  }
  bool pingAndWaitPong(std::chrono::milliseconds wait) override {
    int before;
    {
      std::lock_guard l(m_);
      // Read before the ping is posted, so a pong that arrives before the wait below begins still
      // counts.
      before = pongs_;
    }
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->outbox_.push_back({{}, -1});
      self->pump();
    });
    std::unique_lock l(m_);
    return cv_.wait_for(l, wait, [&] { return pongs_ > before; });
  }

 private:
  struct Out {
    std::string bytes;
    int closeCode = 0;  // positive: a close frame with that code; negative: a ping
  };

  static websocket::stream<Lower> make(tcp::socket s, ssl::context& ctx) {
    if constexpr (Tls)
      return websocket::stream<Lower>(std::move(s), ctx);
    else
      return websocket::stream<Lower>(std::move(s));
  }

  void readRequest() {
    http::async_read(ws_.next_layer(), buffer_, request_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->markClosed();
      // Written before the peer is pushed to the mailbox, whose mutex makes it visible to the test
      // thread, so target() can read it without a lock.
      self->target_ = std::string(self->request_.target());
      std::string raw = self->options_.refuse ? self->options_.refuse(self->target_) : std::string();
      if (!raw.empty()) return self->refuseWith(std::move(raw));
      // The callback is stored inside ws_, which this object owns, so a shared_ptr here would form
      // a cycle and keep the connection alive. Beast calls it while a read is in progress, so
      // pongs are noticed thanks to the read() loop.
      self->ws_.control_callback([w = std::weak_ptr<Conn>(self)](websocket::frame_type kind, beast::string_view) {
        auto c = w.lock();
        if (!c || kind != websocket::frame_type::pong) return;
        {
          std::lock_guard l(c->m_);
          ++c->pongs_;
        }
        c->cv_.notify_all();
      });
      self->ws_.async_accept(self->request_, [self](error_code ec) {
        if (ec) return self->markClosed();
        self->peers_.push(self);
        self->read();
      });
    });
  }

  // The bytes move into a member because async_write does not copy its buffer, which must stay
  // valid through the delay and the write.
  void refuseWith(std::string raw) {
    refusal_ = std::move(raw);
    timer_.expires_after(options_.refuseDelay);
    timer_.async_wait([self = this->shared_from_this()](error_code) {
      net::async_write(self->ws_.next_layer(), net::buffer(self->refusal_), [self](error_code, size_t) {
        error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->markClosed();
      });
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->markClosed();
      self->messages_.push(beast::buffers_to_string(self->buffer_.data()));
      // async_read appends to the buffer, so without this the next message would arrive with the
      // previous one in front of it.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // Starts the next outbox entry unless one is in flight, since a stream allows one write at a
  // time. Each completion handler calls back here to drain the queue. Once a close has started,
  // closing_ stays set and later entries are not sent.
  void pump() {
    if (writing_ || outbox_.empty() || closing_) return;
    writing_ = true;
    // The reference and the write buffer stay valid while more entries are queued, because
    // push_back on a deque does not move existing elements. The entry is popped only when its
    // operation completes.
    Out& o = outbox_.front();
    if (o.closeCode < 0) {
      ws_.async_ping({}, [self = this->shared_from_this()](error_code ec) {
        self->writing_ = false;
        self->outbox_.pop_front();
        if (!ec) self->pump();
      });
      return;
    }
    if (o.closeCode != 0) {
      closing_ = true;
      ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(o.closeCode)),
                      [self = this->shared_from_this()](error_code) { self->markClosed(); });
      return;
    }
    ws_.binary(true);
    ws_.async_write(net::buffer(o.bytes), [self = this->shared_from_this()](error_code ec, size_t) {
      self->writing_ = false;
      self->outbox_.pop_front();
      if (!ec) self->pump();
    });
  }

  // Can run more than once, for example from both the close handler and the failing read; setting
  // the flag again changes nothing.
  void markClosed() {
    {
      std::lock_guard l(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  websocket::stream<Lower> ws_;
  net::steady_timer timer_;
  const ServerOptions& options_;
  Mailbox<std::shared_ptr<Peer>>& peers_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::string target_;
  std::string refusal_;
  std::deque<Out> outbox_;
  bool writing_ = false;
  bool closing_ = false;
  Mailbox<std::string> messages_;
  std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = false;
  int pongs_ = 0;
};

}  // namespace

// Members are destroyed in reverse order, so the acceptor and the queued peers go before the
// io_context their sockets use.
struct Server::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}
  ServerOptions options;
  net::io_context ioc;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  Mailbox<std::shared_ptr<Peer>> peers;
  std::thread thread;

  // Re-arms itself after each socket. An accept error ends the chain, and no further connections
  // are taken.
  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket s) {
      if (ec) return;
      if (options.tls)
        std::make_shared<Conn<true>>(std::move(s), ctx, options, peers)->start();
      else
        std::make_shared<Conn<false>>(std::move(s), ctx, options, peers)->start();
      accept();
    });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->options.tls) {
    impl_->ctx.use_certificate_chain(net::buffer(impl_->options.certPem));
    impl_->ctx.use_private_key(net::buffer(impl_->options.keyPem), ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() then reads back from the bound
  // acceptor.
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // An accept must be pending before the thread starts, or run() would find no work and return at
  // once.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

Server::~Server() {
  // stop() makes run() return without waiting for open connections; joining then ensures no
  // handler is running while Impl is destroyed.
  impl_->ioc.stop();
  impl_->thread.join();
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::shared_ptr<Peer> Server::nextPeer(std::chrono::milliseconds wait) {
  return impl_->peers.pop(wait).value_or(nullptr);
}

TestCert makeSelfSignedCert(const std::string& host) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  if (key == nullptr || x == nullptr) throw std::runtime_error("OpenSSL could not make a key");
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                             -1, 0);
  // Issuer and subject are the same name, and the key signs its own certificate, which makes it
  // self-signed.
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  const std::string san = "DNS:" + host;
  for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                            {NID_subject_alt_name, san.c_str()}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  X509_sign(x, key, EVP_sha256());

  auto toPem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    // The pointer refers to memory owned by the BIO, so the text is copied out before BIO_free.
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
  };
  TestCert cert;
  cert.certPem = toPem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  cert.keyPem = toPem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return cert;
}

}  // namespace testnet
