#pragma once
// Small components used on the menu scene's widgets.

#include <string>

#include "engine/object.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"

// Pulses the alpha of the canvas group on its object between 0.5 and 1.
class UIBlinking : public engine::Component {
 public:
  float speed = 2.0f;

 protected:
  void Awake() override;
  void Update() override;

 private:
  engine::ui::CanvasGroup* canvasGroupComponent = nullptr;
};

// Starts its button non-interactable; a binding may enable it later.
class UIButtonTween : public engine::Component {
 public:
  void SetEnable(bool enable);

 protected:
  void Awake() override;

 private:
  engine::ui::Button* button = nullptr;
};

// The splash logo; its animation's end opens the tap to play.
class UISplashLogo : public UISubMenu {
 public:
  void OnShowSplashLogoCompleted();
};

// Marks the splash panel; no behaviour of its own.
class UISplashScreen : public UISubMenu {};

// pingpong(x, length): rises from 0 to length and falls back, period 2 * length.
float PingPong(float x, float length);

// Shows the saved user name (with an optional prefix) whenever it is enabled.
class UIProfileName : public engine::Component {
 public:
  engine::Ref<engine::ui::Text> label;
  std::string prefix;

 protected:
  void OnEnable() override;
};
