// MessagePack encoding of Value, and what decode refuses.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "protocol/document.hpp"
#include "protocol/value.hpp"

using proto::Array;
using proto::Binary;
using proto::Value;

namespace {

// Takes ints so that values such as 0xc1 can be written without a narrowing error. Zero bytes are
// kept, unlike with a plain string literal.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

TEST(Codec, RoundTripKeepsEveryKindAndMapOrder) {
  // The integers are the two ends of the 64-bit ranges, and the binary is built with an explicit
  // length so that its leading zero byte survives.
  Value v = Value::map({
      {"zeta", Value()},
      {"yes", true},
      {"neg", Value(std::numeric_limits<int64_t>::min())},
      {"big", Value(std::numeric_limits<uint64_t>::max())},
      {"whole", 2.0},
      {"half", 0.5},
      {"text", "h\xC3\xA9llo"},
      {"bin", Binary{std::string("\0\xff", 2)}},
      {"list", Array{1, "two", Array{}, Value::map()}},
      {"alpha", Value::map({{"b", 1}, {"a", 2}})},
  });
  std::string error;
  auto back = proto::decode(proto::encode(v), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, v);
  // Order is not part of equality, so check it separately.
  std::vector<std::string> keys;
  for (const auto& [k, e] : *back->asMap()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "yes", "neg", "big", "whole", "half", "text", "bin",
                                            "list", "alpha"}));
  // The nested map was written with "b" before "a", so sorting keys at any level would show here.
  EXPECT_EQ(back->find("alpha")->asMap()->front().first, "b");
  // An integral double stays a float on the wire.
  EXPECT_EQ(back->find("whole")->kind(), Value::Kind::Float);
}

// A signed and an unsigned 5 are equal, but -1 and the largest uint64_t are not, although they
// share the same 64 bits. Integer 1 and float 1.0 differ because the kinds differ.
TEST(Codec, IntegersCompareAcrossKinds) {
  EXPECT_EQ(Value(int64_t{5}), Value(uint64_t{5}));
  EXPECT_NE(Value(int64_t{-1}), Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_NE(Value(1), Value(1.0));
}

// The copy is changed both by overwriting a key and by adding one, and neither may show through in
// the original.
TEST(Codec, MapCopiesDoNotShareWrites) {
  Value a = Value::map({{"k", 1}});
  Value b = a;
  b.set("k", 2);
  b.set("new", 3);
  EXPECT_EQ(*a.find("k")->asInt(), 1);
  EXPECT_EQ(a.find("new"), nullptr);
  EXPECT_EQ(*b.find("k")->asInt(), 2);
}

// One table row: the name becomes the test's suffix, so it must be unique and alphanumeric.
struct BadInput {
  const char* name;
  std::string bytes;
};

class CodecRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(CodecRefuses, WithAReason) {
  std::string error;
  EXPECT_FALSE(proto::decode(GetParam().bytes, &error));
  EXPECT_FALSE(error.empty());
  // The in-place reader refuses the same input with the same reason.
  proto::Document doc;
  std::string docError;
  EXPECT_FALSE(doc.parse(GetParam().bytes, &docError));
  EXPECT_EQ(docError, error);
  EXPECT_TRUE(doc.empty());
}

// Builds arrays nested depth levels deep around the integer 0. For example, nested(2) is 91 91 00,
// which reads as [[0]].
std::string nested(int depth) {
  std::string s(static_cast<size_t>(depth), '\x91');  // fixarray of one element
  s.push_back('\x00');
  return s;
}

// Most rows are a header byte that promises something the rest does not deliver: 0xa5 announces
// five string bytes and two follow, 0x93 announces three elements and two follow. The Extension
// row is complete MessagePack, yet its type is refused. The last row is one level beyond the
// default depth of 32.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecRefuses,
    testing::Values(
        BadInput{"Empty", ""},
        BadInput{"NeverUsedByte", bytes({0xc1})},
        BadInput{"TruncatedString", bytes({0xa5, 'a', 'b'})},
        BadInput{"TrailingBytes", bytes({0x01, 0x02})},
        // Hostile lengths: nothing may be allocated for what is not there.
        BadInput{"Str32ClaimingFourGigabytes", bytes({0xdb, 0xff, 0xff, 0xff, 0xff, 'a', 'b', 'c'})},
        BadInput{"Bin32ClaimingFourGigabytes", bytes({0xc6, 0xff, 0xff, 0xff, 0xff, 0})},
        BadInput{"Array32ClaimingFourGigaElements", bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0})},
        BadInput{"Map32ClaimingFourGigaPairs", bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'k', 0})},
        BadInput{"Ext32ClaimingFourGigabytes", bytes({0xc9, 0xff, 0xff, 0xff, 0xff, 1})},
        BadInput{"ArrayShortOfElements", bytes({0x93, 1, 2})},
        BadInput{"IntegerKey", bytes({0x81, 0x01, 0x02})},
        BadInput{"ArrayKey", bytes({0x81, 0x90, 0x02})},
        BadInput{"NilKey", bytes({0x81, 0xc0, 0x02})},
        BadInput{"DuplicateKey", bytes({0x82, 0xa1, 'k', 1, 0xa1, 'k', 2})},
        BadInput{"Extension", bytes({0xd4, 1, 0})},
        BadInput{"TooDeep", nested(33)}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the arrays count towards the limit, not the integer inside them: with a limit of 4, four
// arrays pass and five fail, in both readers.
TEST(Codec, DepthLimitIsInclusive) {
  EXPECT_TRUE(proto::decode(nested(32)));
  EXPECT_TRUE(proto::decode(nested(4), nullptr, 4));
  EXPECT_FALSE(proto::decode(nested(5), nullptr, 4));
  proto::Document doc;
  EXPECT_TRUE(doc.parse(nested(32)));
  EXPECT_TRUE(doc.parse(nested(4), nullptr, 4));
  EXPECT_FALSE(doc.parse(nested(5), nullptr, 4));
}

TEST(Codec, DuplicateKeysFoundInLargeMaps) {
  Value v = Value::map();
  // Forty entries exceed the 15 that a one-byte map header can hold, so this covers a larger form
  // than the two-key row in the table.
  for (int i = 0; i < 40; ++i) v.set("k" + std::to_string(i), i);
  std::string enc = proto::encode(v);
  ASSERT_TRUE(proto::decode(enc));
  // Rename the last key to an earlier key of the same length.
  const std::string last = "\xa3k39";
  const std::string dup = "\xa3k10";
  // 0xa3 is the header of a three-byte string, so the match includes the key's length byte. Both
  // keys have three characters, so the rest of the encoding stays valid and the repeated k10 is
  // the sole reason to refuse it.
  enc.replace(enc.rfind(last), last.size(), dup);
  EXPECT_FALSE(proto::decode(enc));
  EXPECT_FALSE(proto::Document().parse(enc));
}

// Damaged frames: whatever decodes must re-encode to the same value, and the rest is refused.
TEST(Codec, MutatedInputIsDecodedConsistentlyOrRefused) {
  const std::string good = proto::encode(Value::map({
      {"list", Array{1, -2, 3.5, "text", Binary{"b"}, Array{Value::map({{"k", true}})}}},
      {"long", std::string(300, 'x')},
      {"n", Value(uint64_t{1} << 40)},
  }));
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(99);
  int decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    // About a quarter of the rounds also cut the input short, possibly to nothing.
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    std::string error;
    auto v = proto::decode(bytes, &error, 8);
    // The in-place reader accepts exactly what decode accepts, as the same value.
    proto::Document doc;
    std::string docError;
    const bool read = doc.parse(bytes, &docError, 8);
    ASSERT_EQ(read, v.has_value());
    if (!v) {
      ASSERT_FALSE(error.empty());
      ASSERT_EQ(docError, error);
      continue;
    }
    ASSERT_EQ(doc.toValue(), *v);
    ++decoded;
    // Values are compared rather than bytes, because MessagePack can spell one value in several
    // ways and damaged input need not use the spelling encode picks.
    auto again = proto::decode(proto::encode(*v), nullptr, 8);
    ASSERT_TRUE(again);
    ASSERT_EQ(*again, *v);
  }
  // Guards against a run in which each input was refused and the checks above never ran.
  EXPECT_GT(decoded, 0);
}
