/*
 * Keeps the player's settings, name, key and country code in the engine's preference store, and
 * mirrors the settings in static fields. Awake starts the country lookup and fills the mirror;
 * SaveSettings writes the store, then refills the mirror from it. A country code travels from an
 * HTTP reply through JSON parsing and a shape check before it is stored in lower case. Until one
 * is known, a marker or a missing entry tells the next lookup to try again.
 */
#include "services/persistent_data.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "core/debug_log.hpp"
#include "core/game_strings.hpp"
#include "engine/http.hpp"
#include "engine/prefs.hpp"
#include "engine/test_reset.hpp"

#ifndef GOMOKU_GEOLOCATION_URL
#define GOMOKU_GEOLOCATION_URL "http://ip-api.com/json"
#endif

namespace {

// The settings cache goes back to its defaults between test engines.
const bool kCacheReset = engine::testing::RegisterReset([] {
  PersistentData::bgmEnable = true;
  PersistentData::bgmVolume = 1.0f;
  PersistentData::soundFxEnable = true;
  PersistentData::soundFxVolume = 1.0f;
  PersistentData::showLastMoveEnable = true;
  PersistentData::totalWinCount = -1;
});

// The marker stored while no country code has been learnt.
const std::string kPending = "-1";

// Optional, so an override set to an empty text still differs from no override.
std::optional<std::string>& UrlOverride() {
  static std::optional<std::string> url;
  return url;
}

engine::Prefs& Store() { return engine::Prefs::Default(); }

// Only a country code may reach the store (and later a flag's file path):
// two letters, or the "GB-ENG" form of the nations of the United Kingdom.
bool IsCountryCode(const std::string& code) {
  // Indexes without a bounds check, so the size has to be tested before each use, as the lines
  // below do.
  auto letters = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) {
      const char c = code[i];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
  };
  // "de" passes on two letters and "GB-ENG" on 2 + 1 + 3 characters, while "DEU" fails on its
  // length.
  if (code.size() == 2) return letters(0, 2);
  return code.size() == 6 && letters(0, 2) && code[2] == '-' && letters(3, 3);
}

// Other bytes stay as they are, so the hyphen survives: "GB-ENG" becomes "gb-eng".
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Fails only for text that does not parse or is not an object, and then fills error if the caller
// passed one. A missing field or one that is not a string keeps its default, so a result does not
// promise a country code.
std::optional<CountryInfo> CountryInfo::CreateFromJSON(const std::string& json, std::string* error) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!doc.is_object()) {
    if (error) *error = "the reply is not a JSON object";
    return std::nullopt;
  }
  CountryInfo info;
  auto take = [&](const char* name, std::string& field) {
    auto it = doc.find(name);
    if (it != doc.end() && it->is_string()) field = it->get<std::string>();
  };
  take("country", info.country);
  take("countryCode", info.countryCode);
  take("region", info.region);
  take("regionName", info.regionName);
  take("timezone", info.timezone);
  return info;
}

void PersistentData::SetGeolocationUrl(std::string url) { UrlOverride() = std::move(url); }

// An override set in code comes first, then a non-empty environment variable, then the address
// chosen at build time. The answer is worked out anew for each lookup.
std::string PersistentData::GeolocationUrl() {
  if (UrlOverride()) return *UrlOverride();
  if (const char* env = std::getenv("GOMOKU_GEOLOCATION_URL"); env && *env) return env;
  return GOMOKU_GEOLOCATION_URL;
}

void PersistentData::Awake() {
  SingletonComponent<PersistentData>::Awake();
  // No callback: this call is there only to have the code learnt and stored for later readers.
  GetMyContryCode(nullptr);
  UpdateSettings();
}

// Switches are stored as numbers, and exactly 1 reads as on; a stored 2 would be off. Missing
// entries give sound and the last-move mark switched on at full volume, but move confirmation
// switched off.
void PersistentData::UpdateSettings() {
  engine::Prefs& p = Store();
  bgmEnable = p.GetInt(GameStrings::PREF_BGM_ENABLE, 1) == 1;
  bgmVolume = p.GetFloat(GameStrings::PREF_BGM_VOLUME, 1.0f);
  soundFxEnable = p.GetInt(GameStrings::PREF_SOUNDFX_ENABLE, 1) == 1;
  soundFxVolume = p.GetFloat(GameStrings::PREF_SOUNDFX_VOLUME, 1.0f);
  showLastMoveEnable = p.GetInt(GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, 1) == 1;
  confirmMovesEnable = p.GetInt(GameStrings::PREF_CONFIRM_MOVES_ENABLE, 0) == 1;
}

void PersistentData::SaveSettings(bool bgmOn, float bgmVol, bool fxOn, float fxVol, bool lastMoveOn,
                                  bool confirmMovesOn) {
  engine::Prefs& p = Store();
  p.SetInt(GameStrings::PREF_BGM_ENABLE, bgmOn ? 1 : 0);
  p.SetFloat(GameStrings::PREF_BGM_VOLUME, bgmVol);
  p.SetInt(GameStrings::PREF_SOUNDFX_ENABLE, fxOn ? 1 : 0);
  p.SetFloat(GameStrings::PREF_SOUNDFX_VOLUME, fxVol);
  p.SetInt(GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, lastMoveOn ? 1 : 0);
  p.SetInt(GameStrings::PREF_CONFIRM_MOVES_ENABLE, confirmMovesOn ? 1 : 0);
  p.Save();
  // Read back from the store, so the static fields match what the getters return.
  UpdateSettings();
}

// These getters bypass the static fields and repeat the defaults of UpdateSettings. A default
// changed in one place has to change in the other, or the two disagree until a value is saved.
float PersistentData::GetSoundFxVolume() { return Store().GetFloat(GameStrings::PREF_SOUNDFX_VOLUME, 1.0f); }
bool PersistentData::IsSoundFxEnable() { return Store().GetInt(GameStrings::PREF_SOUNDFX_ENABLE, 1) == 1; }
float PersistentData::GetBgmVolume() { return Store().GetFloat(GameStrings::PREF_BGM_VOLUME, 1.0f); }
bool PersistentData::IsBgmEnable() { return Store().GetInt(GameStrings::PREF_BGM_ENABLE, 1) == 1; }
bool PersistentData::IsShowLastMoveEnable() {
  return Store().GetInt(GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, 1) == 1;
}

std::string PersistentData::GetMyUserName() { return Store().GetString(GameStrings::PREF_MY_USER_NAME, ""); }

void PersistentData::SaveMyUserName(std::string username) {
  Store().SetString(GameStrings::PREF_MY_USER_NAME, std::move(username));
  Store().Save();
}

// Returns 64 lower-case hex digits, made on first need. A stored value of another length or with
// other characters, capitals included, is replaced, so the player goes on under a new key.
std::string PersistentData::GetMyPlayerKey() {
  const auto wellFormed = [](const std::string& k) {
    return k.size() == 64 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  std::string key = Store().GetString(GameStrings::PREF_PLAYER_KEY, "");
  if (wellFormed(key)) return key;
  // From the system's cryptographic source, not the game's seedable one.
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  key.clear();
  for (int i = 0; i < 8; ++i) {  // 8 x 32 bits
    const std::uint32_t word = device();
    // The lowest four bits come first: 0x1234abcd appends "dcba4321". Eight words of eight digits
    // give the 64 that wellFormed asks for.
    for (int nibble = 0; nibble < 8; ++nibble) key.push_back(kHex[(word >> (nibble * 4)) & 0xf]);
  }
  // Stored before it is returned, so the next call finds the same key.
  Store().SetString(GameStrings::PREF_PLAYER_KEY, key);
  Store().Save();
  return key;
}

std::string PersistentData::GetMyContryCode() {
  return Store().GetString(GameStrings::PREF_MY_COUNTRY_CODE, GameStrings::DEFAULT_COUNTRY_CODE);
}

void PersistentData::GetMyContryCode(std::function<void(std::string)> callback) {
  // A stored marker and a missing entry look alike here, so a lookup that failed earlier is tried
  // again. A known code reaches the callback before this method returns.
  const std::string code = Store().GetString(GameStrings::PREF_MY_COUNTRY_CODE, kPending);
  if (code != kPending) {
    if (callback) callback(code);
    return;
  }
  StartRoutine(LookUpCountry(std::move(callback)));
}

engine::Routine PersistentData::LookUpCountry(std::function<void(std::string)> callback) {
  // Owned by this routine's frame: destroying the routine (with this
  // component) abandons the transfer, and nothing is answered or stored.
  std::unique_ptr<engine::HttpRequest> request = engine::HttpRequest::Get(GeolocationUrl());
  request->Send();
  // The predicate needs a plain pointer, as the request has a single owner. It stays valid because
  // the request is released only after the wait has ended.
  engine::HttpRequest* pending = request.get();
  engine::WaitUntil done([pending] { return pending->isDone(); });  // named: see WaitUntil
  co_await done;

  std::string reply;
  if (request->isNetworkError() || request->isHttpError()) {
    DebugLog::LogError(request->error());
    // A failed transfer becomes the marker, so OnCountryCodeReply deals with both outcomes.
    reply = kPending;
  } else {
    reply = request->text();
  }
  // The text has been copied out, so the request can go before the callback runs.
  request.reset();
  OnCountryCodeReply(reply, callback);
}

// Ends in one of two ways. A valid code is lowered, stored and handed over; anything else hands
// over the default code without storing it, so a later lookup can still learn the real one. A
// reply without a country code takes the second way without an error message.
void PersistentData::OnCountryCodeReply(const std::string& text, const std::function<void(std::string)>& callback) {
  if (!text.empty() && text != kPending) {
    std::string parseError;
    std::optional<CountryInfo> info = CountryInfo::CreateFromJSON(text, &parseError);
    if (!info) {
      DebugLog::LogError(parseError);
    } else if (IsCountryCode(info->countryCode)) {
      const std::string code = LowerAscii(info->countryCode);
      Store().SetString(GameStrings::PREF_MY_COUNTRY_CODE, code);
      Store().Save();
      if (callback) callback(code);
      return;
    } else if (!info->countryCode.empty()) {
      // The text itself is not logged: it came from outside and may hold anything.
      DebugLog::LogError("The geolocation reply holds no valid country code");
    }
  }
  // A code learnt meanwhile by an overlapping lookup is kept: a failure only
  // records that none is known yet.
  if (Store().GetString(GameStrings::PREF_MY_COUNTRY_CODE, kPending) == kPending) {
    // Writes the marker even where no entry existed, so a failed attempt leaves an explicit "not
    // known" behind.
    Store().SetString(GameStrings::PREF_MY_COUNTRY_CODE, kPending);
    Store().Save();
  }
  if (callback) callback(GameStrings::DEFAULT_COUNTRY_CODE);
}
