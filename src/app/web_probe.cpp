// gomoku_probe("Root/Child") answers, as JSON, what the object is now:
//   {"found":true,"active":true,"tappable":true,"text":"...","children":3,
//    "focused":false (input fields only),
//    "missingGlyphs":0,"drawnWithAllFonts":true (text only),
//    "x":270.5,"y":480.0,"scene":0,"screen":2}
// with x, y its centre in CSS pixels of the page, where a tap reaches it, and
// the scene and menu screen on show (a screen counts once it has finished
// showing). It only reads; taps go through the browser's own input events.
#include "web_probe.hpp"

#include <SDL.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/object.hpp"
#include "engine/ui/graphics.hpp"
#include "engine/ui/resources.hpp"
#include "engine/ui/text_shaping.hpp"
#include "engine/ui/ui.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"
#include "services/sound_controller.hpp"

namespace {

engine::ui::Ui* g_ui = nullptr;

bool IsSelfOrAncestor(const engine::GameObject* maybeAncestor, const engine::GameObject* of) {
  for (const engine::GameObject* g = of; g; g = g->parent())
    if (g == maybeAncestor) return true;
  return false;
}

// The text widget that shows the object's words (a button's label).
engine::ui::Text* TextWidgetOf(engine::GameObject& go) {
  using namespace engine::ui;
  if (auto* t = go.GetComponent<Text>()) return t;
  if (engine::GameObject* label = go.FindChild("Label"))
    if (auto* t = label->GetComponent<Text>()) return t;
  return go.GetComponentInChildren<Text>(true);
}

std::string TextOf(engine::GameObject& go) {
  if (auto* field = go.GetComponent<engine::ui::InputField>()) return field->text();
  if (auto* t = TextWidgetOf(go)) return t->text;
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
    if (auto* t = TextWidgetOf(*go)) {
      // Characters that show as boxes, and whether the last drawing used
      // every face there is now.
      auto& fonts = engine::ui::Fonts();
      j["missingGlyphs"] = engine::ui::shaping::MissingGlyphs(fonts, t->fontStyle, 40, t->text);
      j["drawnWithAllFonts"] = t->FontsDrawnWith() == fonts.Generation();
    }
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

// Whether background music plays (the tunes arrive after the first frame).
extern "C" EMSCRIPTEN_KEEPALIVE int gomoku_music_playing() {
  const engine::AudioPlayer* player = SoundController::GetAudioPlayer();
  return player != nullptr && player->IsMusicPlaying() ? 1 : 0;
}

// ---- the on-screen keyboard of phones
// SDL reads the physical keyboard from the page itself; a phone's keyboard
// only opens for a focused text field, so the page keeps a hidden one, focuses
// it while the game wants text, and hands over what is typed into it.

extern "C" EMSCRIPTEN_KEEPALIVE int gomoku_wants_text() { return SDL_IsTextInputActive() ? 1 : 0; }

extern "C" EMSCRIPTEN_KEEPALIVE void gomoku_type_text(const char* utf8) {
  if (!utf8) return;
  std::string_view rest(utf8);
  while (!rest.empty()) {
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    // Whole characters only, at most what the event holds.
    size_t n = std::min(rest.size(), sizeof ev.text.text - 1);
    while (n < rest.size() && n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
    if (n == 0) return;
    std::memcpy(ev.text.text, rest.data(), n);
    ev.text.text[n] = '\0';
    SDL_PushEvent(&ev);
    rest.remove_prefix(n);
  }
}

// 8: Backspace, 13: Return.
extern "C" EMSCRIPTEN_KEEPALIVE void gomoku_press_key(int key) {
  const SDL_Keycode code = key == 8 ? SDLK_BACKSPACE : key == 13 ? SDLK_RETURN : SDLK_UNKNOWN;
  if (code == SDLK_UNKNOWN) return;
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = code;
    ev.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    SDL_PushEvent(&ev);
  }
}
