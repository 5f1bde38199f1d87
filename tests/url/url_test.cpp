/*
 * Checks weburl::Parse against two tables: addresses with the parts they must yield, and malformed
 * ones that must be refused with a reason.
 */
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace {

struct Good {
  const char* text;
  weburl::Scheme scheme;
  const char* host;
  const char* port;
  const char* target;
  const char* hostHeader;
};

TEST(WebUrl, WellFormedAddressesSplitIntoTheirParts) {
  using weburl::Scheme;
  // The port is normalized text: 080 becomes 80, and a missing one is filled in from the scheme.
  // hostHeader names a port only if the address did, and puts the IPv6 brackets back. The fragment
  // is dropped from the target.
  const Good cases[] = {
      {"ws://localhost:8080", Scheme::Ws, "localhost", "8080", "/", "localhost:8080"},
      {"WSS://Game.Example.org", Scheme::Wss, "Game.Example.org", "443", "/", "Game.Example.org"},
      {"http://127.0.0.1:9/json?x=1#frag", Scheme::Http, "127.0.0.1", "9", "/json?x=1", "127.0.0.1:9"},
      {"https://[::1]:8443/a", Scheme::Https, "::1", "8443", "/a", "[::1]:8443"},
      {"ws://h?q=1", Scheme::Ws, "h", "80", "/?q=1", "h"},
      {"ws://h:080/", Scheme::Ws, "h", "80", "/", "h:80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = weburl::Parse(c.text);
    // Stops the test here, since the checks below dereference u.
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->hostHeader(), c.hostHeader);
  }
}

TEST(WebUrl, MalformedAddressesAreRefusedWithAReason) {
  const char* cases[] = {
      "ftp://h/",          "ws//h",          "ws://",         "ws://:80",       "ws://h:",
      "ws://h:0",          "ws://h:65536",   "ws://h:123456", "ws://h:8a",      "ws://user@h",
      "ws://bad_host/",    "ws://h /",       "ws://h\n",      "ws://[::1",      "ws://[::1]x",
      "ws://[zz]/",        "ws://[]:80",     "http://h\x7f/", "http://caf\xc3\xa9.fr/",
  };
  // The reason is an optional out-parameter; the length checks below leave it out.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_FALSE(weburl::Parse(text, &why));
    EXPECT_FALSE(why.empty());
  }
  // Pins the limit from both sides: a host of 253 characters passes, 254 does not.
  EXPECT_FALSE(weburl::Parse("ws://" + std::string(254, 'a')));
  EXPECT_TRUE(weburl::Parse("ws://" + std::string(253, 'a')));
}

}  // namespace
