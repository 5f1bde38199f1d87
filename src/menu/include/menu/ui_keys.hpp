#pragma once
// Desktop keys. Escape cancels the topmost dialog, or else presses the
// screen's own way back; Return confirms the topmost dialog (a focused field
// submits its own form). The game scenes also ask before the window closes.

#include <functional>
#include <map>
#include <vector>

#include "engine/event.hpp"
#include "engine/object.hpp"
#include "engine/ui/ui.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"

class UIKeys : public engine::Component {
 public:
  // The button Escape presses when no dialog is up; null: Escape does nothing.
  std::function<engine::ui::Button*()> escapeTarget;
  // Runs before the button; true when it took the key.
  std::function<bool()> escapeFirst;
  // Ask before the window closes (with the quit confirmation), instead of quitting at once.
  bool confirmClose = false;

  void OnKey(engine::ui::Ui::Key key);
  // What the window's close button does while this component is enabled.
  bool OnCloseRequest();

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Subscription key_;
  bool ownsClose_ = false;
};

// The menu's Escape targets: each screen's back button, EXIT on the main menu.
class UIMenuKeys : public engine::Component {
 public:
  engine::Ref<UIMenuController> menuController;
  std::map<SCREEN_NAME, engine::Ref<engine::ui::Button>> escapeButtons;
  // Return in a form's fields presses its button.
  std::vector<engine::Subscription> bindings;
  // Runs before the screen's own way back (an overlay closes first); true when it took the key.
  std::function<bool()> escapeFirst;

 protected:
  void Awake() override;
};
