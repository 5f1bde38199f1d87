#pragma once
// The fixed table of country and territory codes with their English names,
// used to name a player's flag and to draw a random country.
#include <string>
#include <string_view>
#include <vector>

struct CountryCodeInfo {
  std::string code;
  std::string name;
};

class CountryCode {
 public:
  CountryCode() = delete;

  // The English name of `countryCode` in any letter case, or "" when unknown.
  static std::string GetCountryName(std::string_view countryCode);
  // A uniformly drawn entry (code in upper case, as stored) with its name.
  static CountryCodeInfo GetRandomCountryCode();

  // The codes in table order (upper case); 254 entries.
  static const std::vector<std::string>& Codes();
};
