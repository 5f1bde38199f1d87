#pragma once
// Small helpers the menu screens share.

#include <string>

#include "services/persistent_data.hpp"
#include "services/sound_controller.hpp"

namespace menu {

// Surrounding white space removed, as every entered text is used.
inline std::string Trim(const std::string& s) {
  const auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

inline void PlayClick() {
  if (auto* sc = SoundController::Instance()) sc->PlayButtonClickSound();
}

inline std::string SavedUserName() {
  auto* pd = PersistentData::Instance();
  return pd ? pd->GetMyUserName() : std::string();
}

}  // namespace menu
