/*
 * Checks the preference store against real files in a temporary folder: values set in one Prefs
 * are read back by a later one, and damaged or unwritable storage leads to defaults and a logged
 * warning. The fixture gives each test its own folder, which does not exist until a save or
 * WriteFile creates it. A typical test prepares the folder, opens a Prefs, acts on it, and then
 * opens another Prefs or lists the folder to see what reached the disk. A LogCapture is opened
 * before the Prefs whose loading it has to record.
 */
#include "engine/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/log.hpp"

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using engine::Prefs;

namespace {

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run side by side out of
    // each other's folders.
    dir_ = fs::temp_directory_path() /
           ("gomoku-prefs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left. The folder is not made
    // again, so a Prefs opened first thing finds none.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& text) {
    fs::create_directories(dir_);
    // The unnamed stream closes at the end of this statement, so the text is in the file before a
    // test opens it. Binary mode keeps damaged bytes as given.
    std::ofstream(dir_ / Prefs::kFileName, std::ios::binary) << text;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to compare the same way in
    // each run.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(PrefsTest, ValuesSurviveReopeningAndSaveLeavesOnlyTheFile) {
  {
    Prefs p(dir_);
    p.SetString("name", "Ünïcode \"quoted\"\n");
    p.SetInt("count", -7);
    // 0.3f has no exact binary form, so the equal read below holds only if the file keeps enough
    // digits.
    p.SetFloat("volume", 0.3f);
    p.SetInt("replaced", 1);
    // The second set replaces the type along with the value, which is why GetInt later gives its
    // default 42.
    p.SetString("replaced", "now a string");
    ASSERT_TRUE(p.Save());
  }
  // A list of exactly one name also shows that no temporary file stays behind after the save.
  EXPECT_EQ(Files(), std::vector<std::string>{Prefs::kFileName});
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions; 0700 admits only the owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Prefs p(dir_);
  EXPECT_EQ(p.GetString("name"), "Ünïcode \"quoted\"\n");
  EXPECT_EQ(p.GetInt("count", 0), -7);
  EXPECT_EQ(p.GetFloat("volume", 1.0f), 0.3f);  // exactly, not approximately
  EXPECT_EQ(p.GetString("replaced"), "now a string");
  EXPECT_EQ(p.GetInt("replaced", 42), 42);  // another type reads as the default
  EXPECT_FALSE(p.HasKey("absent"));
  EXPECT_EQ(p.GetFloat("absent", 1.0f), 1.0f);
}

TEST_F(PrefsTest, DestructorSavesPendingChanges) {
  { Prefs(dir_).SetInt("k", 5); }
  // The Prefs in the block above is a temporary that dies at the end of its statement, so 5 can
  // only have come from a save in its destructor.
  EXPECT_EQ(Prefs(dir_).GetInt("k", 0), 5);
}

TEST_F(PrefsTest, ALeftoverFromACrashedWriteDoesNotHurt) {
  {
    Prefs p(dir_);
    p.SetInt("k", 1);
    ASSERT_TRUE(p.Save());
  }
  // A crash after writing half a temporary file and before the rename.
  const fs::path leftover = dir_ / (std::string(Prefs::kFileName) + ".tmp-abc123");
  std::ofstream(leftover) << "{\"version\":1,\"entr";
  // The leftover is made an hour old before the store opens, so the removal checked below covers
  // an old file and says nothing of a fresh one.
  fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));

  LogCapture log(false);
  Prefs p(dir_);
  EXPECT_EQ(p.GetInt("k", 0), 1);
  EXPECT_EQ(log.Count(LogLevel::Warning), 0u);
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(PrefsTest, DamagedFileIsSetAsideAndDefaultsAreRead) {
  // The binary case gives its length, 3 bytes plus 8 characters, because a plain C string would
  // end at the leading zero byte.
  const std::string cases[] = {
      "",                                                  // empty
      "{\"version\":1,\"entries\":{\"k\":{\"type\":\"int\",\"valu",  // cut short
      std::string("\x00\xff\xfe garbage", 11),             // binary
      "[1,2,3]",                                           // JSON, wrong shape
      "{\"version\":99,\"entries\":{}}",                   // unknown format
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // Each round starts without a folder, so the file set aside in the round before cannot be
    // counted in this one.
    fs::remove_all(dir_);
    WriteFile(text);
    LogCapture log(false);
    Prefs p(dir_);
    EXPECT_EQ(p.GetInt("k", 3), 3);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "set aside"));
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    // rfind from position 0 can only match at the very start, which makes this a prefix test. With
    // one file in the folder, it also shows that the original name is gone.
    EXPECT_EQ(files[0].rfind(std::string(Prefs::kFileName) + ".corrupt-", 0), 0u) << files[0];

    // The store keeps working and writes a fresh file beside the damaged one.
    p.SetInt("k", 4);
    EXPECT_TRUE(p.Save());
    EXPECT_EQ(Prefs(dir_).GetInt("k", 0), 4);
  }
}

TEST_F(PrefsTest, BadEntriesAreSkippedAndTheRestIsKept) {
  // Two of the seven entries are usable. 99999999999 does not fit a 32-bit int and 1e300 does not
  // fit a float, so both are dropped, not clamped. With the three malformed ones that makes the 5
  // in the warning.
  WriteFile(R"({"version":1,"entries":{
      "good":{"type":"int","value":2},
      "huge":{"type":"int","value":99999999999},
      "wrongType":{"type":"int","value":"x"},
      "noType":{"value":1},
      "notObject":5,
      "f":{"type":"float","value":1e300},
      "s":{"type":"string","value":"ok"}}})");
  LogCapture log(false);
  Prefs p(dir_);
  EXPECT_EQ(p.GetInt("good", 0), 2);
  EXPECT_EQ(p.GetString("s"), "ok");
  EXPECT_FALSE(p.HasKey("huge"));
  EXPECT_FALSE(p.HasKey("f"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "5 damaged entries"));
  EXPECT_TRUE(fs::exists(dir_ / Prefs::kFileName));  // not set aside for a few bad entries
}

TEST_F(PrefsTest, UnwritableFolderLogsAndKeepsValuesInMemory) {
  // A path below a regular file cannot be created, even by root.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  LogCapture log(false);
  Prefs p(dir_ / "file" / "gomoku");
  p.SetString("name", "bob");
  EXPECT_FALSE(p.Save());
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "could not be saved"));
  EXPECT_EQ(p.GetString("name"), "bob");
  // A failed save leaves the changes marked as unsaved, so they are not taken for stored.
  EXPECT_TRUE(p.HasUnsavedChanges());
}

TEST_F(PrefsTest, NonFiniteFloatsAreRefused) {
  LogCapture log(false);
  Prefs p(dir_);
  p.SetFloat("v", 0.5f);
  // A refused value leaves the key as it was: v keeps 0.5 and w is never created. Each refusal
  // logs its own warning, hence two.
  p.SetFloat("v", std::numeric_limits<float>::quiet_NaN());
  p.SetFloat("w", std::numeric_limits<float>::infinity());
  EXPECT_EQ(p.GetFloat("v", 0.0f), 0.5f);
  EXPECT_FALSE(p.HasKey("w"));
  EXPECT_EQ(log.Count(LogLevel::Warning), 2u);
}

TEST(PrefsDirectory, FollowsXdgConfigHomeAndIgnoresRelativeValues) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because setenv may invalidate the pointer from getenv. After that oldXdg
  // serves only to tell a variable that was unset from one that was empty.
  const std::string saved = oldXdg ? oldXdg : "";
  const char* home = std::getenv("HOME");
  // Checked before the environment is changed, since a failed assert returns at once and would
  // skip the restore at the end.
  ASSERT_NE(home, nullptr);

  ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
  EXPECT_EQ(Prefs::DefaultDirectory(), fs::path("/some/where/gomoku"));
  for (const char* ignored : {"", "relative/path"}) {
    ::setenv("XDG_CONFIG_HOME", ignored, 1);
    EXPECT_EQ(Prefs::DefaultDirectory(), fs::path(home) / ".config" / "gomoku");
  }
  // The environment belongs to the whole process, so later tests would see the changed value.
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
