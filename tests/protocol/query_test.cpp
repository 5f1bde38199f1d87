// The room connection's query: escaping and option round trips.
#include <gtest/gtest.h>

#include <string>

#include "protocol/frames.hpp"
#include "protocol/query.hpp"

using namespace proto;

// A space becomes %20 and not a plus sign. This has to match percentDecode, which leaves a plus as
// it is.
TEST(Query, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percentEncode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percentEncode("a b&c=d%e#f+g/h?"), "a%20b%26c%3Dd%25e%23f%2Bg%2Fh%3F");
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
  // The length is given because the literal starts with a zero byte, which would otherwise make
  // the string empty.
  EXPECT_EQ(percentEncode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(Query, PercentDecodingRefusesBadEscapes) {
  // Lower-case hex digits are accepted although percentEncode writes upper-case ones.
  EXPECT_EQ(percentDecode("a%20b%c3%A9"), "a b\xC3\xA9");
  EXPECT_EQ(percentDecode("plus+stays"), "plus+stays");
  // In "%%41" the first percent sign is followed by "%4", which is not a hex pair, so the valid
  // escape after it does not help.
  for (const char* bad : {"%", "%4", "abc%", "%G1", "%1G", "%%41"}) {
    EXPECT_FALSE(percentDecode(bad)) << bad;
  }
}

TEST(Query, OptionTextForms) {
  EXPECT_EQ(queryText("text as is"), "text as is");
  EXPECT_EQ(queryText(-42), "-42");
  // This is the largest uint64. Formatting it through a signed integer would give -1.
  EXPECT_EQ(queryText(Value(uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(queryText(true), "True");
  EXPECT_EQ(queryText(false), "False");
  EXPECT_EQ(queryText(0.25), "0.25");
}

TEST(Query, OptionsInOrderThenClientId) {
  const Value options = Value::map({{"create", true},
                                    {"roomName", "My room"},
                                    {"pieceType", 1},
                                    {"enableTurnTimeout", 0},
                                    {"requestId", 3}});
  EXPECT_EQ(buildRoomQuery(options, "cid"),
            "create=True&roomName=My%20room&pieceType=1&enableTurnTimeout=0&requestId=3&clientId=cid");
}

TEST(Query, HostileRoomNamesRoundTripWithoutTouchingOtherOptions) {
  const char* names[] = {
      "a&b=c", "&clientId=evil", "x%20y", "%", "%zz", "#fragment", "a b+c", "=", "&&", "?q=1",
      "\xE5\x90\x8D\xE5\x89\x8D", "line\nbreak", "tab\there", "", "semi;colon", "slash/back\\",
  };
  // The password and request id come after the name, so a separator that leaked out of the name
  // would change the pairs behind it.
  for (const char* name : names) {
    const Value options = Value::map({{"create", true}, {"roomName", name}, {"password", "p&w=d"}, {"requestId", 1}});
    const std::string query = buildRoomQuery(options, "client-7");
    EXPECT_EQ(query.find_first_of(" #\n"), std::string::npos) << query;
    auto pairs = decodeQuery(query);
    ASSERT_TRUE(pairs) << query;
    const QueryPairs expected = {
        {"create", "True"}, {"roomName", name}, {"password", "p&w=d"}, {"requestId", "1"}, {"clientId", "client-7"}};
    EXPECT_EQ(*pairs, expected) << query;
  }
}

TEST(Query, OptionNamedLikeTheClientIdIsDroppedAndThePlayerKeyNeverReachesTheUrl) {
  // The client id is given last, from the argument. The option of that name is left out, so the
  // key appears once.
  const Value options = Value::map({{kClientIdKey, "spoof"}, {"a", 1}, {"playerKey", "0123456789abcdef-secret"}});
  EXPECT_EQ(buildRoomQuery(options, "real"), "a=1&clientId=real");
}

TEST(Query, DecodeAcceptsLooseFormsAndRefusesBadEscapes) {
  EXPECT_EQ(*decodeQuery(""), QueryPairs{});
  // The leading question mark is skipped, the gap in "&&" gives no pair, and a key without an
  // equals sign gets an empty value.
  EXPECT_EQ(*decodeQuery("?a=1&&flag&b="), (QueryPairs{{"a", "1"}, {"flag", ""}, {"b", ""}}));
  EXPECT_FALSE(decodeQuery("a=1&b=%2"));
  EXPECT_FALSE(decodeQuery("%zz=1"));
}
