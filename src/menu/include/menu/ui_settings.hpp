#pragma once
// The settings screen: shows the saved music, effect and last-move settings
// and stores them on save, applying the sound at once.

#include "engine/event.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"

class UISettings : public UISubMenu {
 public:
  engine::Ref<engine::ui::Toggle> bgmEnableToggle;
  engine::Ref<engine::ui::Slider> bgmVolumeSlider;
  engine::Ref<engine::ui::Toggle> soundFxEnableToggle;
  engine::Ref<engine::ui::Slider> soundFxVolumeSlider;
  engine::Ref<engine::ui::Toggle> showLastMoveEnableToggle;
  engine::Ref<engine::ui::Toggle> confirmMovesToggle;

  void OnShow();
  void OnBgmToggleValueChanged();
  void OnSoundFxToggleValueChanged();
  void OnShowLastMoveToggleValueChanged();
  void OnClickSaveButton();
  // The back button: asks before dropping changes that were not saved.
  void OnClickBack();
  // The controls differ from the saved settings.
  bool HasUnsavedChanges() const;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Start() override { OnShow(); }

 private:
  // The volume sliders follow their switches: off greys the slider out.
  void SyncSliders();

  engine::Subscription onShow_;
};
