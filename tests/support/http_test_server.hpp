/*
 * Serves scripted replies from one background thread that runs the io_context. Accept takes a
 * connection, does the TLS handshake if there is a context, and hands the session to Read, which
 * records the target, asks the handler and writes the reply. A connection carries one request:
 * nothing reads again, and it closes when its session is released. The handler runs on the
 * server's thread, so state it shares with the test needs its own locking.
 */
#pragma once
// A small HTTP(S) server on a loopback port for tests: every request gets the
// reply the test's handler chooses, or none at all.
#include <utility>  // before Asio (Boost 1.74 + g++ 12)

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

class TestHttpServer {
 public:
  struct Reply {
    Reply() = default;
    // Not explicit, so a handler can simply return a status such as 404.
    Reply(int s, std::string b = {}, std::vector<std::pair<std::string, std::string>> h = {})
        : status(s), body(std::move(b)), headers(std::move(h)) {}
    static Reply Hang() {
      Reply r;
      r.hang = true;
      return r;
    }
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hang = false;  // read the request, never answer
  };
  using Handler = std::function<Reply(const std::string& target)>;

  // Plain HTTP when `tls` is null; the context must outlive the server.
  explicit TestHttpServer(Handler handler, asio::ssl::context* tls = nullptr)
      : handler_(std::move(handler)), tls_(tls), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The acceptor was bound to port 0, so the real number is known only from its local endpoint.
    // It already listens, so clients may connect as soon as the constructor returns.
    port_ = acceptor_.local_endpoint().port();
    // Must be queued before the thread starts: run() returns at once when the io_context has no
    // work.
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~TestHttpServer() {
    // Stops the loop even with requests still open, then joins, so no callback can touch the
    // members while they are destroyed.
    ioc_.stop();
    thread_.join();
  }

  unsigned short port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts requests read in full, including those left hanging; a failed handshake or a broken
  // request does not count.
  int requestCount() const { return requests_.load(); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // One of the two streams is set, by whether TLS is used. The callbacks share ownership, because
  // the buffer and messages must outlive the asynchronous calls that use them.
  struct Session {
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    bhttp::response<bhttp::string_body> response;
  };

  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<Session>();
      if (tls_) {
        s->tls.emplace(std::move(socket), *tls_);
        s->tls->async_handshake(asio::ssl::stream_base::server, [this, s](beast::error_code hec) {
          if (!hec) Read(s, *s->tls);
        });
      } else {
        s->plain.emplace(std::move(socket));
        Read(s, *s->plain);
      }
      // Queued again without waiting for the session just begun, so a hanging client does not keep
      // others out.
      Accept();
    });
  }

  template <class Stream>
  void Read(std::shared_ptr<Session> s, Stream& stream) {
    // The stream reference points into the session, and capturing s beside it keeps it valid.
    bhttp::async_read(stream, s->buffer, s->request, [this, s, &stream](beast::error_code ec, std::size_t) {
      if (ec) return;
      ++requests_;
      const std::string target(s->request.target());
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(target);
      }
      Reply reply = handler_(target);
      if (reply.hang) {
        std::lock_guard lock(mutex_);
        // Without this reference the session would end on return and close the socket, and the
        // client would see a disconnect instead of silence.
        parked_.push_back(s);  // kept open until the server goes
        return;
      }
      s->response.version(11);
      s->response.result(static_cast<unsigned>(reply.status));
      // set() replaces a field of the same name, so of two equal header names the last one wins.
      for (auto& [k, v] : reply.headers) s->response.set(k, v);
      s->response.body() = reply.body;
      // Comes after the body is set, as it derives Content-Length from it.
      s->response.prepare_payload();
      bhttp::async_write(stream, s->response, [s](beast::error_code, std::size_t) {});
    });
  }

  Handler handler_;
  asio::ssl::context* tls_;
  // Declared before the acceptor and the parked sessions, so it is built first and destroyed after
  // them; their sockets need it.
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::shared_ptr<Session>> parked_;
};

}  // namespace testsupport
