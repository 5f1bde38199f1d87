// The network settings asset: parsing, damage, command-line override, endpoint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/log.hpp"
#include "network/network_settings.hpp"

namespace {

// One input and the settings expected from it; damaged tells whether a warning must be logged.
struct ParseCase {
  const char* name;
  const char* json;
  bool damaged;
  bool isDebug;
  const char* serverName;
  const char* hostName;
  const char* hostPort;
};

class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, ReadsTheFileOrFallsBackToDefaultsWithALogLine) {
  const ParseCase& c = GetParam();
  engine::LogCapture logs(false);
  NetworkSettings s = NetworkSettings::Parse(c.json, "test");
  EXPECT_EQ(s.isDebug, c.isDebug);
  EXPECT_EQ(s.serverName, c.serverName);
  EXPECT_EQ(s.hostName, c.hostName);
  EXPECT_EQ(s.hostPort, c.hostPort);
  // Comparing with the flag also fails a sound file that logs the warning.
  EXPECT_EQ(logs.Contains(engine::LogLevel::Warning, "damaged"), c.damaged);
}

// A literal instead of PRODUCTION_SERVER_NAME, so changing the default server name in the code
// fails the cases that expect it.
constexpr const char* kProd = "gomoku.example.net";

// Damage is all or nothing: PortAsNumber has a usable hostName "h", yet localhost is expected
// because its port is a number, not a string. Absent keys are no damage: with only hostPort "8181"
// given, that port is kept and the rest stay at their defaults. The case names become test names,
// so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsParse,
    ::testing::Values(
        ParseCase{"Full", R"({"isDebug":false,"serverName":"play.example.org","hostName":"10.0.0.2","hostPort":"9000"})",
                  false, false, "play.example.org", "10.0.0.2", "9000"},
        ParseCase{"AbsentKeysKeepDefaults", R"({"hostPort":"8181"})", false, true, kProd, "localhost", "8181"},
        ParseCase{"NotJson", "{isDebug: yes", true, true, kProd, "localhost", "8080"},
        ParseCase{"NotAnObject", "[1,2]", true, true, kProd, "localhost", "8080"},
        ParseCase{"DebugAsNumber", R"({"isDebug":1})", true, true, kProd, "localhost", "8080"},
        ParseCase{"PortAsNumber", R"({"hostPort":8080,"hostName":"h"})", true, true, kProd, "localhost", "8080"},
        ParseCase{"PortOutOfRange", R"({"hostPort":"70000"})", true, true, kProd, "localhost", "8080"},
        ParseCase{"HostWithPath", R"({"hostName":"evil.example/x?y=1"})", true, true, kProd, "localhost", "8080"},
        ParseCase{"ServerWithScheme", R"({"serverName":"wss://x"})", true, true, kProd, "localhost", "8080"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file gives the same defaults as a damaged one but is told apart by its "not found"
// warning.
TEST(NetworkSettings, AMissingFileGivesDefaults) {
  engine::LogCapture logs(false);
  NetworkSettings s = NetworkSettings::Load("/nonexistent/settings/network.json");
  EXPECT_TRUE(s.isDebug);
  EXPECT_EQ(s.hostPort, "8080");
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Warning, "not found"));
}

TEST(NetworkSettings, TheShippedAssetPointsAtTheLocalDevelopmentServer) {
  const char* assets = std::getenv("GOMOKU_ASSETS");
  // Must stop the test here, since building a path from a null pointer is undefined.
  ASSERT_NE(assets, nullptr);
  engine::LogCapture logs(false);
  NetworkSettings s = NetworkSettings::Load(std::filesystem::path(assets) / NetworkSettings::ASSET_PATH);
  // The defaults give this same endpoint, so without this check a missing or damaged asset would
  // pass unnoticed.
  EXPECT_EQ(logs.Count(engine::LogLevel::Warning), 0u);
  EXPECT_EQ(s.EndpointUrl(), "ws://localhost:8080");
  EXPECT_EQ(s.serverName, NetworkSettings::PRODUCTION_SERVER_NAME);
}

// Relies on isDebug starting as true: the first URL is built from hostName and hostPort over ws,
// the second from serverName over wss.
TEST(NetworkSettings, EndpointFollowsTheDebugSwitch) {
  NetworkSettings s;
  s.hostName = "h";
  s.hostPort = "8080";
  s.serverName = "s";
  EXPECT_EQ(s.EndpointUrl(), "ws://h:8080");
  s.isDebug = false;
  s.hostPort = "1234";
  EXPECT_EQ(s.EndpointUrl(), "wss://s");  // no port, whatever hostPort holds
}

struct OverrideCase {
  const char* url;
  bool accepted;
  const char* endpoint;
};

class SettingsOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(SettingsOverride, ACommandLineServerReplacesTheAddress) {
  const OverrideCase& c = GetParam();
  NetworkSettings s;
  EXPECT_EQ(s.OverrideServer(c.url), c.accepted);
  // Checked for refused URLs too: the settings must then still give the default endpoint, with
  // nothing half applied.
  EXPECT_EQ(s.EndpointUrl(), c.endpoint);
}

// An accepted URL comes back unchanged, including port 8443 on wss, although the endpoint built
// from serverName "s" above has no port. IPv6 hosts keep their brackets. A path, a scheme other
// than ws or wss, and an empty string are refused.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsOverride,
                         ::testing::Values(OverrideCase{"ws://127.0.0.1:9001", true, "ws://127.0.0.1:9001"},
                                           OverrideCase{"wss://play.example.org", true, "wss://play.example.org"},
                                           OverrideCase{"wss://play.example.org:8443", true,
                                                        "wss://play.example.org:8443"},
                                           OverrideCase{"ws://[::1]:9001", true, "ws://[::1]:9001"},
                                           OverrideCase{"ws://host:9001/path", false, "ws://localhost:8080"},
                                           OverrideCase{"http://host", false, "ws://localhost:8080"},
                                           OverrideCase{"", false, "ws://localhost:8080"}));

}  // namespace
