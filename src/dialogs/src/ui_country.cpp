#include "dialogs/ui_country.hpp"

#include "engine/log.hpp"
#include "engine/ui/assets.hpp"
#include "services/country_code.hpp"
#include "services/persistent_data.hpp"

void UICountry::ShowFlag(std::string_view countryCode) {
  engine::ui::Image* image = countryImage.get();
  if (!image) return;
  if (countryCode.empty()) {
    image->ClearSprite();
    return;
  }
  // Codes come from the server and the profile: only the strict form may
  // become part of a path, so "../x" or "jp/../../y" find nothing.
  const auto name = engine::ui::SafeAssetName(countryCode);
  if (!name) {
    engine::log::Warning("Country code rejected for the flag lookup");
    image->ClearSprite();
    return;
  }
  image->SetSprite("flags/" + *name);
}

void UICountry::Show(std::string_view countryCode) {
  ShowFlag(countryCode);
  if (engine::ui::Text* name = countryName.get()) {
    name->SetText(countryCode.empty() ? std::string() : CountryCode::GetCountryName(countryCode));
  }
}

void UICountry::Load() {
  if (loadCountryCodeFromServer) {
    auto* data = PersistentData::Instance();
    if (!data) return;
    // The lookup may answer after this view is gone.
    engine::Ref<UICountry> self = this;
    data->GetMyContryCode([self](std::string code) {
      if (self) self->Show(code);
    });
    return;
  }
  const CountryCodeInfo info = CountryCode::GetRandomCountryCode();
  ShowFlag(info.code);
  if (engine::ui::Text* name = countryName.get()) name->SetText(info.name);
}
