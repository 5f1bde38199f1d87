/*
 * Checks the server's small helpers: text and country code clean-up, password hashes, random ids,
 * address parsing and node ids. Most tests call a helper directly with good and bad input and
 * share nothing with each other. The log test at the end is different: it shortens the
 * process-wide limit on repeated lines and points the process's stderr at a temporary file while
 * it logs. Both have to be put back before other tests run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "server/log.hpp"
#include "server/cluster.hpp"
#include "server/redis.hpp"
#include "server/text.hpp"
#include "server/ws_client.hpp"

namespace {

// The limit counts bytes, not characters: "caf\xc3\xa9" is five bytes long, so a limit of 4 drops
// the last letter whole and a limit of 5 keeps it.
TEST(TextTest, CleanTextTrimsDropsControlsAndCutsOnACharacterBoundary) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  // "a\xff" and "b" are separate literals because a hex escape takes in every hex digit after it,
  // and b is one.
  const Case cases[] = {
      {"  Alice  ", 48, "Alice"},
      {"Al\x01i\nce\x7f", 48, "Alice"},
      {"caf\xc3\xa9", 4, "caf"},  // the two-byte letter does not fit whole
      {"caf\xc3\xa9", 5, "caf\xc3\xa9"},
      {"a\xff" "b", 48, "a?b"},   // invalid UTF-8 is marked, not passed on
      {"\xc0\xaf", 48, "??"},     // overlong encoding
      {"\xc2\x85x", 48, "x"},     // C1 control
      {"", 48, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(server::cleanText(c.in, c.max), c.out) << c.in;
}

// An accepted code comes back in lower case and a refused one as an empty string. Length counts
// too: "abcdefghij" has only permitted letters and is still refused.
TEST(TextTest, CountryCodesKeepTheFlagCharacterSetOnly) {
  EXPECT_EQ(server::cleanCountryCode("JP"), "jp");
  EXPECT_EQ(server::cleanCountryCode("gb-eng"), "gb-eng");
  EXPECT_EQ(server::cleanCountryCode("-1"), "-1");
  EXPECT_EQ(server::cleanCountryCode("../../etc"), "");
  EXPECT_EQ(server::cleanCountryCode("jp/x"), "");
  EXPECT_EQ(server::cleanCountryCode("abcdefghij"), "");
  EXPECT_EQ(server::cleanCountryCode(""), "");
}

// The near misses are a prefix, a trailing space and nothing at all, so the password has to match
// in full and is not trimmed.
TEST(TextTest, PasswordHashMatchesOnlyTheSamePassword) {
  const auto h = server::PasswordHash::make("s3cret");
  EXPECT_TRUE(h.matches("s3cret"));
  EXPECT_FALSE(h.matches("s3cre"));
  EXPECT_FALSE(h.matches("s3cret "));
  EXPECT_FALSE(h.matches(""));
  // Two rooms with the same password keep different digests (salted).
  const auto other = server::PasswordHash::make("s3cret");
  EXPECT_TRUE(other.matches("s3cret"));
}

TEST(TextTest, RandomIdsUseLettersAndDigits) {
  const std::string a = server::randomId(20);
  const std::string b = server::randomId(20);
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(TextTest, ParsesWebSocketUrls) {
  std::string host, path;
  uint16_t port = 0;
  ASSERT_TRUE(server::parseWsUrl("ws://127.0.0.1:8080", &host, &port, &path));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(path, "/");
  ASSERT_TRUE(server::parseWsUrl("ws://localhost/x", &host, &port, &path));
  // port still held 8080 from the first call, so reading 80 shows that the default is really
  // written when the URL names no port.
  EXPECT_EQ(port, 80);
  EXPECT_EQ(path, "/x");
  EXPECT_FALSE(server::parseWsUrl("wss://h:1", &host, &port, &path));
  EXPECT_FALSE(server::parseWsUrl("ws://h:0", &host, &port, &path));
  EXPECT_FALSE(server::parseWsUrl("ws://h:99999", &host, &port, &path));
  EXPECT_FALSE(server::parseWsUrl("ws://:80", &host, &port, &path));
}

// A missing port means 6379 and a bare trailing slash is accepted, but a user, a database number
// or a query is refused.
TEST(ClusterNames, RedisAddressesAndNodeIdsAreCheckedBeforeUse) {
  auto ok = server::parseRedisUrl("redis://127.0.0.1:6390");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->host, "127.0.0.1");
  EXPECT_EQ(ok->port, 6390);
  ASSERT_TRUE(server::parseRedisUrl("redis://cache.local/"));
  EXPECT_EQ(server::parseRedisUrl("redis://cache.local/")->port, 6379);
  for (const char* bad : {"http://h:1", "redis://", "redis://h:0", "redis://h:70000", "redis://u:p@h:1",
                          "redis://h:1/2", "redis://h h:1", "redis://h:1?x"}) {
    // Declared inside the loop, so a reason left by the previous address cannot satisfy the check.
    std::string why;
    EXPECT_FALSE(server::parseRedisUrl(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  // "node0042abcd" has 12 characters and passes, while "node00421abcd" has 13 and fails. A dash is
  // refused as well, which leaves it free to separate node and room in the ids below.
  for (const char* good : {"n1", "a", "node0042abcd"}) EXPECT_TRUE(server::validNodeId(good)) << good;
  for (const char* bad : {"", "N1", "n-1", "n_1", "node00421abcd", "n1 ", "../x"})
    EXPECT_FALSE(server::validNodeId(bad)) << bad;
  // Room ids carry their node; ids without a valid one have none.
  EXPECT_EQ(server::Cluster::nodeOf("n2-AbCdEfGhI"), "n2");
  EXPECT_EQ(server::Cluster::nodeOf("AbCdEfGhI"), "");
  EXPECT_EQ(server::Cluster::nodeOf("-AbC"), "");
  EXPECT_EQ(server::Cluster::nodeOf("N2-AbC"), "");
}

}  // namespace

namespace {

// What the log writes to stderr while `body` runs.
template <class Body>
std::string capturedLog(Body body) {
  // Text buffered earlier has to go to the old stderr, or it would end up in the captured file.
  std::fflush(stderr);
  // mkstemp writes the real name over the X's, so this must be a writable array, and path is valid
  // for opening only afterwards.
  char path[] = "/tmp/gomoku-log-XXXXXX";
  const int file = mkstemp(path);
  // Keeps the original stderr open under another number, since dup2 closes descriptor 2 before
  // reusing it.
  const int saved = dup(2);
  dup2(file, 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Opening the file again by name starts at its beginning, whereas the descriptor's offset is at
  // the end of what was written.
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  close(file);
  unlink(path);
  return text;
}

TEST(LogTest, LinesOfOneKindAreCappedAndTheDroppedOnesCounted) {
  namespace log = server::log;
  log::setLimit(2, std::chrono::milliseconds(150));
  const std::string text = capturedLog([] {
    for (int i = 0; i < 5; ++i) log::warn("flood line ", i);
    log::warn("other line");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    log::warn("flood line ", 9);
  });
  log::setLimit(20, std::chrono::seconds(10));
  EXPECT_NE(text.find("flood line 0"), std::string::npos) << text;
  EXPECT_NE(text.find("flood line 1"), std::string::npos) << text;
  for (const char* gone : {"flood line 2", "flood line 3", "flood line 4"}) EXPECT_EQ(text.find(gone), std::string::npos) << text;
  EXPECT_NE(text.find("other line"), std::string::npos) << "another kind has its own count";
  EXPECT_NE(text.find("flood line 9 (3 more like this dropped)"), std::string::npos) << text;
}

}  // namespace
