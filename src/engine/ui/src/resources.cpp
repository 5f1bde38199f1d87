/*
 * Loads fonts and images once and hands out shared copies. FontCache keeps the bytes of a font
 * file and opens a font on them for each requested size; SpriteCache keeps decoded images, from
 * which a Sprite makes its texture when a renderer first needs it. Failed loads are remembered as
 * null, so a missing file is not read again on each request. Textures carry the generation of
 * their renderer, which decides whether they may still be used or destroyed.
 */
#include "engine/ui/resources.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <iterator>

#include "engine/ui/assets.hpp"
#include "engine/ui/graphics.hpp"
#include "log.hpp"

namespace engine::ui {

namespace {
// Regular and bold file of each FontFace; null where a face has no bold cut.
constexpr const char* kFaceFiles[][2] = {
    {"fonts/DejaVuSans.ttf", "fonts/DejaVuSans-Bold.ttf"},
    {"fonts/NotoSansArabic-Regular.ttf", "fonts/NotoSansArabic-Bold.ttf"},
    {"fonts/NotoSansHebrew-Regular.ttf", "fonts/NotoSansHebrew-Bold.ttf"},
    {"fonts/DroidSansFallbackFull.ttf", nullptr},
    {"fonts/NotoSansSymbols2-Regular.ttf", nullptr},
    {"fonts/NotoSansSymbols-Regular.ttf", "fonts/NotoSansSymbols-Bold.ttf"},
    {"fonts/NotoColorEmoji.ttf", nullptr},
};
// Rows are indexed by FontFace, so their order must follow the enum; this catches a missing or
// extra row, not a swapped one.
static_assert(std::size(kFaceFiles) == std::size_t(FontFace::Count));
}

FontCache::FontCache() = default;
FontCache::~FontCache() { Clear(); }

// Settles size, face and style before building the key, so that requests ending in the same font
// share one entry. The cache owns the returned font; null means it could not be opened.
TTF_Font* FontCache::Get(FontFace which, FontStyle style, int pixelSize) {
  if (pixelSize < 1) pixelSize = 1;
  if (pixelSize > 512) pixelSize = 512;
  if (std::size_t(which) >= std::size_t(FontFace::Count)) which = FontFace::Main;
  if (!kFaceFiles[std::size_t(which)][1]) style = FontStyle::Regular;
  if (which == FontFace::Emoji) pixelSize = kEmojiStrike;  // its only size
  const std::size_t slot = std::size_t(which) * 2 + std::size_t(style);
  // Slot 3 at size 20 gives 3 * 1024 + 20 = 3092; sizes up to 512 cannot run into the next slot.
  const int key = int(slot) * 1024 + pixelSize;
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  if (!TTF_WasInit() && TTF_Init() != 0) {
    detail::LogError(std::string("Font library could not start: ") + TTF_GetError());
    fonts_[key] = nullptr;
    return nullptr;
  }
  Face& face = faces_[slot];
  const char* file = kFaceFiles[std::size_t(which)][std::size_t(style)];
  // The file is read once per face and style, however many sizes follow.
  if (!face.tried) {
    face.tried = true;
    if (auto data = ReadAsset(file)) {
      face.data = std::move(*data);
    } else if (!face.warned) {
      face.warned = true;
      if (which == FontFace::Main) {
        detail::LogError(std::string("Font missing: ") + file);
      } else {
        // Text in that script falls back to the main face's boxes.
        detail::LogWarning(std::string("Fallback font missing: ") + file);
      }
    }
  }
  TTF_Font* font = nullptr;
  if (!face.data.empty()) {
    // SDL does not copy these bytes, and the font goes on reading them, so face.data must stay
    // unchanged while the font is open. The 1 below makes the font library close rw, also on
    // failure.
    SDL_RWops* rw = SDL_RWFromConstMem(face.data.data(), int(face.data.size()));
    font = rw ? TTF_OpenFontRW(rw, 1, pixelSize) : nullptr;
    if (font) TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  }
  fonts_[key] = font;
  return font;
}

std::vector<std::string> FontCache::FaceFiles() {
  std::vector<std::string> out;
  for (const auto& face : kFaceFiles) {
    for (const char* file : face) {
      if (file) out.emplace_back(file);
    }
  }
  return out;
}

// For use when more assets have become available. Only failures are forgotten; fonts already open
// stay valid.
void FontCache::RetryMissing() {
  for (Face& face : faces_) {
    if (face.data.empty()) face.tried = false;
  }
  for (auto it = fonts_.begin(); it != fonts_.end();) {
    it = it->second ? std::next(it) : fonts_.erase(it);
  }
  ++generation_;
}

// Closes the fonts, so pointers from Get become invalid. The file bytes stay, and a later Get
// opens from them without reading again.
void FontCache::Clear() {
  for (auto& [key, font] : fonts_) {
    if (font) TTF_CloseFont(font);
  }
  fonts_.clear();
}

Sprite::~Sprite() {
  if (texture_ && Graphics::IsLive(generation_)) SDL_DestroyTexture(texture_);
  if (surface_) SDL_FreeSurface(surface_);
}

// Returns the texture for this renderer, making a new one when the generation differs. The surface
// is kept after upload for exactly that purpose.
SDL_Texture* Sprite::Texture(SDL_Renderer* renderer, std::uint64_t generation) {
  if (!renderer) return nullptr;
  if (texture_ && generation_ == generation) return texture_;
  // A closed renderer freed its textures itself (and a new one may sit at
  // the same address, so the pointer cannot tell).
  if (texture_ && Graphics::IsLive(generation_)) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  if (!surface_) return nullptr;
  texture_ = SDL_CreateTextureFromSurface(renderer, surface_);
  generation_ = generation;
  if (texture_) {
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
  }
  return texture_;
}

// Entries are kept under the path as given, so "icons/star" and "icons/star.png" read the same
// file but are two entries. A file that is missing or cannot be decoded is stored as null.
SpriteRef SpriteCache::Load(std::string_view path) {
  if (auto it = sprites_.find(path); it != sprites_.end()) return it->second;
  std::string file(path);
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) file += ".png";
  SpriteRef sprite;
  if (IsSafeAssetPath(file)) {
    if (SDL_RWops* rw = OpenAsset(file)) {
      SDL_Surface* loaded = IMG_LoadPNG_RW(rw);
      // IMG_LoadPNG_RW leaves the stream open, so it is closed here whether or not decoding
      // worked.
      SDL_RWclose(rw);
      if (loaded) {
        // One pixel format for every sprite keeps colour mods predictable.
        SDL_Surface* conv = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(loaded);
        if (conv) {
          sprite = std::make_shared<Sprite>();
          sprite->path_ = std::string(path);
          sprite->width_ = conv->w;
          sprite->height_ = conv->h;
          sprite->surface_ = conv;
        }
      } else {
        detail::LogWarning("Image could not be decoded: " + file);
      }
    }
    sprites_.emplace(std::string(path), sprite);
  } else {
    // Not stored, so a refused path logs again each time and takes no room in the cache.
    detail::LogWarning("Rejected image path outside the allowed form");
  }
  return sprite;
}

// Drops textures but keeps the decoded surfaces, so sprites in use upload again when next drawn.
void SpriteCache::ReleaseTextures() {
  for (auto& [path, sprite] : sprites_) {
    if (sprite && sprite->texture_) {
      if (Graphics::IsLive(sprite->generation_)) SDL_DestroyTexture(sprite->texture_);
      sprite->texture_ = nullptr;
      sprite->generation_ = 0;
    }
  }
}

void SpriteCache::Clear() {
  // Sprites still held elsewhere outlive the map, so their textures are released here rather than
  // left to the destructor.
  ReleaseTextures();
  sprites_.clear();
}

FontCache& Fonts() {
  static FontCache fonts;
  return fonts;
}

SpriteCache& Sprites() {
  static SpriteCache sprites;
  return sprites;
}

}  // namespace engine::ui
