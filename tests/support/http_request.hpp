// One blocking HTTP/1.1 request to the server on a loopback port, as the
// tests ask for the leaderboard and the plain-HTTP paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "server/asio.hpp"

namespace testsupport {

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, closed, timed out)
  std::string body;
};

// `playerKey`, when set, goes in the X-Player-Key header.
inline HttpAnswer httpRequest(uint16_t port, const std::string& target, const std::string& playerKey = "",
                              server::http::verb verb = server::http::verb::get, const std::string& body = "") {
  namespace http = server::http;
  server::asio::io_context io;
  server::beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(5));
  boost::system::error_code ec;
  stream.connect(server::tcp::endpoint(server::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!playerKey.empty()) req.set("X-Player-Key", playerKey);
  if (!body.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(stream, req, ec);
  if (ec) return {};
  server::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  if (ec) return {};
  return {static_cast<int>(res.result_int()), res.body()};
}

}  // namespace testsupport
