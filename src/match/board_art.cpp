/*
 * Paints a board's pieces, markers, wood surface and grid lines in code, with no image files.
 * Shapes and wood take the same path: the frame is measured in pixels, a key is built from the
 * settings that affect the picture, and the cache is asked for a match; on a miss each pixel is
 * computed on the CPU, uploaded as a texture and kept. Opacity is applied when the texture is
 * drawn, so a fade reuses the stored picture. The grid skips the cache and fills pixel boxes
 * directly on each draw.
 */
#include "match/board_art.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "engine/ui/graphics.hpp"
#include "engine/ui/ui.hpp"

using engine::ui::Color;
using engine::ui::Vec2;

namespace {

// Textures are never made larger than this on a side.
constexpr int kMaxTexture = 2048;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Eases from 0 at e0 to 1 at e1, flat at both ends. The two edges must differ, or the division is
// by zero; callers here pass a positive width.
float Smooth(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
float Length(float x, float y) { return std::sqrt(x * x + y * y); }

// Distance from p to the segment a-b.
float SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 pa = p - a, ba = b - a;
  // The floor on the divisor covers a segment of zero length, where h becomes 0 and the result is
  // the distance to a. A square capsule relies on this and comes out as a disc.
  const float h = Clamp01((pa.x * ba.x + pa.y * ba.y) / std::max(1e-6f, ba.x * ba.x + ba.y * ba.y));
  return Length(pa.x - ba.x * h, pa.y - ba.y * h);
}

// Signed distance to a rounded box of half extents (hx, hy) and corner radius r.
float RoundBoxDistance(Vec2 p, float hx, float hy, float r) {
  // q is measured from the centre of the corner circle. With hx = hy = 10, r = 2 and p at the
  // centre, q is (-8, -8) and the result is -8 - 2 = -10, the depth to the nearest side.
  const float qx = std::fabs(p.x) - hx + r, qy = std::fabs(p.y) - hy + r;
  return Length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;  // straight alpha, 0..1
};

Rgba FromColor(Color c, float alpha = 1.0f) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f * alpha}; }

// `top` over `bottom`, straight alpha.
Rgba Over(Rgba top, Rgba bottom) {
  const float a = top.a + bottom.a * (1.0f - top.a);
  // Two fully transparent inputs would divide by zero in mix. Otherwise alpha adds up as coverage:
  // 0.5 over 0.5 gives 0.75.
  if (a <= 1e-6f) return {};
  auto mix = [&](float t, float b) { return (t * top.a + b * bottom.a * (1.0f - top.a)) / a; };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

// Expects k within -1..1 and leaves alpha alone. A channel of 0.5 becomes 0.61 at k = 0.22 and
// 0.36 at k = -0.28.
Rgba Shade(Rgba c, float k) {
  // k > 0 lightens toward white, k < 0 darkens toward black.
  if (k >= 0) return {c.r + (1 - c.r) * k, c.g + (1 - c.g) * k, c.b + (1 - c.b) * k, c.a};
  return {c.r * (1 + k), c.g * (1 + k), c.b * (1 + k), c.a};
}

std::uint32_t Pack(Rgba c) {
  // Clamping comes before rounding so that a value above 1 cannot spill into the neighbouring
  // channel's bits.
  auto byte = [](float v) { return std::uint32_t(std::lround(Clamp01(v) * 255.0f)); };
  // SDL_PIXELFORMAT_RGBA32 is byte order R, G, B, A in memory.
  const std::uint32_t r = byte(c.r), g = byte(c.g), b = byte(c.b), a = byte(c.a);
  if (SDL_BYTEORDER == SDL_BIG_ENDIAN) return (r << 24) | (g << 16) | (b << 8) | a;
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Folds v into h in a way that depends on order, so the same colours in swapped roles lead to
// different keys.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// Red is widened first because shifting 128 or more left by 24 would reach the sign bit of an int.
std::uint64_t ColorKey(Color c) { return (std::uint64_t(c.r) << 24) | (c.g << 16) | (c.b << 8) | c.a; }

// Value noise for the wood grain.
float Hash(int x, int y, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, so negative lattice coordinates are fine and the same
  // inputs give the same value on every platform.
  std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 0xFFFFu) / 65535.0f;
}
float Noise(float x, float y, std::uint32_t seed) {
  // floor rather than a plain cast, which would round toward zero and fold the cells on either
  // side of 0 together.
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const float fx = x - float(xi), fy = y - float(yi);
  const float u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
  const float a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed);
  const float c = Hash(xi, yi + 1, seed), d = Hash(xi + 1, yi + 1, seed);
  // Bilinear blend of the four corners written out: u = v = 0 leaves a, and u = v = 1 cancels down
  // to d.
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}
// Four octaves weighted 0.5, 0.25, 0.125 and 0.0625, so the result lies in 0..0.9375 rather than
// reaching 1. The factor 2.03 instead of 2 keeps the octaves' lattices from lining up.
float Fbm(float x, float y, std::uint32_t seed) {
  float sum = 0, amp = 0.5f;
  for (int i = 0; i < 4; ++i) {
    sum += amp * Noise(x, y, seed + std::uint32_t(i) * 31u);
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  return sum;
}

// Pixel size of a frame on the current target, capped.
bool PixelSize(const engine::ui::Graphics& g, const engine::ui::WidgetFrame& frame, Vec2& canvasSize, int& w,
               int& h) {
  canvasSize = {frame.size.x * frame.world.ScaleX(), frame.size.y * frame.world.ScaleY()};
  // Frames thinner than half a canvas unit are skipped, and w and h are then left untouched, so
  // callers must stop on false.
  if (canvasSize.x < 0.5f || canvasSize.y < 0.5f) return false;
  // Only the texture is capped; canvasSize keeps the true size, so a very large frame is drawn
  // from a stretched 2048-pixel picture.
  w = std::clamp(int(std::lround(canvasSize.x * g.Scale())), 1, kMaxTexture);
  h = std::clamp(int(std::lround(canvasSize.y * g.Scale())), 1, kMaxTexture);
  return true;
}

// The picture is painted unrotated and turned here about the frame's centre, so rotation alone
// needs no repaint.
void Blit(engine::ui::Graphics& g, SDL_Texture* tex, const engine::ui::WidgetFrame& frame, Vec2 canvasSize,
          float alpha) {
  const Vec2 c = frame.CanvasCenter();
  const auto a = std::uint8_t(std::lround(Clamp01(alpha) * 255.0f));
  g.DrawTexture(tex, nullptr, {c.x - canvasSize.x * 0.5f, c.y - canvasSize.y * 0.5f, canvasSize.x, canvasSize.y},
                frame.ScreenDegrees(), Color{255, 255, 255, a});
}

}  // namespace

// ---------------------------------------------------------------- cache

RasterCache::~RasterCache() { Release(); }

void RasterCache::Release() {
  // A texture belongs to its renderer; free it only while that renderer is
  // open (SDL frees the rest with the renderer itself, and a new renderer may
  // sit at the old one's address).
  if (texture_ && engine::ui::Graphics::IsLive(generation_)) SDL_DestroyTexture(texture_);
  // Forgotten even when the texture was not destroyed, so Find cannot return a stale pointer and a
  // second Release does nothing.
  texture_ = nullptr;
  generation_ = 0;
}

// The generation is compared along with size and key, because a texture made for an earlier
// renderer cannot be drawn by the current one. Null tells the caller to paint and call Store.
SDL_Texture* RasterCache::Find(const engine::ui::Graphics& g, int w, int h, std::uint64_t key) const {
  if (texture_ && generation_ == g.generation() && w_ == w && h_ == h && key_ == key) return texture_;
  return nullptr;
}

// Holds one texture at a time: the previous one is released first, and the cache owns the new one.
// rgba must contain w * h pixels in tightly packed rows, as the pitch of w * 4 assumes.
SDL_Texture* RasterCache::Store(const engine::ui::Graphics& g, int w, int h, std::uint64_t key,
                                const std::vector<std::uint32_t>& rgba) {
  Release();
  SDL_Texture* tex = SDL_CreateTexture(g.Sdl(), SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
  // The cache is empty at this point, so the next draw misses and tries again.
  if (!tex) return nullptr;
  SDL_UpdateTexture(tex, nullptr, rgba.data(), w * 4);
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
  texture_ = tex;
  generation_ = g.generation();
  w_ = w;
  h_ = h;
  key_ = key;
  return tex;
}

// ---------------------------------------------------------------- shapes

void ShapeGraphic::Draw(engine::ui::DrawContext& ctx, const engine::ui::WidgetFrame& frame, float alpha) {
  engine::ui::Graphics& g = ctx.gfx;
  if (!g.CanDraw()) return;
  Vec2 canvasSize;
  int w = 0, h = 0;
  if (!PixelSize(g, frame, canvasSize, w, h)) return;
  // The glow is painted outside the rectangle, in a wider texture.
  const float bleedCanvas = glowColor.a > 0 ? std::max(0.0f, bleed) * frame.world.ScaleY() : 0.0f;
  // The halo is limited to 512 pixels on each side. For a 100-unit square at 2 pixels per unit
  // with a 10-unit bleed, w = 200, bp = 20 and tw = 240, while canvasSize grows to 120 to match.
  const int bp = std::min(int(std::lround(bleedCanvas * g.Scale())), kMaxTexture / 4);
  const int tw = w + 2 * bp, th = h + 2 * bp;
  canvasSize = {canvasSize.x + 2 * bleedCanvas, canvasSize.y + 2 * bleedCanvas};

  // Whatever changes the pixels must be part of this key, apart from the texture size, which Find
  // compares itself. The halo width still belongs here: a 200-pixel body without halo and a
  // 160-pixel body with a 20-pixel halo share one texture size.
  std::uint64_t key = Mix(Mix(Mix(Mix(std::uint64_t(shape), ColorKey(color)), ColorKey(outlineColor)), ColorKey(glowColor)),
                          std::uint64_t(std::lround(stroke * 1000)) | (std::uint64_t(std::lround(outline * 100)) << 20) |
                              (std::uint64_t(shadow) << 40) | (std::uint64_t(bp) << 41));
  SDL_Texture* tex = cache_.Find(g, tw, th, key);
  if (!tex) {
    std::vector<std::uint32_t> px(std::size_t(tw) * std::size_t(th));
    const float side = float(std::min(w, h));
    const float hx = w * 0.5f, hy = h * 0.5f;
    const Rgba glow = FromColor(glowColor);
    // Room kept free at the edges for the shadow and the anti-aliased rim.
    const float margin = shadow ? side * 0.07f : 1.0f;
    // stroke is a fraction of the shorter side, with a floor that keeps thin strokes visible;
    // outline below is a percentage, so 3 on a 200-pixel side gives a 6-pixel rim.
    const float strokePx = std::max(1.5f, stroke * side);
    const float rimPx = outline * side / 100.0f;
    const Rgba base = FromColor(color);
    const Rgba rim = FromColor(outlineColor);
    const Vec2 shadowShift{side * 0.025f, side * 0.04f};
    const float blur = side * 0.05f;

    // Signed distance (pixels, negative inside) of the shape at p, measured from the centre.
    auto distance = [&](Vec2 p) -> float {
      switch (shape) {
        case Shape::PieceX: {
          // Pulled in by half a stroke so the round ends stay inside the margin. With side 100,
          // margin 7 and a 20-pixel stroke, e = 50 - 7 - 10 = 33 and the caps reach 43.
          const float e = std::min(hx, hy) - margin - strokePx * 0.5f;
          const float d1 = SegmentDistance(p, {-e, -e}, {e, e});
          const float d2 = SegmentDistance(p, {-e, e}, {e, -e});
          return std::min(d1, d2) - strokePx * 0.5f;
        }
        case Shape::PieceO: {
          const float r = std::min(hx, hy) - margin - strokePx * 0.5f;
          // Taking the absolute distance to the centre line turns a filled circle into a band; the
          // marker ring below does the same with a rounded box.
          return std::fabs(Length(p.x, p.y) - r) - strokePx * 0.5f;
        }
        case Shape::MarkerRing: {
          const float inset = margin + strokePx * 0.5f;
          const float corner = side * 0.22f;
          return std::fabs(RoundBoxDistance(p, hx - inset, hy - inset, corner)) - strokePx * 0.5f;
        }
        case Shape::Capsule: {
          const float r = std::min(hx, hy) - margin;
          // The core segment runs along the longer side and stops one radius short of each end,
          // leaving room for the round caps.
          if (w >= h) return SegmentDistance(p, {-hx + margin + r, 0}, {hx - margin - r, 0}) - r;
          return SegmentDistance(p, {0, -hy + margin + r}, {0, hy - margin - r}) - r;
        }
        case Shape::Disc:
        default:
          return Length(p.x, p.y) - (std::min(hx, hy) - margin);
      }
    };

    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        // Sampled at pixel centres, from the middle of the widened texture. hx and hy still
        // describe the body alone, so the halo falls outside it.
        const Vec2 p{x + 0.5f - tw * 0.5f, y + 0.5f - th * 0.5f};
        const float d = distance(p);
        Rgba out{};
        // The interior is skipped, but one pixel inside the edge is included so the glow continues
        // beneath the anti-aliased rim. Halfway out k is 0.5, and squaring leaves a quarter of the
        // glow's alpha.
        if (bp > 0 && d > -1.0f) {
          const float k = 1.0f - Smooth(0.0f, float(bp), d);
          out = {glow.r, glow.g, glow.b, glow.a * k * k};
        }
        if (shadow) {
          // Evaluating the shape at p minus the shift moves its shadow right and down. The shadow
          // goes over the glow and under the body.
          const float ds = distance(p - shadowShift);
          const float sa = (1.0f - Smooth(-blur, blur, ds)) * 0.38f;
          out = Over({0.08f, 0.04f, 0.02f, sa}, out);
        }
        // A one-pixel ramp across the outline: full at d = -0.5, half at 0, none at 0.5.
        const float cover = Clamp01(0.5f - d);
        if (cover > 0.0f) {
          // Light from the top: lighter upper half, a darker lower edge.
          const float shadeY = -(p.y / std::max(1.0f, hy));
          Rgba c = Shade(base, shadeY > 0 ? 0.22f * shadeY : 0.28f * shadeY);
          // A bright sheen just inside the upper edge of strokes.
          if (shape == Shape::PieceX || shape == Shape::PieceO) {
            // 0 at the stroke's edge and 1 on its centre line, so the sheen fades inward; the
            // shadeY term removes it from the lower part.
            const float inner = Clamp01(-d / std::max(1.0f, strokePx * 0.5f));
            c = Shade(c, 0.18f * (1.0f - inner) * Clamp01(shadeY + 0.3f));
          }
          if (rimPx > 0.0f && rim.a > 0.0f) {
            // Full down to half a pixel short of the rim's depth and gone half a pixel past it:
            // for a 6-pixel rim, between 5.5 and 6.5.
            const float rimCover = 1.0f - Clamp01(-d - rimPx + 0.5f);
            c = Over({rim.r, rim.g, rim.b, rim.a * rimCover}, c);
          }
          // Applied after the rim is blended in, so fill and rim share the same soft outer edge.
          c.a *= cover;
          out = Over(c, out);
        }
        px[std::size_t(y) * std::size_t(tw) + std::size_t(x)] = Pack(out);
      }
    }
    tex = cache_.Store(g, tw, th, key, px);
    if (!tex) return;
  }
  Blit(g, tex, frame, canvasSize, alpha * stateTint.a / 255.0f);
}

// Time is ignored because the picture is static. A new field that Draw reads has to be added here
// as well as to the cache key.
bool ShapeGraphic::AddVisualState(engine::ui::VisualHash& h, double /*realTime*/) const {
  h.Add(int(shape));
  h.Add(stroke);
  h.Add(outlineColor);
  h.Add(outline);
  h.Add(shadow);
  h.Add(glowColor);
  h.Add(bleed);
  return true;
}

// ---------------------------------------------------------------- grid

bool GridGraphic::AddVisualState(engine::ui::VisualHash& h, double /*realTime*/) const {
  h.Add(cells);
  h.Add(lineWidth);
  h.Add(edgeWidth);
  h.Add(edgeColor);
  return true;
}

void GridGraphic::Draw(engine::ui::DrawContext& ctx, const engine::ui::WidgetFrame& frame, float alpha) {
  engine::ui::Graphics& g = ctx.gfx;
  // At least one cell is needed, since the loop divides by cells.
  if (!g.CanDraw() || cells < 1) return;
  const engine::ui::Rect r = frame.CanvasBounds();
  const Vec2 p0 = g.CanvasToPixel({r.x, r.y});
  const Vec2 p1 = g.CanvasToPixel({r.x + r.w, r.y + r.h});
  const float unit = frame.world.ScaleY() * g.Scale();  // pixels per local unit
  // Lines never vanish when scaled down: inner ones keep at least one pixel, and edge lines are at
  // least as thick as inner ones.
  const int inner = std::max(1, int(std::lround(lineWidth * unit)));
  const int edge = std::max(inner, int(std::lround(edgeWidth * unit)));
  // Each line starts on a whole pixel; its width is the same for all.
  auto start = [](float centre, int width) { return int(std::lround(centre - float(width) * 0.5f)); };
  // Edge lines are centred on the bounds, so half their width lies outside. With bounds at 10 and
  // 110 and an edge of 4, left is 8 and right is 112, one past the last inked pixel.
  const int left = start(p0.x, edge), right = start(p1.x, edge) + edge;
  const int top = start(p0.y, edge), bottom = start(p1.y, edge) + edge;
  Color inkInner = color, inkEdge = edgeColor;
  inkInner.a = std::uint8_t(std::lround(float(inkInner.a) * Clamp01(alpha) * stateTint.a / 255.0f));
  inkEdge.a = std::uint8_t(std::lround(float(inkEdge.a) * Clamp01(alpha) * stateTint.a / 255.0f));
  for (int i = 0; i <= cells; ++i) {
    const bool isEdge = i == 0 || i == cells;
    const int w = isEdge ? edge : inner;
    const Color c = isEdge ? inkEdge : inkInner;
    // Each position is computed afresh from the two ends, so rounding errors do not build up
    // across the board.
    const float t = float(i) / float(cells);
    const int x = start(p0.x + (p1.x - p0.x) * t, w);
    const int y = start(p0.y + (p1.y - p0.y) * t, w);
    // Inner lines stop at the edge lines, so no pixel is inked twice there.
    const int y0 = isEdge ? top : top + edge, y1 = isEdge ? bottom : bottom - edge;
    const int x0 = isEdge ? left : left + edge, x1 = isEdge ? right : right - edge;
    g.FillPixelBox({x, y0, x + w, y1}, c);
    if (isEdge) {
      // The vertical edge lines already cover the corners, so the horizontal ones run between them
      // and translucent ink is not doubled.
      g.FillPixelBox({left + edge, y, right - edge, y + w}, c);
    } else {
      g.FillPixelBox({x0, y, x1, y + w}, c);
    }
  }
}

// ---------------------------------------------------------------- wood

bool WoodGraphic::AddVisualState(engine::ui::VisualHash& h, double /*realTime*/) const {
  h.Add(std::uint64_t(seed));
  return true;
}

void WoodGraphic::Draw(engine::ui::DrawContext& ctx, const engine::ui::WidgetFrame& frame, float alpha) {
  engine::ui::Graphics& g = ctx.gfx;
  if (!g.CanDraw()) return;
  Vec2 canvasSize;
  int w = 0, h = 0;
  if (!PixelSize(g, frame, canvasSize, w, h)) return;
  // Seed and colour are enough, as the remaining inputs are constants and the size, which Find
  // checks.
  const std::uint64_t key = Mix(seed, ColorKey(color));
  SDL_Texture* tex = cache_.Find(g, w, h, key);
  if (!tex) {
    std::vector<std::uint32_t> px(std::size_t(w) * std::size_t(h));
    const Rgba light{0.925f, 0.765f, 0.525f, 1.0f};  // pale kaya
    const Rgba dark{0.690f, 0.475f, 0.255f, 1.0f};
    const Rgba tint = FromColor(color);
    for (int y = 0; y < h; ++y) {
      const float v = (y + 0.5f) / float(h);
      for (int x = 0; x < w; ++x) {
        // Coordinates run 0..1 across the frame, so the grain keeps its layout at any pixel size.
        const float u = (x + 0.5f) / float(w);
        // Straight grain running top to bottom, bent gently by low-frequency noise.
        const float bend = (Fbm(u * 1.6f, v * 1.1f, seed) - 0.5f) * 0.07f + (Noise(u * 9.0f, v * 0.7f, seed + 5u) - 0.5f) * 0.012f;
        const float gx = u + bend;
        // Fine late-wood lines, each a little darker or lighter than the next.
        const float fine = std::pow(0.5f + 0.5f * std::sin(gx * 6.2831853f * 34.0f), 8.0f);
        // One noise cell spans one grain line, so strength varies from line to line between 0.45
        // and 1 and drifts slowly along the length.
        const float lineStrength = 0.45f + 0.55f * Noise(gx * 34.0f, v * 2.0f, seed + 11u);
        // Broad soft bands and a faint fibre texture.
        const float band = 0.5f + 0.5f * std::sin(gx * 6.2831853f * 4.0f + Fbm(u * 2.0f, v * 1.5f, seed + 3u) * 3.0f);
        const float fibre = Fbm(u * 90.0f, v * 4.0f, seed + 7u);
        // The weights keep t between about 0.01 and 0.56, so the wood never reaches the full dark
        // tone.
        const float t = Clamp01(fine * 0.30f * lineStrength + band * 0.16f + (fibre - 0.5f) * 0.10f + 0.06f);
        Rgba c{light.r + (dark.r - light.r) * t, light.g + (dark.g - light.g) * t, light.b + (dark.b - light.b) * t,
               1.0f};
        // Faint vignette toward the rim.
        const float ex = std::min(u, 1 - u), ey = std::min(v, 1 - v);
        // Darkens by 12% at the very edge, 6% at a twentieth of the way in and nothing from a
        // tenth onward.
        c = Shade(c, -0.12f * (1.0f - Smooth(0.0f, 0.10f, std::min(ex, ey))));
        // The widget colour multiplies the wood, so white leaves it unchanged, and its alpha
        // becomes the picture's alpha.
        c = {c.r * tint.r, c.g * tint.g, c.b * tint.b, tint.a};
        px[std::size_t(y) * std::size_t(w) + std::size_t(x)] = Pack(c);
      }
    }
    tex = cache_.Store(g, w, h, key, px);
    if (!tex) return;
  }
  Blit(g, tex, frame, canvasSize, alpha * stateTint.a / 255.0f);
}
