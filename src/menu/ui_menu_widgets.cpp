#include "menu/ui_menu_widgets.hpp"

#include <cmath>

#include "engine/ui/text_shaping.hpp"
#include "engine/time.hpp"
#include "menu/menu_helpers.hpp"

float PingPong(float x, float length) {
  if (length <= 0.0f) return 0.0f;
  const float period = 2.0f * length;
  float t = std::fmod(x, period);
  if (t < 0.0f) t += period;
  return t <= length ? t : period - t;
}

void UIBlinking::Awake() { canvasGroupComponent = GetComponent<engine::ui::CanvasGroup>(); }

void UIBlinking::Update() {
  if (!canvasGroupComponent) return;
  // Real time, so the pulse keeps its pace whatever game time does.
  const float t = static_cast<float>(engine::Time::realtimeSinceStartup());
  canvasGroupComponent->alpha = 0.5f + PingPong(t * speed, 0.5f);
}

void UIButtonTween::Awake() {
  button = GetComponent<engine::ui::Button>();
  if (button) button->SetInteractable(false);
}

void UIButtonTween::SetEnable(bool enable) {
  if (button) button->SetInteractable(enable);
}

void UISplashLogo::OnShowSplashLogoCompleted() {
  // The routine belongs to the controller, so hiding the splash cannot stop it.
  if (menuController) menuController->OnShowSplashLogoCompleted();
}

void UIProfileName::OnEnable() {
  if (!label) return;
  const std::string name = menu::SavedUserName();
  label->SetText(name.empty() ? std::string() : prefix + engine::ui::shaping::Isolate(name));
}
