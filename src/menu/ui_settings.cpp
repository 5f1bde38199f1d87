#include "ui_settings.hpp"

#include "menu_services.hpp"

void UISettings::OnEnable() {
  if (menuController) onShow_ = menuController->OnShowSettingsMenu.Add([this] { OnShow(); });
}

void UISettings::OnDisable() { onShow_.Reset(); }

void UISettings::OnShow() {
  // Quietly: loading the saved values is not a player's change.
  if (bgmEnableToggle) bgmEnableToggle->SetIsOn(PersistentData::bgmEnable, false);
  if (bgmVolumeSlider) bgmVolumeSlider->SetValue(PersistentData::bgmVolume, false);
  if (soundFxEnableToggle) soundFxEnableToggle->SetIsOn(PersistentData::soundFxEnable, false);
  if (soundFxVolumeSlider) soundFxVolumeSlider->SetValue(PersistentData::soundFxVolume, false);
  if (showLastMoveEnableToggle) showLastMoveEnableToggle->SetIsOn(PersistentData::showLastMoveEnable, false);
  if (confirmMovesToggle) confirmMovesToggle->SetIsOn(PersistentData::confirmMovesEnable, false);
}

void UISettings::OnBgmToggleValueChanged() { menu::PlayClick(); }
void UISettings::OnSoundFxToggleValueChanged() { menu::PlayClick(); }
void UISettings::OnShowLastMoveToggleValueChanged() { menu::PlayClick(); }

void UISettings::OnClickSaveButton() {
  const bool bgm = bgmEnableToggle ? bgmEnableToggle->isOn : PersistentData::bgmEnable;
  const float bgmVolume = bgmVolumeSlider ? bgmVolumeSlider->value() : PersistentData::bgmVolume;
  const bool fx = soundFxEnableToggle ? soundFxEnableToggle->isOn : PersistentData::soundFxEnable;
  const float fxVolume = soundFxVolumeSlider ? soundFxVolumeSlider->value() : PersistentData::soundFxVolume;
  const bool lastMove =
      showLastMoveEnableToggle ? showLastMoveEnableToggle->isOn : PersistentData::showLastMoveEnable;
  const bool confirm = confirmMovesToggle ? confirmMovesToggle->isOn : PersistentData::confirmMovesEnable;
  if (auto* pd = PersistentData::Instance()) pd->SaveSettings(bgm, bgmVolume, fx, fxVolume, lastMove, confirm);
  if (auto* sc = SoundController::Instance()) sc->UpdateSettings();
  if (menuController) menuController->OnClick_SaveButton_SettingsMenu();
}
