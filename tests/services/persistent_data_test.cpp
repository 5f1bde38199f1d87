/*
 * Runs PersistentData on a real preference file, with a local HTTP server in place of the
 * geolocation service. Creating the component loads the settings cache and, unless a country code
 * is already known, starts a lookup; the tests then step the engine until its routines have ended.
 * Restart imitates a new process over the same file, which shows what was really stored. The
 * default Prefs, the lookup address and the cache are static and outlive an engine, so a test has
 * to set them up before it calls Create.
 */
#include "services/persistent_data.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/game_strings.hpp"
#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/prefs.hpp"
#include "http_test_server.hpp"

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using engine::Prefs;
using testsupport::TestHttpServer;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("gomoku-profile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    Restart();
  }
  // The engine goes first, so its objects are gone before the default store is taken away and the
  // folder deleted. The address is static and would otherwise carry over into the next test.
  void TearDown() override {
    engine_.reset();
    Prefs::SetDefault(nullptr);
    PersistentData::SetGeolocationUrl("");
    fs::remove_all(dir_);
  }

  // A new process: a fresh engine over the same preference file, cache back
  // at its initial values.
  void Restart() {
    // Without this the old engine would live until emplace below, and its objects could meet the
    // new store and the reset fields.
    engine_.reset();
    Prefs::SetDefault(std::make_unique<Prefs>(dir_));
    PersistentData::bgmEnable = PersistentData::soundFxEnable = PersistentData::showLastMoveEnable = true;
    PersistentData::bgmVolume = PersistentData::soundFxVolume = 1.0f;
    PersistentData::totalWinCount = -1;
    engine_.emplace(std::make_unique<engine::ManualClock>());
  }

  // The game object owns the component, so the reference is good only until that object is
  // destroyed or Restart is called. A stored code prevents the lookup on creation; a missing one
  // or the "-1" marker does not.
  PersistentData& Create() {
    return engine::GameObject::Create("PersistentData")->AddComponent<PersistentData>();
  }

  // Steps frames while the network thread works; the cap only keeps a broken
  // build from hanging.
  template <class Pred>
  bool StepUntil(Pred done) {
    // The limit is in real time because the requests go over a real socket, however fast the
    // frames are stepped.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > cap) return false;
      engine_->Step(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Lookups run as engine routines. Tests wait for this as well as for their answer, because the
  // lookup started by the creation may finish after the one they asked for.
  bool LookupsFinished() { return engine_->routineCount() == 0; }
  // Tells three cases apart: no entry gives nullopt, an entry of another type gives the
  // placeholder text, and a string gives itself.
  std::optional<std::string> Stored() {
    Prefs& p = Prefs::Default();
    if (!p.HasKey(GameStrings::PREF_MY_COUNTRY_CODE)) return std::nullopt;
    return p.GetString(GameStrings::PREF_MY_COUNTRY_CODE, "<not a string>");
  }

  fs::path dir_;
  std::optional<engine::Engine> engine_;
};

TEST_F(ProfileTest, FirstStartWithoutNetworkStoresTheMarker) {
  // The server lives only long enough to be given a port; once it is gone nothing listens there,
  // and the connection fails.
  unsigned short closedPort;
  { closedPort = TestHttpServer([](const std::string&) { return TestHttpServer::Reply{}; }).port(); }
  PersistentData::SetGeolocationUrl("http://127.0.0.1:" + std::to_string(closedPort) + "/json");

  LogCapture log(false);
  PersistentData& pd = Create();
  EXPECT_EQ(pd.GetMyContryCode(), "jp");  // nothing stored yet
  std::optional<std::string> answer;
  pd.GetMyContryCode([&](std::string code) { answer = code; });
  ASSERT_TRUE(StepUntil([&] { return answer && LookupsFinished(); }));

  // A failed lookup shows two faces: the callback gets the default "jp", while the store and the
  // direct getter hold the marker "-1".
  EXPECT_EQ(*answer, "jp");
  EXPECT_EQ(Stored(), "-1");
  EXPECT_EQ(pd.GetMyContryCode(), "-1");
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Cannot connect to destination host"));
}

// The marker counts as unknown, so both lookups go out in the first run. A real code ends the
// asking, also after a restart.
TEST_F(ProfileTest, LearntCodeIsStoredLowerCaseAndNeverAskedForAgain) {
  TestHttpServer server([](const std::string&) {
    return TestHttpServer::Reply{200, R"({"status":"success","country":"Japan","countryCode":"JP",)"
                                      R"("region":"13","regionName":"Tokyo","timezone":"Asia/Tokyo","lat":35.6})"};
  });
  PersistentData::SetGeolocationUrl(server.url("/json"));
  Prefs::Default().SetString(GameStrings::PREF_MY_COUNTRY_CODE, "-1");  // an earlier start failed

  std::optional<std::string> answer;
  Create().GetMyContryCode([&](std::string code) { answer = code; });
  ASSERT_TRUE(StepUntil([&] { return answer && LookupsFinished(); }));
  EXPECT_EQ(*answer, "jp");
  EXPECT_EQ(Stored(), "jp");
  EXPECT_EQ(server.requestCount(), 2);  // the creation's own lookup and the one asked for
  EXPECT_EQ(server.targets().front(), "/json");

  Restart();
  PersistentData& pd = Create();
  // Clears the first run's answer, which would otherwise satisfy the next check.
  answer.reset();
  pd.GetMyContryCode([&](std::string code) { answer = code; });
  EXPECT_EQ(answer, "jp");  // answered at once
  // A few frames give a lookup started by mistake the chance to show up in the request count.
  engine_->StepFrames(5, 1.0 / 60);
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_EQ(pd.GetMyContryCode(), "jp");
}

// Two letters or the longer GB form are accepted in any case and stored in lower case, so "gb-Sct"
// becomes "gb-sct".
TEST_F(ProfileTest, AcceptedCountryCodeForms) {
  for (const char* code : {"DE", "us", "GB-ENG", "gb-Sct"}) {
    SCOPED_TRACE(code);
    Restart();  // one PersistentData per process: a second one would remove itself
    // Restart opens the same file again, and the code stored in the previous round would prevent
    // this round's lookup.
    Prefs::Default().DeleteAll();
    TestHttpServer server([code](const std::string&) {
      // The pieces join to {"countryCode":"DE"} for the first code.
      return TestHttpServer::Reply{200, std::string(R"({"countryCode":")") + code + "\"}"};
    });
    PersistentData::SetGeolocationUrl(server.url());
    Create();
    ASSERT_TRUE(StepUntil([&] { return LookupsFinished(); }));
    std::string lower(code);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Stored(), lower);
  }
}

// Every case ends with the marker stored and "jp" answered; they differ in what is logged. An
// error status wins over the body, so the 404 fails although it carries a valid code. A missing,
// empty or non-string code is passed over silently, while broken JSON or a malformed code is
// logged.
TEST_F(ProfileTest, FailedLookupsStoreTheMarkerAndAnswerTheDefault) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* loggedError;  // nullptr: nothing logged
  } cases[] = {
      {"error status, no body", 500, "", "HTTP/1.1 500 Internal Server Error"},
      {"not found", 404, "{\"countryCode\":\"JP\"}", "HTTP/1.1 404 Not Found"},
      {"empty body", 200, "", nullptr},
      {"no countryCode", 200, R"({"status":"fail","message":"reserved range"})", nullptr},
      {"empty countryCode", 200, R"({"countryCode":""})", nullptr},
      {"countryCode not a string", 200, R"({"countryCode":81})", nullptr},
      {"not JSON", 200, "<html>busy</html>", "parse error"},
      {"truncated JSON", 200, R"({"countryCode":"J)", "parse error"},
      {"JSON array", 200, R"(["JP"])", "not a JSON object"},
      {"path traversal", 200, R"({"countryCode":"../x"})", "no valid country code"},
      {"three letters", 200, R"({"countryCode":"JPN"})", "no valid country code"},
      {"non-ASCII letters", 200, "{\"countryCode\":\"\xc3\x85X\"}", "no valid country code"},
      {"newline", 200, R"({"countryCode":"J\nP"})", "no valid country code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Prefs::Default().DeleteAll();
    TestHttpServer server([&c](const std::string&) { return TestHttpServer::Reply{c.status, c.body}; });
    PersistentData::SetGeolocationUrl(server.url());

    // Made after Restart and before Create, so it sees the messages of this case's lookups alone.
    LogCapture log(false);
    std::optional<std::string> answer;
    Create().GetMyContryCode([&](std::string code) { answer = code; });
    ASSERT_TRUE(StepUntil([&] { return answer && LookupsFinished(); }));
    EXPECT_EQ(*answer, "jp");
    EXPECT_EQ(Stored(), "-1");
    if (c.loggedError) {
      EXPECT_TRUE(log.Contains(LogLevel::Error, c.loggedError));
    } else {
      EXPECT_EQ(log.Count(LogLevel::Error), 0u);
    }
  }
}

// The server never replies, so both lookups are still open when their owner is destroyed. An
// abandoned lookup is not a failed one: the store stays empty and does not get the marker.
TEST_F(ProfileTest, LookupAbandonedOnDestroyAnswersNobodyAndStoresNothing) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::Reply::Hang(); });
  PersistentData::SetGeolocationUrl(server.url());

  PersistentData& pd = Create();
  bool answered = false;
  pd.GetMyContryCode([&](std::string) { answered = true; });
  ASSERT_TRUE(StepUntil([&] { return server.requestCount() == 2; }));  // both requests in flight
  engine::Destroy(&pd.gameObject());
  // Leaves time for a late callback or write to happen before the checks.
  engine_->StepFrames(30, 1.0 / 60);

  EXPECT_EQ(engine_->routineCount(), 0u);
  EXPECT_FALSE(answered);
  EXPECT_EQ(Stored(), std::nullopt);
}

// The two volumes differ, as do the two sound switches, so a mix-up between music and effects
// would show.
TEST_F(ProfileTest, SaveSettingsWritesTheFiveKeysAndReloadsTheCache) {
  Prefs::Default().SetString(GameStrings::PREF_MY_COUNTRY_CODE, "jp");  // no lookup
  PersistentData& pd = Create();
  pd.SaveSettings(false, 0.3f, true, 0.8f, false);

  Restart();  // read back from the file, not from memory
  Prefs& p = Prefs::Default();
  // The fallback of -1 is no value that was saved, so a key that was not written cannot pass as a
  // 0.
  EXPECT_EQ(p.GetInt(GameStrings::PREF_BGM_ENABLE, -1), 0);
  EXPECT_EQ(p.GetFloat(GameStrings::PREF_BGM_VOLUME, -1), 0.3f);
  EXPECT_EQ(p.GetInt(GameStrings::PREF_SOUNDFX_ENABLE, -1), 1);
  EXPECT_EQ(p.GetFloat(GameStrings::PREF_SOUNDFX_VOLUME, -1), 0.8f);
  EXPECT_EQ(p.GetInt(GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, -1), 0);

  EXPECT_TRUE(PersistentData::bgmEnable);  // before creation the cache holds its initial values
  Create();
  EXPECT_FALSE(PersistentData::bgmEnable);
  EXPECT_EQ(PersistentData::bgmVolume, 0.3f);
  EXPECT_TRUE(PersistentData::soundFxEnable);
  EXPECT_EQ(PersistentData::soundFxVolume, 0.8f);
  EXPECT_FALSE(PersistentData::showLastMoveEnable);
  // The win count is not among the five saved keys and keeps the value that Restart gave it.
  EXPECT_EQ(PersistentData::totalWinCount, -1);
}

// A switch is on only when the stored integer is exactly 1, so 2 and -1 both read as off. An entry
// of the wrong type is not converted: the text "0.5" gives the default 1.0, as a missing entry
// does.
TEST_F(ProfileTest, OnlyOneReadsAsOnAndOddEntriesReadAsDefaults) {
  Prefs& p = Prefs::Default();
  p.SetString(GameStrings::PREF_MY_COUNTRY_CODE, "jp");
  p.SetInt(GameStrings::PREF_BGM_ENABLE, 2);
  p.SetInt(GameStrings::PREF_SOUNDFX_ENABLE, -1);
  p.SetString(GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, "1");  // wrong type: default 1
  p.SetString(GameStrings::PREF_BGM_VOLUME, "0.5");           // wrong type: default 1.0
  PersistentData& pd = Create();

  EXPECT_FALSE(PersistentData::bgmEnable);
  EXPECT_FALSE(PersistentData::soundFxEnable);
  EXPECT_TRUE(PersistentData::showLastMoveEnable);
  EXPECT_EQ(PersistentData::bgmVolume, 1.0f);
  EXPECT_FALSE(pd.IsBgmEnable());
  EXPECT_FALSE(pd.IsSoundFxEnable());
  EXPECT_TRUE(pd.IsShowLastMoveEnable());
  EXPECT_EQ(pd.GetBgmVolume(), 1.0f);
  EXPECT_EQ(pd.GetSoundFxVolume(), 1.0f);

  // The direct getters read the store and leave the cache alone.
  p.SetInt(GameStrings::PREF_BGM_ENABLE, 1);
  EXPECT_TRUE(pd.IsBgmEnable());
  EXPECT_FALSE(PersistentData::bgmEnable);
}

// The spaces around the name survive saving and reloading, so nothing is trimmed at this level.
TEST_F(ProfileTest, UserNameIsEmptyOnAFreshStoreAndKeptAsGiven) {
  Prefs::Default().SetString(GameStrings::PREF_MY_COUNTRY_CODE, "jp");
  PersistentData& pd = Create();
  EXPECT_EQ(pd.GetMyUserName(), "");
  pd.SaveMyUserName("  Ana ");
  Restart();
  EXPECT_EQ(Create().GetMyUserName(), "  Ana ");
}

// A null member and an absent one both leave an empty string, and unknown members are skipped.
TEST(CountryInfo, MapsMembersByNameAndIgnoresOthers) {
  auto info = CountryInfo::CreateFromJSON(
      R"({"countryCode":"JP","country":"Japan","extra":[1,2],"region":null,"timezone":"Asia/Tokyo"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->countryCode, "JP");
  EXPECT_EQ(info->country, "Japan");
  EXPECT_EQ(info->timezone, "Asia/Tokyo");
  EXPECT_EQ(info->region, "");
  EXPECT_EQ(info->regionName, "");
  std::string error;
  EXPECT_FALSE(CountryInfo::CreateFromJSON("{", &error));
  EXPECT_NE(error, "");
  // Valid JSON is not enough: the top level has to be an object. The error argument may be left
  // out.
  EXPECT_FALSE(CountryInfo::CreateFromJSON("\"JP\""));
}

}  // namespace
