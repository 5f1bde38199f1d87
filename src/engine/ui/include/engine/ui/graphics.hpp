#pragma once
// The SDL drawing backend. Callers draw in canvas units (1080 x 1920, y down,
// origin top left); the renderer letter-boxes the canvas into its target and
// converts to pixels itself, so text and corners can be rasterised at the
// final pixel size.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ui/geometry.hpp"

struct SDL_Rect;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
struct SDL_Surface;

namespace engine::ui {

enum class RenderTarget {
  None,       // headless: no window, nothing drawn (fastest, for tests)
  Offscreen,  // headless with a software renderer into a memory surface
  Window,     // a desktop window
};

// A box of whole pixels, [x0, x1) x [y0, y1).
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  void Unite(const PixelBox& o) {
    if (o.empty()) return;
    if (empty()) {
      *this = o;
      return;
    }
    x0 = x0 < o.x0 ? x0 : o.x0;
    y0 = y0 < o.y0 ? y0 : o.y0;
    x1 = x1 > o.x1 ? x1 : o.x1;
    y1 = y1 > o.y1 ? y1 : o.y1;
  }
  bool Intersects(const PixelBox& o) const {
    return !empty() && !o.empty() && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
  }
  bool operator==(const PixelBox&) const = default;
};

struct GraphicsConfig {
  RenderTarget target = RenderTarget::Window;
  int width = 540;   // window or surface size in pixels
  int height = 960;
  bool software = false;  // software renderer for the window too
  bool vsync = true;
  std::string title = "Gomoku";
};

class Graphics {
 public:
  Graphics();
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // False (with a log line) when SDL could not make the target; the renderer
  // then stays usable as RenderTarget::None.
  bool Open(const GraphicsConfig& config);
  void Close();

  RenderTarget Target() const { return target_; }
  bool CanDraw() const { return renderer_ != nullptr; }
  SDL_Renderer* Sdl() const { return renderer_; }
  SDL_Window* Window() const { return window_; }

  // Re-reads the output size; call after a window resize event.
  void UpdateViewport();
  // Gives the target a new size in pixels: a window is resized, an offscreen
  // surface made anew (its textures with it, as after Open). False when the
  // size is the same.
  bool Resize(int width, int height);
  // Wider than tall: the canvas then fills the height and the window shows
  // more canvas units across than the 1080 of the reference.
  bool IsLandscape() const { return pixelW_ > pixelH_; }
  // The whole window in canvas units (y down): the reference canvas and the
  // letter-box bars beside or above it.
  Rect WindowRect() const;
  int PixelWidth() const { return pixelW_; }
  int PixelHeight() const { return pixelH_; }
  // Pixels per canvas unit and the letter-box offset.
  float Scale() const { return scale_; }
  Vec2 Offset() const { return offset_; }
  Vec2 CanvasToPixel(Vec2 p) const { return {offset_.x + p.x * scale_, offset_.y + p.y * scale_}; }
  // Maps a window-pixel position (mouse, touch) back onto the canvas.
  Vec2 PixelToCanvas(Vec2 p) const;
  // Window coordinates can differ from output pixels on high-density screens.
  Vec2 WindowToCanvas(int x, int y) const;

  void BeginFrame(Color clear, Color letterbox);
  void EndFrame();
  // Redrawing part of the last frame: only software targets keep what they
  // showed, so only they can. The box is cleared, drawing is clipped to it
  // and only it is shown again.
  bool CanRedrawPart() const { return partial_; }
  // SDL's software renderer: it blends a colour- or alpha-modulated texture
  // about four times slower than a plain one, so callers may keep tinted copies.
  bool IsSoftware() const { return partial_; }
  bool measuring() const { return measuring_; }
  void BeginPartialFrame(const PixelBox& box, Color clear, Color letterbox);
  void EndPartialFrame(const PixelBox& box);

  // Every primitive adds the pixels it covers to the touched box; while
  // measuring it only does that, and draws nothing.
  void ResetTouched() { touched_ = {}; }
  const PixelBox& touched() const { return touched_; }
  void SetMeasuring(bool on) { measuring_ = on; }
  // Writes the current frame as PNG; false with a log line on failure.
  bool SavePng(const std::string& path);

  // --- primitives in canvas units (y down) ---
  void FillRect(const Rect& r, Color c);
  // Rounded rectangle; `softness` widens the anti-aliased edge into a soft
  // shadow. Drawn as a nine-slice of a cached corner texture; `hollow`
  // leaves out the middle (a shadow under an opaque card).
  void FillRoundedRect(const Rect& r, float radius, Color c, float softness = 0.0f, bool hollow = false);
  // Whole window pixels, for art that lays itself out on the pixel grid.
  void FillPixelBox(const PixelBox& box, Color c);
  // A w x h box centred on `center`, turned clockwise by `degrees` on screen.
  void FillRotatedRect(Vec2 center, Vec2 size, float degrees, Color c);
  // Texture drawn into `dst`, turned by `degrees` about its centre, tinted.
  void DrawTexture(SDL_Texture* tex, const Rect* src, const Rect& dst, float degrees, Color tint,
                   bool flipX = false, bool flipY = false);
  // `r` with each side that lies on the canvas edge moved out to the
  // window's edge, so backgrounds fill the letter-box bars too.
  Rect BleedToWindow(const Rect& r) const;
  // Limits drawing to a canvas rectangle (scroll views); null lifts it.
  void SetClip(const Rect* canvasRect);

  // Changes with every Open. Textures made for a generation that is no
  // longer live were freed with its renderer and must not be touched.
  std::uint64_t generation() const { return generation_; }
  static bool IsLive(std::uint64_t generation);

  // A white texture: rotated solid rectangles are this texture stretched.
  SDL_Texture* WhiteTexture() const { return white_; }

 private:
  struct Corner {
    SDL_Texture* tex = nullptr;
    int size = 0;
  };
  SDL_Texture* CornerTexture(int radiusPx, int softPx, int& sizeOut);
  void FillPixels(const SDL_Rect& px, Color c);
  // Adds the box to the touched one; true when measuring (draw nothing).
  bool Touch(const PixelBox& box) {
    touched_.Unite(box);
    return measuring_;
  }
  void ApplyClip(const SDL_Rect* clip);

  RenderTarget target_ = RenderTarget::None;
  GraphicsConfig config_;
  std::uint64_t generation_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  SDL_Texture* white_ = nullptr;
  int pixelW_ = 0, pixelH_ = 0;
  float scale_ = 1.0f;
  Vec2 offset_{};
  // Keyed by radius and softness in pixels, both small integers.
  std::unordered_map<int, Corner> corners_;
  std::vector<std::uint32_t> scratch_;
  bool partial_ = false;
  bool measuring_ = false;
  PixelBox touched_;
  // During a partial frame every clip is cut down to this box.
  bool hasBaseClip_ = false;
  PixelBox baseClip_;
};

}  // namespace engine::ui
