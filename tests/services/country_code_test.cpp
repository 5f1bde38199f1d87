/*
 * Checks the country code table, the name lookup and the random draw against each other. The table
 * test fixes size, order and uniqueness, and the draw test relies on the same 254 codes to judge
 * how evenly they come up.
 */
#include "services/country_code.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/random.hpp"

namespace {

TEST(CountryCode, TableHasAllCodesInOrder) {
  const auto& codes = CountryCode::Codes();
  ASSERT_EQ(codes.size(), 254u);
  // A set drops duplicates, so an equal size means that each code occurs once.
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 254u);
  EXPECT_EQ(codes.front(), "AD");
  EXPECT_EQ(codes.back(), "ZW");
  // The two places where the order is not alphabetical.
  const auto at = [&](const std::string& code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  // The GB parts come before GB itself, where sorting would put GB first, and XK stands between WF
  // and WS.
  EXPECT_EQ(at("GB-ENG") + 1, at("GB-NIR"));
  EXPECT_EQ(at("GB-WLS") + 1, at("GB"));
  EXPECT_EQ(at("GA") + 1, at("GB-ENG"));
  EXPECT_EQ(at("WF") + 1, at("XK"));
  EXPECT_EQ(at("XK") + 1, at("WS"));
  for (const std::string& code : codes) EXPECT_NE(CountryCode::GetCountryName(code), "") << code;
}

// Unknown input gives an empty name, not an error; an underscore does not pass for the dash.
TEST(CountryCode, NamesInAnyLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"jp", "Japan"}, {"JP", "Japan"}, {"jP", "Japan"}, {"Jp", "Japan"},
      {"gb-wls", "Wales"}, {"GB", "United Kingdom"}, {"gb-eng", "England"}, {"xk", "Kosovo"},
      {"BL", "Saint Barthélemy"}, {"CW", "Curaçao"}, {"RE", "Réunion"}, {"AX", "Aland Islands"},
      {"CI", "Cote d'Ivoire"}, {"DE", "Germany"}, {"AE", "United Arab Emirates"},
      {"GS", "South Georgia and the South Sandwich Islands"}, {"VI", "Virgin Islands, U.S."},
      {"-1", ""}, {"", ""}, {"JPN", ""}, {"../jp", ""}, {"j", ""}, {"GB_ENG", ""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(CountryCode::GetCountryName(code), name) << code;
}

TEST(CountryCode, RandomDrawsCoverTheTableEvenly) {
  // The fixed seed makes each run draw the same sequence.
  engine::Random::Seed(12345);
  std::map<std::string, int> counts;
  const int draws = 254 * 200;
  for (int i = 0; i < draws; ++i) {
    const CountryCodeInfo info = CountryCode::GetRandomCountryCode();
    ASSERT_EQ(info.name, CountryCode::GetCountryName(info.code)) << info.code;
    ++counts[info.code];
  }
  ASSERT_EQ(counts.size(), 254u);
  EXPECT_TRUE(counts.count("GB-ENG") && counts.count("XK") && counts.count("AD") && counts.count("ZW"));
  // Pearson's chi-square over 253 degrees of freedom: above 340 happens by
  // chance about once in ten thousand seeds, so this only catches skew.
  double chi2 = 0;
  // Each code is expected 200 times, so one drawn 220 times adds 20 * 20 / 200 = 2. Codes never
  // drawn are not in the map, which is why its size is checked first.
  for (const auto& [code, n] : counts) chi2 += (n - 200.0) * (n - 200.0) / 200.0;
  EXPECT_LT(chi2, 340.0);
  EXPECT_EQ(CountryCodeInfo{}.code, "");
  EXPECT_EQ(CountryCodeInfo{}.name, "");
}

}  // namespace
