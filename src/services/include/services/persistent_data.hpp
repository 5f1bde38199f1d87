#pragma once
// The player's small local profile in the preference store (user name,
// country code, sound and last-move settings), the class-wide settings cache
// other screens read directly, and the one-time geolocation lookup that learns
// the country code.
#include <functional>
#include <optional>
#include <string>

#include "core/singleton.hpp"
#include "engine/routine.hpp"

// The geolocation reply; members are matched by name, others are ignored.
struct CountryInfo {
  std::string country;
  std::string countryCode;
  std::string region;
  std::string regionName;
  std::string timezone;

  // None when `json` is not a JSON object; `error` then receives the parser's description.
  static std::optional<CountryInfo> CreateFromJSON(const std::string& json, std::string* error = nullptr);
};

class PersistentData : public SingletonComponent<PersistentData> {
 public:
  // Settings cache: the saved values once an instance has been created.
  static inline bool bgmEnable = true;
  static inline float bgmVolume = 1.0f;
  static inline bool soundFxEnable = true;
  static inline float soundFxVolume = 1.0f;
  static inline bool showLastMoveEnable = true;
  // A first tap only shows where the piece would go; a second tap places it.
  static inline bool confirmMovesEnable = false;
  // Leaderboard wins; -1 while unknown. Not stored.
  static inline int totalWinCount = -1;

  void UpdateSettings();
  void SaveSettings(bool bgmEnable, float bgmVolume, bool soundFxEnable, float soundFxVolume,
                    bool showLastMoveEnable, bool confirmMovesEnable = PersistentData::confirmMovesEnable);

  // These read the store every time and leave the cache alone.
  float GetSoundFxVolume();
  bool IsSoundFxEnable();
  float GetBgmVolume();
  bool IsBgmEnable();
  bool IsShowLastMoveEnable();

  std::string GetMyUserName();
  void SaveMyUserName(std::string username);

  // The player's secret key for the server-kept leaderboard: 64 random hex
  // digits made on first use and kept in the store. Never shown or logged.
  static std::string GetMyPlayerKey();

  // The stored code, "jp" when none is stored; a stored "-1" comes back as is.
  std::string GetMyContryCode();
  // Answers `callback` (may be empty) with the player's code, looking it up
  // first when none has been learnt. A callback that may outlive its owner
  // should guard itself (an engine::Ref): the lookup survives scene changes.
  void GetMyContryCode(std::function<void(std::string)> callback);

  // The geolocation endpoint: SetGeolocationUrl, else $GOMOKU_GEOLOCATION_URL,
  // else the build's default.
  static void SetGeolocationUrl(std::string url);
  static std::string GeolocationUrl();

 protected:
  void Awake() override;

 private:
  engine::Routine LookUpCountry(std::function<void(std::string)> callback);
  void OnCountryCodeReply(const std::string& text, const std::function<void(std::string)>& callback);
};
