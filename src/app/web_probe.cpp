// gomoku_probe("Root/Child") answers, as JSON, what the object is now:
//   {"found":true,"active":true,"tappable":true,"text":"...","children":3,
//    "focused":false (input fields only),
//    "x":270.5,"y":480.0,"scene":0,"screen":2}
// with x, y its centre in CSS pixels of the page, where a tap reaches it, and
// the scene and menu screen on show (a screen counts once it has finished
// showing). It only reads; taps go through the browser's own input events.
#include "web_probe.hpp"

#include <SDL.h>
#include <emscripten/emscripten.h>

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.hpp"
#include "engine/object.hpp"
#include "engine/ui/graphics.hpp"
#include "engine/ui/ui.hpp"
#include "engine/ui/widgets.hpp"
#include "ui_menu_controller.hpp"

namespace {

engine::ui::Ui* g_ui = nullptr;

bool IsSelfOrAncestor(const engine::GameObject* maybeAncestor, const engine::GameObject* of) {
  for (const engine::GameObject* g = of; g; g = g->parent())
    if (g == maybeAncestor) return true;
  return false;
}

std::string TextOf(engine::GameObject& go) {
  using namespace engine::ui;
  if (auto* field = go.GetComponent<InputField>()) return field->text();
  if (auto* t = go.GetComponent<Text>()) return t->text;
  if (engine::GameObject* label = go.FindChild("Label"))
    if (auto* t = label->GetComponent<Text>()) return t->text;
  if (auto* t = go.GetComponentInChildren<Text>(true)) return t->text;
  return {};
}

}  // namespace

void AttachWebProbe(engine::ui::Ui* ui) { g_ui = ui; }

extern "C" EMSCRIPTEN_KEEPALIVE const char* gomoku_probe(const char* path) {
  static std::string out;
  nlohmann::json j;
  engine::GameObject* go = path ? engine::GameObject::Find(path) : nullptr;
  j["found"] = go != nullptr;
  const engine::Engine* e = engine::Engine::Current();
  j["scene"] = e ? e->activeSceneIndex() : -1;
  j["screen"] = static_cast<int>(UIMenuController::CurrentScreen);
  if (go && g_ui) {
    j["active"] = go->activeInHierarchy();
    j["text"] = TextOf(*go);
    j["children"] = go->childCount();
    if (auto* field = go->GetComponent<engine::ui::InputField>()) j["focused"] = field->isFocused();
    g_ui->LayoutNow();
    const engine::Vec2 centre = engine::ui::FrameOf(*go).CanvasCenter();
    engine::GameObject* target = go->activeInHierarchy() ? g_ui->TapTarget(centre) : nullptr;
    j["tappable"] = target && IsSelfOrAncestor(go, target);
    // Canvas units to output pixels, then to the page's CSS pixels.
    auto& gfx = g_ui->graphics();
    const engine::Vec2 px = gfx.CanvasToPixel(centre);
    int w = 0, h = 0;
    if (gfx.Window()) SDL_GetWindowSize(gfx.Window(), &w, &h);
    const float ratio = w > 0 ? static_cast<float>(gfx.PixelWidth()) / static_cast<float>(w) : 1.0f;
    j["x"] = px.x / ratio;
    j["y"] = px.y / ratio;
  }
  out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return out.c_str();
}
