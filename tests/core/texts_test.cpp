/*
 * Pins the fixed texts, the placeholder formatting, the debug log switch and the millisecond
 * clock. Most tests run a table of inputs and expected results through one function. The log and
 * clock tests replace outside state for a short scope, a log capture or a fixed time, and the log
 * test also flips a global switch that must be on again for later tests.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/date_time_util.hpp"
#include "core/debug_log.hpp"
#include "core/game_strings.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"

namespace {

TEST(GameStrings, KeysAndRoomNamesSharedWithTheOutsideWorld) {
  // The expected texts are written out because saved settings are found by their exact key. Note
  // the different capitals in soundFx and soundFX: evening them out would lose one stored setting.
  const std::pair<const std::string&, const char*> cases[] = {
      {GameStrings::SINGLE_PLAYER_ROOM, "SinglePlayerRoom"},
      {GameStrings::MULTI_PLAYER_ROOM, "MultiPlayerRoom"},
      {GameStrings::PREF_MY_USER_NAME, "pref_my_user_name"},
      {GameStrings::PREF_MY_COUNTRY_CODE, "pref_my_country_code"},
      {GameStrings::PREF_BGM_ENABLE, "pref_bgm_enable"},
      {GameStrings::PREF_BGM_VOLUME, "pref_bgm_volume"},
      {GameStrings::PREF_SOUNDFX_ENABLE, "pref_soundFx_enable"},
      {GameStrings::PREF_SOUNDFX_VOLUME, "pref_soundFX_volume"},
      {GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, "pref_show_last_move_enable"},
      {GameStrings::DEFAULT_COUNTRY_CODE, "jp"},
      {ErrorCode::JOIN_ERROR, "join_request_fail"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(GameStrings, FormatReplacesNumberedPlaceholders) {
  EXPECT_EQ(GameStrings::Format(GameStrings::MSG_WIN_COUNT_RESULT, 0, 12), "0 - 12");
  EXPECT_EQ(GameStrings::Format(GameStrings::MSG_WIN_COUNT_RESULT, 2, 1), "2 - 1");
  EXPECT_EQ(GameStrings::Format(GameStrings::MSG_WIN_COUNT_RESULT, -3, 100), "-3 - 100");
  // Placeholders go by number, so they may be repeated or come in another order than the
  // arguments.
  EXPECT_EQ(GameStrings::Format("{1}/{0}/{1}", "a", std::string("b")), "b/a/b");
  // Nothing to put in: the text stays as it is.
  EXPECT_EQ(GameStrings::Format(GameStrings::MSG_WIN_COUNT_RESULT, 7), "7 - {1}");
  // A name, an empty pair of braces and an unclosed brace are not placeholders and stay as
  // written.
  EXPECT_EQ(GameStrings::Format("{x} {} {0", 1), "{x} {} {0");
  // Twenty nines do not fit in 64 bits; the number must neither throw nor wrap round to a valid
  // index.
  EXPECT_EQ(GameStrings::Format("{99999999999999999999}", 1), "{99999999999999999999}");
}

TEST(ErrorCode, OnlyTheExactTextIsAJoinError) {
  // Near misses in capitals, surrounding spaces and length must all fail, so the comparison may
  // not trim or fold case.
  const std::pair<const char*, bool> cases[] = {
      {"join_request_fail", true},   {"Join_request_fail", false}, {"JOIN_REQUEST_FAIL", false},
      {"join_request_fail ", false}, {" join_request_fail", false}, {"join_request_fai", false},
      {"", false},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(ErrorCode::IsJoinError(message), expected) << message;
}

TEST(DebugLog, WritesUnchangedAtEachLevelOnlyWhenSwitchedOn) {
  struct Case {
    void (*write)(std::string_view);
    engine::LogLevel level;
  };
  const Case cases[] = {
      {&DebugLog::Log, engine::LogLevel::Info},
      {&DebugLog::LogWarning, engine::LogLevel::Warning},
      {&DebugLog::LogError, engine::LogLevel::Error},
  };
  ASSERT_TRUE(DebugLog::IsDebug);  // the default
  for (const auto& c : cases) {
    // A fresh capture for each level, so the single entry expected below can only come from this
    // round.
    engine::LogCapture cap(false);
    c.write("x");
    DebugLog::IsDebug = false;
    c.write("y");
    DebugLog::IsDebug = true;
    EXPECT_EQ(cap.entries(), (std::vector<engine::LogEntry>{{c.level, "x"}}));
  }
}

TEST(DateTimeUtil, MillisecondsSinceEpochTruncatedTowardZero) {
  using namespace std::chrono;
  // Rounding is toward zero on both sides of the epoch: -1500 microseconds gives -1, where
  // rounding down would give -2. The last row needs more than 32 bits.
  const std::pair<system_clock::duration, int64_t> cases[] = {
      {milliseconds(1500), 1500},
      {microseconds(1999), 1},
      {microseconds(-1500), -1},
      {seconds(1700000000), 1700000000000},
  };
  for (const auto& [since, expected] : cases) {
    engine::ScopedUtcNow fix{system_clock::time_point(since)};
    EXPECT_EQ(DateTimeUtil::currentTimeMillis(), expected);
  }
}

}  // namespace
