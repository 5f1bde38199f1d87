#pragma once
// Drawn art for the game boards: pieces, the last-move marker, the winning
// line and the wooden board surface. Each is rasterised in code at the pixel
// size it appears at, with anti-aliased edges, so it stays crisp in any
// window size and at any rotation.

#include <cstdint>
#include <vector>

#include "engine/ui/palette.hpp"
#include "engine/ui/widgets.hpp"

struct SDL_Renderer;
struct SDL_Texture;

// Colours of the board art, from the game's palette.
namespace MatchArt {
inline constexpr engine::ui::Color kPieceX = engine::ui::palette::kPieceX;
inline constexpr engine::ui::Color kPieceO = engine::ui::palette::kPieceO;
inline constexpr engine::ui::Color kMarker = engine::ui::palette::kMarker;
inline constexpr engine::ui::Color kWinLine = engine::ui::palette::kWinLine;
inline constexpr engine::ui::Color kGridLine = engine::ui::palette::kGridLine;
}  // namespace MatchArt

// A cached texture made for one renderer (one Graphics generation) at one
// pixel size.
class RasterCache {
 public:
  RasterCache() = default;
  ~RasterCache();
  RasterCache(const RasterCache&) = delete;
  RasterCache& operator=(const RasterCache&) = delete;

  // The texture for (w, h, key), or nullptr when it has to be (re)made.
  SDL_Texture* Find(const engine::ui::Graphics& g, int w, int h, std::uint64_t key) const;
  // Uploads RGBA pixels (w * h, row by row from the top) and keeps them.
  SDL_Texture* Store(const engine::ui::Graphics& g, int w, int h, std::uint64_t key, const std::vector<std::uint32_t>& rgba);

 private:
  void Release();
  SDL_Texture* texture_ = nullptr;
  std::uint64_t generation_ = 0;
  int w_ = 0, h_ = 0;
  std::uint64_t key_ = 0;
};

// One shape filling its rectangle, in `color` with soft shading.
class ShapeGraphic : public engine::ui::Graphic {
 public:
  enum class Shape : std::uint8_t {
    PieceX,      // two crossed bars with rounded ends
    PieceO,      // a thick ring
    MarkerRing,  // a thin rounded-square outline (the last-move marker)
    Capsule,     // a bar along the rectangle's long side (the winning line)
    Disc,        // a filled circle
  };

  ShapeGraphic() { raycastTarget = false; }

  Shape shape = Shape::Disc;
  // Stroke width as a fraction of the shorter side (pieces and marker).
  float stroke = 0.2f;
  // Dark rim of `outline` pixels-per-100-units around the shape (0: none).
  engine::ui::Color outlineColor{0, 0, 0, 0};
  float outline = 0.0f;
  // Soft drop shadow baked below the shape.
  bool shadow = true;
  // A soft glow reaching `bleed` local units beyond the rectangle (none while transparent).
  engine::ui::Color glowColor{0, 0, 0, 0};
  float bleed = 0.0f;

  void Draw(engine::ui::DrawContext& ctx, const engine::ui::WidgetFrame& frame, float alpha) override;
  bool AddVisualState(engine::ui::VisualHash& hash, double realTime) const override;

 private:
  RasterCache cache_;
};

// The wooden board surface: warm grain with a faint darkening toward the edges.
// The board's grid: `cells` squares across its rectangle, every line the
// same whole number of pixels wide at any window size, so none looks
// thicker than its neighbours.
class GridGraphic : public engine::ui::Graphic {
 public:
  GridGraphic() { raycastTarget = false; }
  int cells = 10;
  float lineWidth = 3.0f;  // local units
  float edgeWidth = 6.0f;
  engine::ui::Color edgeColor{0, 0, 0, 255};
  void Draw(engine::ui::DrawContext& ctx, const engine::ui::WidgetFrame& frame, float alpha) override;
  bool AddVisualState(engine::ui::VisualHash& hash, double realTime) const override;
};

class WoodGraphic : public engine::ui::Graphic {
 public:
  WoodGraphic() { raycastTarget = false; }
  std::uint32_t seed = 7;
  void Draw(engine::ui::DrawContext& ctx, const engine::ui::WidgetFrame& frame, float alpha) override;
  bool AddVisualState(engine::ui::VisualHash& hash, double realTime) const override;

 private:
  RasterCache cache_;
};


