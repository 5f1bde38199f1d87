#pragma once
// Fonts and sprites loaded from the assets folder and cached for the life of
// the renderer.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ui/geometry.hpp"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace engine::ui {

enum class FontStyle : std::uint8_t { Regular, Bold };

// The faces text may be drawn with: the main one, then the ones that cover
// scripts and symbols the main face lacks.
// Emoji is a colour bitmap face with one fixed size; it is drawn scaled and
// in one colour like the rest of the text.
enum class FontFace : std::uint8_t { Main, Arabic, Hebrew, Cjk, Symbols2, Symbols, Emoji, Count };
inline constexpr int kEmojiStrike = 109;

// TTF fonts opened once per pixel size from one in-memory copy of each face.
class FontCache {
 public:
  FontCache();
  ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // nullptr when the face could not be read (logged once).
  TTF_Font* Get(FontStyle style, int pixelSize) { return Get(FontFace::Main, style, pixelSize); }
  // A face without a bold cut gives its regular one.
  TTF_Font* Get(FontFace face, FontStyle style, int pixelSize);
  void Clear();

  // Asset paths of every face file, main face first.
  static std::vector<std::string> FaceFiles();
  // Faces that could not be read are read again on next use: the browser
  // build fetches the fallback faces after the game has started.
  void RetryMissing();
  // Changes whenever what the faces can draw changes; text drawn before is
  // drawn again.
  std::uint64_t Generation() const { return generation_; }

 private:
  struct Face {
    std::vector<std::uint8_t> data;
    bool tried = false;
    bool warned = false;  // a missing file is logged once, however often retried
  };
  std::array<Face, std::size_t(FontFace::Count) * 2> faces_{};
  std::unordered_map<int, TTF_Font*> fonts_;
  std::uint64_t generation_ = 1;
};

// A decoded image; its texture is made on first draw.
class Sprite {
 public:
  ~Sprite();
  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::string& Path() const { return path_; }
  // The texture for the renderer of Graphics generation `generation`;
  // one made for a renderer since closed is made anew, never touched.
  SDL_Texture* Texture(SDL_Renderer* renderer, std::uint64_t generation);

 private:
  friend class SpriteCache;
  std::string path_;
  int width_ = 0, height_ = 0;
  SDL_Surface* surface_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::uint64_t generation_ = 0;
};

using SpriteRef = std::shared_ptr<Sprite>;

// Sprites by asset path without extension ("flags/jp" reads flags/jp.png).
class SpriteCache {
 public:
  // nullptr when the path is unsafe or there is no such image; a miss is
  // remembered so a missing flag is not searched for every frame.
  SpriteRef Load(std::string_view path);
  void ReleaseTextures();
  void Clear();

 private:
  std::map<std::string, SpriteRef, std::less<>> sprites_;
};

// The process-wide caches. Decoding needs no renderer, so widgets can look
// sprites up while a scene is built; textures are made on first draw.
FontCache& Fonts();
SpriteCache& Sprites();

}  // namespace engine::ui
