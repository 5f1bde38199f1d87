/*
 * Lets the player edit the sound and move options, and stores them on request. PersistentData's
 * static fields hold what is saved while the widgets hold what is being edited, and comparing the
 * two tells whether leaving needs a question. OnShow copies the saved values into the widgets, and
 * saving copies them back. The music switch is heard before it is saved, so both saving and
 * discarding end by having SoundController apply the stored values.
 */
#include "menu/ui_settings.hpp"

#include <cmath>

#include "core/game_strings.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "menu/menu_helpers.hpp"
#include "services/persistent_data.hpp"
#include "services/sound_controller.hpp"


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
  // The quiet loads above run no change handler, so the sliders have to be matched to their
  // toggles here.
  SyncSliders();
}

void UISettings::SyncSliders() {
  // A slider whose sound is off takes no taps and fades, fill and all.
  auto follow = [](engine::ui::Slider* slider, const engine::ui::Toggle* toggle) {
    if (!slider || !toggle) return;
    slider->SetInteractable(toggle->isOn);
    auto* group = slider->gameObject().GetComponent<engine::ui::CanvasGroup>();
    // Added the first time it is needed and found again afterwards. Its alpha covers the slider's
    // children too, which is how the fill fades along with the rest.
    if (!group) group = &slider->gameObject().AddComponent<engine::ui::CanvasGroup>();
    group->alpha = toggle->isOn ? 1.0f : 0.4f;
  };
  follow(bgmVolumeSlider.get(), bgmEnableToggle.get());
  follow(soundFxVolumeSlider.get(), soundFxEnableToggle.get());
}

// Stores nothing. The preview counts a missing toggle as off and replaces a missing slider by the
// saved volume.
void UISettings::OnBgmToggleValueChanged() {
  menu::PlayClick();
  SyncSliders();
  // The player hears the switch at once; leaving without saving puts the saved setting back.
  if (auto* sc = SoundController::Instance())
    sc->PreviewMusic(bgmEnableToggle && bgmEnableToggle->isOn,
                     bgmVolumeSlider ? bgmVolumeSlider->value() : PersistentData::bgmVolume);
}

void UISettings::OnSoundFxToggleValueChanged() {
  menu::PlayClick();
  SyncSliders();
}
void UISettings::OnShowLastMoveToggleValueChanged() { menu::PlayClick(); }

void UISettings::OnClickSaveButton() {
  // A missing widget falls back to the saved value, so saving cannot alter an option that has no
  // control on the screen.
  const bool bgm = bgmEnableToggle ? bgmEnableToggle->isOn : PersistentData::bgmEnable;
  const float bgmVolume = bgmVolumeSlider ? bgmVolumeSlider->value() : PersistentData::bgmVolume;
  const bool fx = soundFxEnableToggle ? soundFxEnableToggle->isOn : PersistentData::soundFxEnable;
  const float fxVolume = soundFxVolumeSlider ? soundFxVolumeSlider->value() : PersistentData::soundFxVolume;
  const bool lastMove =
      showLastMoveEnableToggle ? showLastMoveEnableToggle->isOn : PersistentData::showLastMoveEnable;
  const bool confirm = confirmMovesToggle ? confirmMovesToggle->isOn : PersistentData::confirmMovesEnable;
  if (auto* pd = PersistentData::Instance()) pd->SaveSettings(bgm, bgmVolume, fx, fxVolume, lastMove, confirm);
  // Takes no values of its own, so it has to follow SaveSettings to apply the new ones.
  if (auto* sc = SoundController::Instance()) sc->UpdateSettings();
  if (menuController) menuController->OnClick_SaveButton_SettingsMenu();
}

bool UISettings::HasUnsavedChanges() const {
  // A slider's value may not come back exactly, so tiny differences do not count: 0.500 against
  // 0.503 is no change, 0.500 against 0.510 is one.
  auto differs = [](float a, float b) { return std::fabs(a - b) > 0.005f; };
  if (bgmEnableToggle && bgmEnableToggle->isOn != PersistentData::bgmEnable) return true;
  if (bgmVolumeSlider && differs(bgmVolumeSlider->value(), PersistentData::bgmVolume)) return true;
  if (soundFxEnableToggle && soundFxEnableToggle->isOn != PersistentData::soundFxEnable) return true;
  if (soundFxVolumeSlider && differs(soundFxVolumeSlider->value(), PersistentData::soundFxVolume)) return true;
  if (confirmMovesToggle && confirmMovesToggle->isOn != PersistentData::confirmMovesEnable) return true;
  return showLastMoveEnableToggle && showLastMoveEnableToggle->isOn != PersistentData::showLastMoveEnable;
}

// Leaves at once if nothing was changed, and the controller's handler plays the click then.
// Otherwise the click is played here, as the dialog opens, and declining keeps the screen and its
// edits.
void UISettings::OnClickBack() {
  if (!menuController) return;
  if (!HasUnsavedChanges()) {
    menuController->OnClick_BackButton_SettingsMenu();
    return;
  }
  menu::PlayClick();
  auto* dm = UIDialogManager::Instance();
  // Without a dialog the question cannot be asked, so the screen stays open and the edits are
  // kept.
  if (!dm) return;
  engine::Ref<UISettings> self = this;
  dm->ShowConfirmDialog(
      GameStrings::MSG_CONFIRM_DISCARD_SETTINGS,
      [self] {
        if (!self) return;
        // The music switch may have been heard already: back to what is saved.
        if (auto* sc = SoundController::Instance()) sc->UpdateSettings();
        if (self->menuController) self->menuController->OnClick_BackButton_SettingsMenu();
      },
      nullptr);
}
