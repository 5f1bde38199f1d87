// HTTP GET in the browser, through its fetch machinery. The answer arrives on
// the main thread between frames, so isDone() turns true there as on the
// desktop. The browser checks certificates itself and follows redirects on
// its own; a cross-origin answer without CORS headers reads as a network
// error, which callers already treat as "not offered".
#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <cstring>
#include <string_view>

#include "engine/http.hpp"
#include "engine/log.hpp"
#include "url/url.hpp"

namespace engine {

namespace {

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

// The desktop's address rules, so both builds refuse the same URLs.
bool CheckUrl(std::string_view url, std::string& why) {
  auto parsed = weburl::Parse(url, &why);
  if (parsed && parsed->webSocket()) {
    why = "only http:// and https:// URLs are supported";
    return false;
  }
  return parsed.has_value();
}

}  // namespace

struct HttpRequest::Operation {
  bool done = false;
  bool networkError = false;
  bool httpError = false;
  int status = 0;
  std::string error;
  std::string body;
  std::size_t maxBody = 0;
  double startedMs = 0;
  double timeoutMs = 0;
  emscripten_fetch_t* fetch = nullptr;
  bool closing = false;

  void Complete(emscripten_fetch_t* f, bool success) {
    if (closing) return;  // our own cancel: the outcome is dropped
    fetch = nullptr;
    done = true;
    status = f->status;
    if (f->numBytes > maxBody) {
      networkError = true;
      status = 0;
      error = "Response body is larger than " + std::to_string(maxBody) + " bytes";
    } else if (success || (status >= 100 && status < 600)) {
      body.assign(f->data ? f->data : "", static_cast<size_t>(f->numBytes));
      if (status < 200 || status > 299) {
        httpError = true;
        error = "HTTP/1.1 " + std::to_string(status) + (f->statusText[0] ? " " + std::string(f->statusText) : "");
      }
    } else {
      networkError = true;
      status = 0;
      error = emscripten_get_now() - startedMs >= timeoutMs ? "Request timeout" : "Cannot connect to destination host";
    }
    closing = true;
    emscripten_fetch_close(f);
  }

  static void OnSuccess(emscripten_fetch_t* f) { static_cast<Operation*>(f->userData)->Complete(f, true); }
  static void OnError(emscripten_fetch_t* f) { static_cast<Operation*>(f->userData)->Complete(f, false); }
};

std::unique_ptr<HttpRequest> HttpRequest::Get(std::string url, HttpOptions options) {
  return std::make_unique<HttpRequest>(std::move(url), options);
}

HttpRequest::HttpRequest(std::string url, HttpOptions options) : url_(std::move(url)), options_(options) {}

HttpRequest::~HttpRequest() {
  if (op_ && op_->fetch) {
    op_->closing = true;
    emscripten_fetch_close(op_->fetch);  // aborts the transfer
    op_->fetch = nullptr;
  }
}

void HttpRequest::Send() {
  if (op_) return;
  op_ = std::make_shared<Operation>();
  op_->maxBody = options_.maxBodyBytes;
  std::string why;
  if (!CheckUrl(url_, why)) {
    op_->done = true;
    op_->networkError = true;
    op_->error = "Malformed URL: " + why;
    return;
  }
  emscripten_fetch_attr_t attr;
  emscripten_fetch_attr_init(&attr);
  std::strcpy(attr.requestMethod, "GET");
  attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
  attr.timeoutMSecs = static_cast<unsigned long>(options_.timeout.count());
  attr.userData = op_.get();
  attr.onsuccess = &Operation::OnSuccess;
  attr.onerror = &Operation::OnError;
  op_->startedMs = emscripten_get_now();
  op_->timeoutMs = static_cast<double>(options_.timeout.count());
  emscripten_fetch_t* f = emscripten_fetch(&attr, url_.c_str());
  // A failure reported from inside the call has already closed it.
  op_->fetch = op_->done ? nullptr : f;
  if (!f && !op_->done) {
    op_->done = true;
    op_->networkError = true;
    op_->error = "Cannot start the request";
  }
}

bool HttpRequest::isDone() const { return op_ && op_->done; }
bool HttpRequest::isNetworkError() const { return isDone() && op_->networkError; }
bool HttpRequest::isHttpError() const { return isDone() && op_->httpError; }
int HttpRequest::responseCode() const { return isDone() ? op_->status : 0; }
const std::string& HttpRequest::error() const { return isDone() ? op_->error : EmptyText(); }
const std::string& HttpRequest::text() const { return isDone() ? op_->body : EmptyText(); }

// The browser's certificate store is the only one; there is nothing to add.
bool HttpRequest::AddTrustedCertificate(const std::string&) {
  log::Warning("Extra trusted certificates are not supported in the browser");
  return false;
}

void HttpRequest::ClearTrustedCertificates() {}

}  // namespace engine
