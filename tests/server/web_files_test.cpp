// The browser build's files over plain HTTP: which targets reach which file
// (real files and links in a temporary folder), and a real server answering
// GETs on the game port while WebSocket play goes on beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/asio.hpp"
#include "server/web_files.hpp"
#include "server_fixture.hpp"

namespace servertest {
namespace {

namespace fs = std::filesystem;

class WebRoot : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gomoku-web-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    root_ = dir_ / "root";
    fs::create_directories(root_ / "sub");
    write(root_ / "index.html", "<p>page</p>");
    write(root_ / "gomoku.wasm", std::string("\0asm", 4));
    write(root_ / "sub" / "a b.js", "x");
    write(dir_ / "secret.txt", "secret");
    fs::create_symlink(dir_ / "secret.txt", root_ / "out.txt");
    fs::create_symlink(root_ / "index.html", root_ / "in.html");
    fs::create_directory_symlink(dir_, root_ / "up");
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  fs::path dir_, root_;
};

TEST_F(WebRoot, TargetsReachOnlyRegularFilesInsideTheRoot) {
  const fs::path root = fs::canonical(root_);
  struct Case {
    const char* target;
    const char* file;  // under the root; null: refused
  } cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html?v=3#top", "index.html"},
      {"/gomoku.wasm", "gomoku.wasm"},
      {"/sub/a%20b.js", "sub/a b.js"},
      {"//sub//a%20b.js", "sub/a b.js"},
      {"/in.html", "index.html"},  // a link that stays inside
      {"/sub/", nullptr},          // a folder without index.html
      {"/sub", nullptr},
      {"/nope.js", nullptr},
      {"/../secret.txt", nullptr},
      {"/sub/../index.html", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/sub/%2E%2E/index.html", nullptr},
      {"/./index.html", nullptr},
      {"/sub%2fa%20b.js", nullptr},  // an encoded separator is not one
      {"/sub\\a b.js", nullptr},
      {"/index.html%00.png", nullptr},
      {"/index%zz.html", nullptr},
      {"/index.html%2", nullptr},
      {"/out.txt", nullptr},         // a link leading out
      {"/up/secret.txt", nullptr},   // through a linked folder
      {"/pipe", nullptr},            // not a regular file
      {"index.html", nullptr},
      {"", nullptr},
      {"http://x/index.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = server::resolveWebFile(root_, c.target);
    if (!c.file) {
      EXPECT_FALSE(got) << c.target << " reached " << (got ? got->path.string() : "");
      continue;
    }
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(got->path, root / c.file) << c.target;
  }
}

TEST(WebContentType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},   {"gomoku.js", "text/javascript; charset=utf-8"},
      {"gomoku.wasm", "application/wasm"},          {"gomoku.data", "application/octet-stream"},
      {"shot.png", "image/png"},                    {"README", "application/octet-stream"},
      {"archive.html.gz", "application/octet-stream"}, {".js", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(server::webContentType(name), type) << name;
}

// One request on its own connection; the whole answer (the server closes).
std::string httpExchange(uint16_t port, const std::string& request) {
  server::asio::io_context io;
  server::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({server::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return "connect failed";
  server::asio::write(s, server::asio::buffer(request), ec);
  std::string got;
  char buf[4096];
  for (;;) {
    const size_t n = s.read_some(server::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

std::string header(const std::string& response, const std::string& name) {
  const auto at = response.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return response.substr(start, response.find("\r\n", start) - start);
}

TEST_F(WebRoot, TheServerAnswersGetsBesideTheGame) {
  testsupport::ServerProcess srv({"--web-root", root_.string()});
  ASSERT_TRUE(srv.running());
  const std::string page = httpExchange(srv.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(page, "Content-Length"), "11");
  EXPECT_EQ(page.substr(page.size() - 11), "<p>page</p>");

  const std::string wasm = httpExchange(srv.port(), "GET /gomoku.wasm HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(header(wasm, "Content-Type"), "application/wasm");
  EXPECT_EQ(wasm.substr(wasm.size() - 4), std::string("\0asm", 4));

  const std::string head = httpExchange(srv.port(), "HEAD /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_EQ(header(head, "Content-Length"), "11");
  EXPECT_EQ(head.find("<p>"), std::string::npos) << "HEAD has no body";

  for (const char* refused : {"GET /../secret.txt HTTP/1.1", "GET /%2e%2e/secret.txt HTTP/1.1",
                              "GET /out.txt HTTP/1.1", "GET /missing.js HTTP/1.1", "POST / HTTP/1.1"}) {
    const std::string r = httpExchange(srv.port(), std::string(refused) + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << refused << ": " << r;
    EXPECT_EQ(r.find("secret"), std::string::npos) << refused;
  }

  // A file larger than the socket's buffers arrives whole before the server
  // closes (the browser build's data file is megabytes).
  std::string big(6 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 7919 % 26));
  write(root_ / "big.data", big);
  for (int round = 0; round < 3; ++round) {
    const std::string r = httpExchange(srv.port(), "GET /big.data HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(header(r, "Content-Length"), std::to_string(big.size()));
    ASSERT_GE(r.size(), big.size());
    EXPECT_TRUE(r.compare(r.size() - big.size(), big.size(), big) == 0) << "round " << round << ": " << r.size()
                                                                         << " bytes, the body cut short";
  }

  // The cluster proxy's health check is still answered as such.
  EXPECT_EQ(httpExchange(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);

  // The game itself goes on over WebSocket on the same port.
  auto a = seat(srv.port(), "MultiPlayerRoom", multiCreate("Web duel"));
  ASSERT_TRUE(a);
  auto b = seat(srv.port(), a->roomId, multiJoin());
  ASSERT_TRUE(b);
  EXPECT_EQ(a->roomId, b->roomId);
}

TEST_F(WebRoot, WithoutAWebRootPlainHttpIsRefusedAsBefore) {
  testsupport::ServerProcess srv;  // the test support passes --web-root none
  ASSERT_TRUE(srv.running());
  const std::string r = httpExchange(srv.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
}

}  // namespace
}  // namespace servertest
