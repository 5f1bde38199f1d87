#pragma once
// HTTP GET for small JSON replies. The transfer runs on the engine's network
// thread; the main thread polls isDone() (for example from a routine with
// WaitUntil) and then reads the outcome, which is never touched again by the
// network thread once isDone() has returned true.
//
// http:// and https:// (peer certificate verified against the system roots
// plus any added with AddTrustedCertificate, host name checked, SNI sent).
// Redirects are not followed: a 3xx answer is an HTTP error. The whole
// transfer has a deadline, and a body above the size limit is refused.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

struct HttpOptions {
  std::chrono::milliseconds timeout{5000};
  std::size_t maxBodyBytes = 256 * 1024;
  // Extra request headers (name, value); one holding a line break is not sent.
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpRequest {
 public:
  // A request that has not been sent yet.
  static std::unique_ptr<HttpRequest> Get(std::string url, HttpOptions options = {});

  HttpRequest(std::string url, HttpOptions options = {});
  // Abandons a transfer in flight: it is cancelled on the network thread and
  // its outcome is dropped. Never blocks.
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Starts the transfer; later calls do nothing. A malformed URL finishes at
  // once as a network error.
  void Send();

  bool isDone() const;
  // No usable answer: bad URL, DNS, connect, TLS, time-out, oversized or broken reply.
  bool isNetworkError() const;
  // An answer arrived with a status outside 200..299.
  bool isHttpError() const;
  // The status code, 0 when no answer arrived.
  int responseCode() const;
  // Why it failed ("" on success), e.g. "Request timeout" or "HTTP/1.1 404 Not Found".
  const std::string& error() const;
  // The body as received (also for HTTP errors).
  const std::string& text() const;
  const std::string& url() const { return url_; }

  // Adds a PEM root certificate that later https requests trust besides the
  // system's (tests use a generated one). False when it does not parse.
  static bool AddTrustedCertificate(const std::string& pem);
  static void ClearTrustedCertificates();

  struct Operation;

 private:
  std::string url_;
  HttpOptions options_;
  std::shared_ptr<Operation> op_;
};

}  // namespace engine
