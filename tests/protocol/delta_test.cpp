// Fossil delta: what apply refuses, and create/apply round trips.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "protocol/delta.hpp"
#include "protocol/value.hpp"

namespace delta = proto::delta;

namespace {

// Writes a number in the delta format's base-64 digits, most significant first: 10 gives "A" and
// 64 gives "10". The do-while makes zero come out as "0" rather than as nothing.
std::string b64(uint64_t v) {
  static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 63]);
    v >>= 6;
  } while (v != 0);
  return s;
}

// Inverse of b64: "10" gives 1 * 64 + 0 = 64. The input must hold only characters from the digit
// table, because find's npos would otherwise be added to the result.
uint64_t fromB64(std::string_view s) {
  static const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
  uint64_t v = 0;
  for (char c : s) v = v * 64 + digits.find(c);
  return v;
}

// The checksum as it is spelt before the closing ";" of a delta.
std::string sum(std::string_view target) { return b64(delta::checksum(target)); }

// 26 bytes, so offset 0 is "a" and the first offset past the end is 26.
const std::string kSource = "abcdefghijklmnopqrstuvwxyz";

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A room state like the server's: event maps holding JSON texts and a board.
std::string stateLike(int moves) {
  // Two states one move apart differ in a board cell, the move's coordinates, the turn and the
  // timeout, and agree elsewhere. That gives a delta many long runs to copy.
  proto::Value state = proto::Value::map();
  proto::Value players = proto::Value::map();
  players.set("p1", proto::Value::map({{"data",
                                        "{\"playerId01\":\"aB3dE6gH9\",\"playerName01\":\"alice\","
                                        "\"countryCode01\":\"fr\",\"pieceType01\":1,\"playerId02\":"
                                        "\"zY8xW7vU6\",\"playerName02\":\"bob\",\"countryCode02\":\"jp\","
                                        "\"pieceType02\":2}"}}));
  state.set("ready2StartEvent", players);
  proto::Array board;
  board.resize(100, proto::Value(0));
  // Cells alternate between 1 and 2 in move order; the extra bound keeps the index inside the 100
  // cells.
  for (int i = 0; i < moves && i < 100; ++i) board[static_cast<size_t>(i)] = (i % 2) + 1;
  state.set("board", board);
  // Splits the move number into two decimal digits, so 23 gives x = 2 and y = 3.
  const int x = moves / 10, y = moves % 10;
  state.set("updateMoveEvent",
            proto::Value::map({{"m", proto::Value::map({{"data", "{\"senderId\":\"aB3dE6gH9\",\"x\":" +
                                                                    std::to_string(x) + ",\"y\":" +
                                                                    std::to_string(y) + ",\"pieceType\":1}"}})}}));
  state.set("changeTurnEvent",
            proto::Value::map({{"t", proto::Value::map({{"data", std::string("{\"turn\":\"") +
                                                                    (moves % 2 ? "zY8xW7vU6" : "aB3dE6gH9") +
                                                                    "\"}"}})}}));
  // Runs from 30 down to 1 and starts again: 29 moves give 1, and 30 moves give 30.
  state.set("turnTimeOut", 30 - moves % 30);
  // Padding fields bring the state to about 4 KiB, as history and metadata would.
  for (int i = 0; i < 60; ++i) state.set("history" + std::to_string(i), std::string(40, static_cast<char>('a' + i % 26)));
  return proto::encode(state);
}

}  // namespace

// One table row: name becomes the test's suffix, and delta is applied to kSource.
struct CorruptDelta {
  const char* name;
  std::string delta;
};

class DeltaRefuses : public testing::TestWithParam<CorruptDelta> {};

TEST_P(DeltaRefuses, WithAnError) {
  // The explicit output limit of 1000 is what the OverMaxOutput row exceeds. Lengths are base-64,
  // so its "1001" declares 262145 bytes.
  delta::ApplyResult r = delta::apply(kSource, GetParam().delta, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

// Rows aimed at a later check carry a correct checksum where possible, so that it cannot be the
// reason for refusal. CopyRangeOverflows uses offset 2^64 - 2, where adding the count of 3 wraps
// round to 1 and would look in range. ChecksumOver32Bits adds 2^32, which leaves the low 32 bits
// correct.
INSTANTIATE_TEST_SUITE_P(
    Table, DeltaRefuses,
    testing::Values(
        CorruptDelta{"Empty", ""},
        CorruptDelta{"LengthWithoutNewline", "3"},
        CorruptDelta{"LengthEndedByOtherByte", "3x3:abc" + sum("abc") + ";"},
        CorruptDelta{"LengthWithNoDigits", "\n3:abc" + sum("abc") + ";"},
        CorruptDelta{"LengthOverflowsInteger", std::string(12, '~') + "\n"},
        CorruptDelta{"OverMaxOutput", "1001\n"},
        CorruptDelta{"UnknownCommand", "3\n3?abc" + sum("abc") + ";"},
        CorruptDelta{"CommandWithNoDigits", "3\n:abc" + sum("abc") + ";"},
        CorruptDelta{"CountAtEndOfDelta", "3\n3"},
        CorruptDelta{"CopyWithoutOffset", "3\n3@,0;"},
        CorruptDelta{"CopyWithoutComma", "3\n3@0" + sum("abc") + ";"},
        CorruptDelta{"CopyPastSourceEnd", "3\n3@24," + sum("yz?") + ";"},
        CorruptDelta{"CopyOffsetPastSource", "1\n1@" + b64(27) + "," + sum("a") + ";"},
        CorruptDelta{"CopyRangeOverflows", "3\n3@" + b64(std::numeric_limits<uint64_t>::max() - 1) + ",0;"},
        CorruptDelta{"InsertPastDeltaEnd", "5\n5:ab"},
        CorruptDelta{"InsertPastDeclaredLength", "2\n3:abc" + sum("abc") + ";"},
        CorruptDelta{"CopyPastDeclaredLength", "2\n3@0," + sum("abc") + ";"},
        CorruptDelta{"ShorterThanDeclared", "5\n3:abc" + sum("abc") + ";"},
        CorruptDelta{"ChecksumMismatch", "3\n3:abc" + b64(delta::checksum("abc") + 1) + ";"},
        CorruptDelta{"ChecksumOver32Bits", "3\n3:abc" + b64(delta::checksum("abc") + (uint64_t{1} << 32)) + ";"},
        CorruptDelta{"EndsBeforeEndCommand", "3\n3:abc"},
        CorruptDelta{"BytesAfterEnd", "3\n3:abc" + sum("abc") + ";x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Delta, AppliesHandWrittenCommands) {
  const std::string target = "XYZdefghPQ";
  // "A" declares 10 bytes. "3:XYZ" inserts three, "5@3," copies "defgh" from offset 3, and "2:PQ"
  // inserts two, which makes 3 + 5 + 2 = 10.
  const std::string d = "A\n3:XYZ5@3,2:PQ" + sum(target) + ";";
  delta::ApplyResult r = delta::apply(kSource, d);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, target);
}

// The checksum adds big-endian 32-bit words. A lone 01 therefore counts as 01000000, and five
// bytes give 00000002 + 03000000. Strings with zero bytes are built with explicit lengths so they
// are not cut short.
TEST(Delta, ChecksumPadsTheLastWordWithZeros) {
  EXPECT_EQ(delta::checksum(""), 0u);
  EXPECT_EQ(delta::checksum("\x01"), 0x01000000u);
  EXPECT_EQ(delta::checksum(std::string("\x00\x00\x00\x02\x03", 5)), 0x03000002u);
  // The sum wraps modulo 2^32.
  EXPECT_EQ(delta::checksum(std::string("\xff\xff\xff\xff\x00\x00\x00\x02", 8)), 1u);
}

// With no bytes to produce there is no copy or insert command, and the checksum of nothing is 0.
TEST(Delta, EmptyTargetIsJustLengthAndChecksum) {
  EXPECT_EQ(delta::create(kSource, ""), "0\n0;");
  delta::ApplyResult r = delta::apply(kSource, "0\n0;");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, "");
}

// The source contains the target, yet the expected delta spells out the four bytes instead of
// copying them.
TEST(Delta, SmallTargetIsOneInsert) {
  const std::string source(4096, 'q');
  EXPECT_EQ(delta::create(source, "qqqq"), "4\n4:qqqq" + sum("qqqq") + ";");
}

TEST(Delta, RoundTripsOnRandomEdits) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    const size_t n = rng() % 3000;
    std::string source = randomBytes(rng, n);
    std::string target = source;
    const int edits = static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // An empty target uses position 0, which avoids a modulo by zero and is still valid for
      // insert and erase.
      const size_t at = target.empty() ? 0 : rng() % target.size();
      switch (rng() % 3) {
        case 0: target.insert(at, randomBytes(rng, rng() % 40)); break;
        // erase stops at the end of the string, so the count may reach past it.
        case 1: target.erase(at, rng() % 40); break;
        default:
          if (!target.empty()) target[at] = static_cast<char>(rng());
      }
    }
    if (round % 10 == 0) target = randomBytes(rng, rng() % 500);  // unrelated target
    // The target is already built, so these rounds must create it from an empty source, with
    // nothing to copy.
    if (round % 17 == 0) source.clear();
    const std::string d = delta::create(source, target);
    delta::ApplyResult r = delta::apply(source, d);
    ASSERT_TRUE(r.ok) << "round " << round << ": " << r.error;
    ASSERT_EQ(r.output, target) << "round " << round;
  }
}

TEST(Delta, RoundTripsLargeAndIdenticalBuffers) {
  std::mt19937 rng(7);
  const std::string big = randomBytes(rng, 1 << 20);
  // Three long pieces of the source in a different order after a six-byte prefix, which moves them
  // all to new offsets.
  const std::string shifted = "prefix" + big.substr(1000, 500000) + big.substr(0, 1000) + big.substr(500000);
  for (const std::string* target : {&big, &shifted}) {
    const std::string d = delta::create(big, *target);
    // The shifted buffer has 6 + 500000 + 1000 + 548576 = 1049582 bytes, slightly over 1 MiB, so a
    // 2 MiB limit is passed.
    delta::ApplyResult r = delta::apply(big, d, 2u << 20);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, *target);
    // Random data of this size fits in under 100 bytes only if the long matches are found and
    // copied, even at shifted offsets.
    EXPECT_LT(d.size(), 100u);
  }
}

TEST(Delta, OneMoveChangeToAStateIsSmall) {
  // Forty steps include the awkward ones: from 9 to 10 both coordinates change, and from 29 to 30
  // the timeout jumps from 1 back to 30.
  for (int moves = 0; moves < 40; ++moves) {
    const std::string before = stateLike(moves);
    const std::string after = stateLike(moves + 1);
    // Keeps the size bound below meaningful: the delta must be a small fraction of the state.
    ASSERT_GT(before.size(), 3500u);
    const std::string d = delta::create(before, after);
    EXPECT_LT(d.size(), 100u) << "move " << moves;
    delta::ApplyResult r = delta::apply(before, d);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, after);
  }
}

// Damaged deltas: an accepted one yields exactly its declared length; most are refused.
TEST(Delta, MutatedDeltasAreRefusedOrConsistent) {
  std::mt19937 rng(5);
  const std::string source = stateLike(10);
  const std::string good = delta::create(source, stateLike(11));
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string d = good;
    const int flips = 1 + static_cast<int>(rng() % 3);
    // Replacements come from 18 characters that the delta syntax uses, so damage often yields
    // plausible commands and reaches deeper checks. A draw can repeat the character already there,
    // so some rounds leave the delta intact and it is rightly accepted.
    for (int i = 0; i < flips; ++i) d[rng() % d.size()] = "0123456789@:,;\nAz~"[rng() % 18];
    if (rng() % 5 == 0) d.resize(rng() % d.size());
    delta::ApplyResult r = delta::apply(source, d, 1 << 16);
    if (!r.ok) {
      ++refused;
      ASSERT_FALSE(r.error.empty());
      continue;
    }
    const size_t newline = d.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // The text before the first newline is the declared length in base-64, which an accepted delta
    // must have produced exactly.
    ASSERT_EQ(fromB64(d.substr(0, newline)), r.output.size());
  }
  // At least 95 percent of the 20000 rounds must be refused, so an apply that accepts damage too
  // readily fails here.
  EXPECT_GT(refused, 19000);
}
