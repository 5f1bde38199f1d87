// <utility> must come before Asio: Boost 1.74 with g++ 12 in C++20 misses std::exchange otherwise.
#include <utility>

#include "engine/http.hpp"

#include "url/url.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <memory>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/log.hpp"

namespace engine {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// One thread runs every transfer; it lives until the process ends.
class NetThread {
 public:
  static NetThread& Get() {
    static NetThread instance;
    return instance;
  }
  asio::io_context& context() { return ioc_; }

  // A transfer in flight, so that the end of the process can end it cleanly.
  void Track(std::weak_ptr<void> op, std::function<void()> cancel) {
    std::lock_guard lock(liveMutex_);
    std::erase_if(live_, [](const auto& entry) { return entry.first.expired(); });
    live_.emplace_back(std::move(op), std::move(cancel));
  }

 private:
  // OpenSSL is set up before this object exists, so its clean-up at exit runs
  // after this destructor has let go of every TLS context.
  NetThread() : sslReady_(OPENSSL_init_ssl(0, nullptr)), guard_(asio::make_work_guard(ioc_)), thread_([this] { Run(); }) {}
  ~NetThread() {
    // Transfers still in flight are cancelled on their own thread, so their
    // handlers finish and let go of them before the thread stops; a name
    // lookup that cannot be interrupted gets a moment, then is dropped.
    std::vector<std::function<void()>> cancels;
    {
      std::lock_guard lock(liveMutex_);
      for (auto& [op, cancel] : live_)
        if (!op.expired()) cancels.push_back(std::move(cancel));
      live_.clear();
    }
    asio::post(ioc_, [cancels = std::move(cancels)] {
      for (const auto& cancel : cancels) cancel();
    });
    guard_.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!ioc_.stopped() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        log::Error(std::string("HTTP network thread: ") + e.what());
      }
    }
  }

  int sslReady_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex liveMutex_;
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> live_;
  std::thread thread_;
};

std::mutex& RootsMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& ExtraRoots() {
  static std::vector<std::string> roots;
  return roots;
}

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

// The shared address parser, limited to http:// and https://.
std::optional<weburl::Url> ParseHttpUrl(std::string_view text, std::string& why) {
  auto parsed = weburl::Parse(text, &why);
  if (parsed && parsed->webSocket()) {
    why = "only http:// and https:// URLs are supported";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

// Everything after Start runs on the network thread. The outcome fields are
// written there and published by `done`; after that only the main thread reads them.
struct HttpRequest::Operation : std::enable_shared_from_this<HttpRequest::Operation> {
  Operation(weburl::Url u, HttpOptions o, std::vector<std::string> roots)
      : url(std::move(u)),
        options(o),
        trustedRoots(std::move(roots)),
        ioc(NetThread::Get().context()),
        resolver(ioc),
        deadline(ioc) {}

  // Outcome.
  std::atomic<bool> done{false};
  std::atomic<bool> abandoned{false};
  bool networkError = false;
  bool httpError = false;
  int status = 0;
  std::string error;
  std::string body;

  // Network-thread state.
  const weburl::Url url;
  const HttpOptions options;
  const std::vector<std::string> trustedRoots;
  asio::io_context& ioc;
  tcp::resolver resolver;
  asio::steady_timer deadline;
  std::optional<ssl::context> tlsContext;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;
  bhttp::request<bhttp::empty_body> request;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;
  bool finished = false;

  void Start() {
    auto self = shared_from_this();
    NetThread::Get().Track(self, [weak = std::weak_ptr<Operation>(self)] {
      if (auto op = weak.lock()) op->Cancel();
    });
    deadline.expires_after(options.timeout);
    deadline.async_wait([self](beast::error_code ec) {
      if (!ec) self->OnDeadline();
    });
    request.version(11);
    request.method(bhttp::verb::get);
    request.target(url.target);
    request.set(bhttp::field::host, url.hostHeader());
    for (const auto& [name, value] : options.headers) {
      const auto unsafe = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
      if (name.empty() || unsafe(name) || unsafe(value)) continue;
      request.set(name, value);
    }
    resolver.async_resolve(url.host, url.port,
                           [self](beast::error_code ec, tcp::resolver::results_type results) {
                             self->OnResolved(ec, std::move(results));
                           });
  }

  // Called from the main thread's destructor of the handle, through a post.
  void Cancel() {
    if (finished) return;
    CloseAll();
    Finish();
  }

  // Ends the request at once: a name lookup cannot be interrupted, and its
  // late completion then finds the request finished.
  void OnDeadline() {
    if (finished) return;
    Fail("Request timeout");
  }

  void CloseAll() {
    beast::error_code ignored;
    resolver.cancel();
    deadline.cancel();
    if (plain) plain->socket().close(ignored);
    if (tls) beast::get_lowest_layer(*tls).socket().close(ignored);
  }

  // True when the step should stop here; records the failure.
  bool Failed(beast::error_code ec, const std::string& what) {
    if (finished) return true;
    if (abandoned) {
      Finish();
      return true;
    }
    if (ec) return Fail(what + ": " + ec.message());
    return false;
  }

  bool Fail(std::string text) {
    networkError = true;
    error = std::move(text);
    Finish();
    return true;
  }

  void Finish() {
    if (finished) return;
    finished = true;
    CloseAll();
    done.store(true, std::memory_order_release);
  }

  void OnResolved(beast::error_code ec, tcp::resolver::results_type results) {
    if (Failed(ec, "Cannot resolve destination host " + url.host)) return;
    auto self = shared_from_this();
    auto onConnect = [self](beast::error_code ec2, const tcp::endpoint&) { self->OnConnected(ec2); };
    if (!url.secure()) {
      plain.emplace(ioc);
      plain->async_connect(results, onConnect);
      return;
    }
    tlsContext.emplace(ssl::context::tls_client);
    tlsContext->set_verify_mode(ssl::verify_peer);
    beast::error_code certEc;
    tlsContext->set_default_verify_paths(certEc);
    for (const std::string& pem : trustedRoots) {
      tlsContext->add_certificate_authority(asio::buffer(pem), certEc);
    }
    tls.emplace(ioc, *tlsContext);
    beast::error_code addrEc;
    asio::ip::make_address(url.host, addrEc);
    // SNI carries names only; an address literal is checked against the certificate's IP entries.
    if (addrEc && !SSL_set_tlsext_host_name(tls->native_handle(), url.host.c_str())) {
      Fail("Cannot set the TLS server name");
      return;
    }
    tls->set_verify_callback(ssl::host_name_verification(url.host));
    beast::get_lowest_layer(*tls).async_connect(results, onConnect);
  }

  void OnConnected(beast::error_code ec) {
    if (Failed(ec, "Cannot connect to destination host")) return;
    if (!tls) {
      Write(*plain);
      return;
    }
    auto self = shared_from_this();
    tls->async_handshake(ssl::stream_base::client, [self](beast::error_code ec2) {
      if (self->Failed(ec2, "TLS handshake failed")) return;
      self->Write(*self->tls);
    });
  }

  template <class Stream>
  void Write(Stream& stream) {
    auto self = shared_from_this();
    bhttp::async_write(stream, request, [self, &stream](beast::error_code ec, std::size_t) {
      if (self->Failed(ec, "Cannot send the request")) return;
      self->Read(stream);
    });
  }

  // The header is read on its own first: Boost 1.74's parser misses the body
  // limit for a Content-Length body that arrives in the same read as the header.
  template <class Stream>
  void Read(Stream& stream) {
    auto self = shared_from_this();
    parser.emplace();
    parser->body_limit(options.maxBodyBytes);
    bhttp::async_read_header(stream, buffer, *parser, [self, &stream](beast::error_code ec, std::size_t) {
      if (self->ReceiveFailed(ec)) return;
      const auto length = self->parser->content_length();
      if (length && *length > self->options.maxBodyBytes) {
        self->ReceiveFailed(bhttp::error::body_limit);
        return;
      }
      bhttp::async_read(stream, self->buffer, *self->parser, [self](beast::error_code ec2, std::size_t) {
        if (!self->ReceiveFailed(ec2)) self->OnResponse();
      });
    });
  }

  bool ReceiveFailed(beast::error_code ec) {
    if (ec == bhttp::error::body_limit && !finished && !abandoned)
      return Fail("Response body is larger than " + std::to_string(options.maxBodyBytes) + " bytes");
    return Failed(ec, "Cannot receive the response");
  }

  void OnResponse() {
    auto response = parser->release();
    status = static_cast<int>(response.result_int());
    body = std::move(response.body());
    if (status < 200 || status > 299) {
      httpError = true;
      std::string reason(response.reason());
      if (reason.empty()) reason = std::string(bhttp::obsolete_reason(response.result()));
      error = "HTTP/1.1 " + std::to_string(status) + " " + reason;
    }
    Finish();
  }
};

std::unique_ptr<HttpRequest> HttpRequest::Get(std::string url, HttpOptions options) {
  return std::make_unique<HttpRequest>(std::move(url), options);
}

HttpRequest::HttpRequest(std::string url, HttpOptions options) : url_(std::move(url)), options_(options) {}

HttpRequest::~HttpRequest() {
  if (!op_ || op_->done.load(std::memory_order_acquire)) return;
  op_->abandoned.store(true);
  auto op = op_;
  asio::post(op->ioc, [op] { op->Cancel(); });
}

void HttpRequest::Send() {
  if (op_) return;
  std::string why;
  std::optional<weburl::Url> parsed = ParseHttpUrl(url_, why);
  std::vector<std::string> roots;
  {
    std::lock_guard lock(RootsMutex());
    roots = ExtraRoots();
  }
  if (!parsed) {
    // Finished at once on this thread; the network thread never sees it.
    op_ = std::make_shared<Operation>(weburl::Url{}, options_, std::move(roots));
    op_->finished = true;
    op_->networkError = true;
    op_->error = "Malformed URL: " + why;
    op_->done.store(true, std::memory_order_release);
    return;
  }
  op_ = std::make_shared<Operation>(std::move(*parsed), options_, std::move(roots));
  auto op = op_;
  asio::post(op->ioc, [op] {
    try {
      op->Start();
    } catch (const std::exception& e) {
      op->Fail(std::string("Cannot start the request: ") + e.what());
    }
  });
}

bool HttpRequest::isDone() const { return op_ && op_->done.load(std::memory_order_acquire); }
bool HttpRequest::isNetworkError() const { return isDone() && op_->networkError; }
bool HttpRequest::isHttpError() const { return isDone() && op_->httpError; }
int HttpRequest::responseCode() const { return isDone() ? op_->status : 0; }
const std::string& HttpRequest::error() const { return isDone() ? op_->error : EmptyText(); }
const std::string& HttpRequest::text() const { return isDone() ? op_->body : EmptyText(); }

bool HttpRequest::AddTrustedCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return false;
  X509_free(cert);
  std::lock_guard lock(RootsMutex());
  ExtraRoots().push_back(pem);
  return true;
}

void HttpRequest::ClearTrustedCertificates() {
  std::lock_guard lock(RootsMutex());
  ExtraRoots().clear();
}

}  // namespace engine
