/*
 * Offers a WebSocket client with blocking calls and timeouts on top of Beast's asynchronous
 * operations. Each call starts an operation whose handler sets a flag, then runs the private
 * io_context on the caller's thread until that flag is set or time is up. Nothing progresses
 * between calls. A connection must succeed before sending or reading. A read that times out stays
 * pending, and a later call may complete it.
 */
#include "server/ws_client.hpp"

#include <charconv>
#include <thread>

#include "server/asio.hpp"

namespace server {

using error_code = boost::system::error_code;

struct WsClient::Impl {
  asio::io_context io;
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
  bool open = false;
  // True from the start of a read until read() takes its result; readDone tells that the handler
  // has run.
  bool reading = false;
  bool readDone = false;
  error_code readError;
  bool binary = true;
  std::string error;

  // Runs the context until done() or the time is up; true when done.
  template <class Done>
  bool runUntil(Done done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A context that ran out of work stays stopped and would run no handlers without this.
    io.restart();
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      if (io.run_one_for(end - now) == 0 && io.stopped()) {
        // Nothing is pending, so done() cannot change; do not spin.
        io.restart();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  void startRead() {
    // Beast permits one read at a time, so a read left by an earlier timeout is picked up again
    // instead of a second being started.
    if (reading) return;
    reading = true;
    readDone = false;
    ws->async_read(buffer, [this](error_code ec, size_t) {
      readError = ec;
      readDone = true;
    });
  }

  // Closing the socket cancels its pending operations. The stream object is kept, so closeCode()
  // still works afterwards.
  void drop() {
    if (!ws) return;
    error_code ignored;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws).close();
    // Let cancelled handlers run so none is left pointing at this object.
    runUntil([&] { return !reading || readDone; }, std::chrono::milliseconds(500));
    open = false;
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() { impl_->drop(); }

bool WsClient::connect(const std::string& host, uint16_t port, const std::string& target,
                       std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  s.drop();
  // A stream can't be reused after closing, so each connection gets a new one.
  s.ws.emplace(s.io);
  s.buffer.clear();
  s.reading = false;
  s.readDone = false;
  s.error.clear();
  bool done = false;
  error_code result;
  tcp::resolver resolver(s.io);
  error_code ec;
  // Resolving blocks here, before the timeout starts to count.
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) {
    s.error = "resolve: " + ec.message();
    return false;
  }
  beast::get_lowest_layer(*s.ws).async_connect(endpoints, [&](error_code e, const tcp::endpoint&) {
    if (e) {
      result = e;
      done = true;
      return;
    }
    error_code ignored;
    beast::get_lowest_layer(*s.ws).socket().set_option(tcp::no_delay(true), ignored);
    // The handshake starts inside the connect handler, so both share one deadline. Its Host value
    // includes the port, as in "localhost:8080".
    s.ws->async_handshake(host + ":" + std::to_string(port), target, [&](error_code h) {
      result = h;
      done = true;
    });
  });
  if (!s.runUntil([&] { return done; }, timeout)) {
    s.error = "timed out";
    beast::get_lowest_layer(*s.ws).close();
    // The handlers refer to locals of this function, so the cancelled one gets time to run before
    // returning.
    s.runUntil([&] { return done; }, std::chrono::milliseconds(500));
    return false;
  }
  if (result) {
    s.error = result.message();
    return false;
  }
  s.open = true;
  return true;
}

// A message stopped halfway can't be resumed, so a timeout or an error ends the connection. The
// bytes are not copied before writing.
bool WsClient::send(std::string_view bytes, bool binary, std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  if (!s.open) return false;
  s.ws->binary(binary);
  bool done = false;
  error_code result;
  s.ws->async_write(asio::buffer(bytes.data(), bytes.size()), [&](error_code e, size_t) {
    result = e;
    done = true;
  });
  if (!s.runUntil([&] { return done; }, timeout)) {
    s.error = "write timed out";
    s.drop();
    return false;
  }
  if (result) {
    s.error = result.message();
    s.drop();
    return false;
  }
  return true;
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  if (!s.open) return std::nullopt;
  s.startRead();
  // A timeout leaves the connection open; isOpen() tells it apart from a failed read, which clears
  // the flag.
  if (!s.runUntil([&] { return s.readDone; }, timeout)) return std::nullopt;
  s.reading = false;
  if (s.readError) {
    s.error = s.readError.message();
    s.open = false;
    return std::nullopt;
  }
  // Taken now, since the next read overwrites what the stream reports.
  s.binary = s.ws->got_binary();
  std::string out = beast::buffers_to_string(s.buffer.data());
  // Reads append to the buffer, so without this the next message would begin with this one.
  s.buffer.consume(s.buffer.size());
  return out;
}

bool WsClient::lastWasBinary() const { return impl_->binary; }

void WsClient::close(std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  if (!s.open) return s.drop();
  bool done = false;
  s.ws->async_close(websocket::close_code::normal, [&](error_code) { done = true; });
  // A pending read must finish too, as its handler uses this object.
  s.runUntil([&] { return done && (!s.reading || s.readDone); }, timeout);
  s.drop();
  // The close handler writes to the local flag, so wait for it once the socket is shut.
  if (!done) s.runUntil([&] { return done; }, std::chrono::milliseconds(500));
}

void WsClient::abort() { impl_->drop(); }

bool WsClient::isOpen() const { return impl_->open; }
const std::string& WsClient::error() const { return impl_->error; }
// Gives 0 before the first connect.
int WsClient::closeCode() const { return impl_->ws ? static_cast<int>(impl_->ws->reason().code) : 0; }

bool parseWsUrl(std::string_view url, std::string* host, uint16_t* port, std::string* path) {
  constexpr std::string_view scheme = "ws://";
  if (url.substr(0, scheme.size()) != scheme) return false;
  url.remove_prefix(scheme.size());
  const size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  *path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const size_t colon = authority.rfind(':');
  unsigned value = 80;
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The pointer test refuses trailing text such as "80x"; an empty port fails in from_chars.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || value == 0 || value > 65535) return false;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  *host = std::string(authority);
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace server
