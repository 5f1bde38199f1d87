#pragma once
// Shows one country: its flag and its English name.
#include <string>
#include <string_view>

#include "engine/object.hpp"
#include "engine/ui/widgets.hpp"

class UICountry : public engine::Component {
 public:
  // For Load: the player's own country (true) or a random one (false).
  bool loadCountryCodeFromServer = false;
  engine::Ref<engine::ui::Image> countryImage;  // may be absent
  engine::Ref<engine::ui::Text> countryName;    // may be absent

  // The flag found under "flags/" + the code (any letter case) and the name;
  // an empty (absent) or unknown code shows no flag and an empty name.
  void Show(std::string_view countryCode);
  void Load();

 private:
  void ShowFlag(std::string_view countryCode);
};
