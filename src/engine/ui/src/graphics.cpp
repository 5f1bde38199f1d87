#include "engine/ui/graphics.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "log.hpp"

namespace engine::ui {

namespace {

SDL_Rect SnapRect(float x0, float y0, float x1, float y1) {
  const int ix0 = int(std::lround(x0)), iy0 = int(std::lround(y0));
  const int ix1 = int(std::lround(x1)), iy1 = int(std::lround(y1));
  return {ix0, iy0, std::max(0, ix1 - ix0), std::max(0, iy1 - iy0)};
}

std::vector<std::uint64_t>& LiveGenerations() {
  static std::vector<std::uint64_t> live;
  return live;
}
std::uint64_t nextGeneration = 0;

}  // namespace

bool Graphics::IsLive(std::uint64_t generation) {
  const auto& live = LiveGenerations();
  return generation != 0 && std::find(live.begin(), live.end(), generation) != live.end();
}

Graphics::Graphics() = default;
Graphics::~Graphics() { Close(); }

bool Graphics::Open(const GraphicsConfig& config) {
  Close();
  target_ = config.target;
  pixelW_ = std::max(1, config.width);
  pixelH_ = std::max(1, config.height);
  if (target_ == RenderTarget::None) {
    UpdateViewport();
    return true;
  }
  if (target_ == RenderTarget::Offscreen) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, pixelW_, pixelH_, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface_) renderer_ = SDL_CreateSoftwareRenderer(surface_);
  } else {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      detail::LogError(std::string("Video start failed: ") + SDL_GetError());
    } else {
      window_ = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, pixelW_,
                                 pixelH_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
      if (window_) {
        Uint32 flags = config.software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED;
        if (config.vsync && !config.software) flags |= SDL_RENDERER_PRESENTVSYNC;
        renderer_ = SDL_CreateRenderer(window_, -1, flags);
        if (!renderer_ && !config.software) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
      }
    }
  }
  if (!renderer_) {
    detail::LogError(std::string("Renderer could not start: ") + SDL_GetError());
    Close();
    target_ = RenderTarget::None;
    UpdateViewport();
    return false;
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  generation_ = ++nextGeneration;
  LiveGenerations().push_back(generation_);
  white_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
  if (white_) {
    const Uint32 px = 0xFFFFFFFFu;
    SDL_UpdateTexture(white_, nullptr, &px, 4);
    SDL_SetTextureBlendMode(white_, SDL_BLENDMODE_BLEND);
  }
  UpdateViewport();
  return true;
}

void Graphics::Close() {
  if (generation_ != 0) {
    auto& live = LiveGenerations();
    live.erase(std::remove(live.begin(), live.end(), generation_), live.end());
    generation_ = 0;
  }
  for (auto& [key, corner] : corners_) {
    if (corner.tex) SDL_DestroyTexture(corner.tex);
  }
  corners_.clear();
  if (white_) SDL_DestroyTexture(white_);
  white_ = nullptr;
  if (renderer_) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
  if (window_) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  window_ = nullptr;
  if (surface_) SDL_FreeSurface(surface_);
  surface_ = nullptr;
}

void Graphics::UpdateViewport() {
  if (renderer_) {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) == 0 && w > 0 && h > 0) {
      pixelW_ = w;
      pixelH_ = h;
    }
  }
  scale_ = std::min(float(pixelW_) / kCanvasWidth, float(pixelH_) / kCanvasHeight);
  offset_ = {(float(pixelW_) - kCanvasWidth * scale_) * 0.5f, (float(pixelH_) - kCanvasHeight * scale_) * 0.5f};
}

Vec2 Graphics::PixelToCanvas(Vec2 p) const {
  return {(p.x - offset_.x) / scale_, (p.y - offset_.y) / scale_};
}

Vec2 Graphics::WindowToCanvas(int x, int y) const {
  float fx = float(x), fy = float(y);
  if (window_) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (ww > 0 && wh > 0) {
      fx = fx * float(pixelW_) / float(ww);
      fy = fy * float(pixelH_) / float(wh);
    }
  }
  return PixelToCanvas({fx, fy});
}

void Graphics::BeginFrame(Color clear, Color letterbox) {
  if (!renderer_) return;
  SDL_RenderSetClipRect(renderer_, nullptr);
  const SDL_Rect canvas = SnapRect(offset_.x, offset_.y, offset_.x + kCanvasWidth * scale_,
                                   offset_.y + kCanvasHeight * scale_);
  const bool bars = canvas.x > 0 || canvas.y > 0 || canvas.w < pixelW_ || canvas.h < pixelH_;
  const Color first = bars ? letterbox : clear;
  SDL_SetRenderDrawColor(renderer_, first.r, first.g, first.b, 255);
  SDL_RenderClear(renderer_);
  if (bars) FillPixels(canvas, clear.WithAlpha(255));
}

void Graphics::EndFrame() {
  if (renderer_) SDL_RenderPresent(renderer_);
}

bool Graphics::SavePng(const std::string& path) {
  if (!renderer_) {
    detail::LogError("Screenshot needs a renderer; none is open");
    return false;
  }
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, pixelW_, pixelH_, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!shot) return false;
  bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels, shot->pitch) == 0;
  if (ok) ok = IMG_SavePNG(shot, path.c_str()) == 0;
  if (!ok) detail::LogError("Screenshot could not be written to " + path + ": " + SDL_GetError());
  SDL_FreeSurface(shot);
  return ok;
}

void Graphics::FillRect(const Rect& r, Color c) {
  if (!renderer_ || c.a == 0) return;
  const Vec2 p0 = CanvasToPixel({r.x, r.y});
  const Vec2 p1 = CanvasToPixel({r.x + r.w, r.y + r.h});
  const SDL_Rect px = SnapRect(p0.x, p0.y, p1.x, p1.y);
  if (px.w <= 0 || px.h <= 0) return;
  FillPixels(px, c);
}

void Graphics::FillPixels(const SDL_Rect& px, Color c) {
  // Opaque fills need no blending, which the software renderer does per pixel.
  SDL_SetRenderDrawBlendMode(renderer_, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  SDL_RenderFillRect(renderer_, &px);
}

SDL_Texture* Graphics::CornerTexture(int radiusPx, int softPx, int& sizeOut) {
  // Four quarter discs in one texture (2 x size square), whose edge fades
  // over `softPx` pixels; the part of the fade outside the shape is what
  // makes shadows soft. Mirrored in the pixels rather than flipped at draw
  // time: the software renderer's flipped copies are far slower.
  const int half = (softPx + 1) / 2;
  const int size = std::max(1, radiusPx + half);
  sizeOut = size;
  const int key = radiusPx * 4096 + softPx;
  if (auto it = corners_.find(key); it != corners_.end()) return it->second.tex;
  if (corners_.size() > 512) {
    // A long elastic animation walks through many radii; start over rather
    // than grow without bound.
    for (auto& [k, corner] : corners_) SDL_DestroyTexture(corner.tex);
    corners_.clear();
  }
  const int side = size * 2;
  scratch_.assign(std::size_t(side) * std::size_t(side), 0u);
  const float c = float(size);
  const float soft = float(std::max(1, softPx));
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      const float dx = c - (float(i) + 0.5f), dy = c - (float(j) + 0.5f);
      const float dist = std::sqrt(dx * dx + dy * dy) - float(radiusPx);
      float alpha = std::clamp(0.5f - dist / soft, 0.0f, 1.0f);
      if (softPx > 1) alpha = alpha * alpha * (3.0f - 2.0f * alpha);  // smooth shadow falloff
      const std::uint32_t px = (std::uint32_t(alpha * 255.0f + 0.5f) << 24) | 0x00FFFFFFu;
      const std::size_t w = std::size_t(side);
      scratch_[std::size_t(j) * w + std::size_t(i)] = px;
      scratch_[std::size_t(j) * w + std::size_t(side - 1 - i)] = px;
      scratch_[std::size_t(side - 1 - j) * w + std::size_t(i)] = px;
      scratch_[std::size_t(side - 1 - j) * w + std::size_t(side - 1 - i)] = px;
    }
  }
  SDL_Texture* tex = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, side, side);
  if (tex) {
    SDL_UpdateTexture(tex, nullptr, scratch_.data(), side * 4);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeNearest);
  }
  corners_[key] = {tex, size};
  return tex;
}

void Graphics::FillRoundedRect(const Rect& r, float radius, Color c, float softness, bool hollow) {
  if (!renderer_ || c.a == 0 || r.w <= 0 || r.h <= 0) return;
  const Vec2 p0 = CanvasToPixel({r.x, r.y});
  const float pw = r.w * scale_, ph = r.h * scale_;
  const int softPx = std::max(1, int(std::lround(softness * scale_)));
  int radiusPx = int(std::lround(std::min(radius * scale_, std::min(pw, ph) * 0.5f)));
  if (radiusPx <= 0 && softPx <= 1) {
    FillRect(r, c);
    return;
  }
  radiusPx = std::max(radiusPx, 0);
  int size = 0;
  SDL_Texture* tex = CornerTexture(radiusPx, softPx, size);
  if (!tex) {
    FillRect(r, c);
    return;
  }
  const float half = float((softPx + 1) / 2);
  const int x0 = int(std::lround(p0.x - half)), y0 = int(std::lround(p0.y - half));
  const int x3 = int(std::lround(p0.x + pw + half)), y3 = int(std::lround(p0.y + ph + half));
  const int s = std::min(size, std::min((x3 - x0) / 2, (y3 - y0) / 2));
  if (s <= 0) return;
  const int x1 = x0 + s, x2 = x3 - s, y1 = y0 + s, y2 = y3 - s;
  const int far = 2 * size - s;  // where the far quadrants' visible part starts
  SDL_SetTextureColorMod(tex, c.r, c.g, c.b);
  SDL_SetTextureAlphaMod(tex, c.a);
  auto put = [&](SDL_Rect src, SDL_Rect dst) {
    if (dst.w > 0 && dst.h > 0) SDL_RenderCopy(renderer_, tex, &src, &dst);
  };
  put({0, 0, s, s}, {x0, y0, s, s});
  put({far, 0, s, s}, {x2, y0, s, s});
  put({0, far, s, s}, {x0, y2, s, s});
  put({far, far, s, s}, {x2, y2, s, s});
  if (softPx <= 1) {
    // A hard edge is whole pixels one in from the outer box: plain fills,
    // far cheaper in software than stretched texture strips.
    if (x2 > x1) {
      FillPixels({x1, y0 + 1, x2 - x1, s - 1}, c);
      FillPixels({x1, y2, x2 - x1, s - 1}, c);
    }
    if (y2 > y1) {
      FillPixels({x0 + 1, y1, s - 1, y2 - y1}, c);
      FillPixels({x2, y1, s - 1, y2 - y1}, c);
    }
  } else {
    // Soft edges: one column or row of a quadrant, stretched.
    put({size - 1, 0, 1, s}, {x1, y0, x2 - x1, s});
    put({size - 1, far, 1, s}, {x1, y2, x2 - x1, s});
    put({0, size - 1, s, 1}, {x0, y1, s, y2 - y1});
    put({far, size - 1, s, 1}, {x2, y1, s, y2 - y1});
  }
  if (!hollow && x2 > x1 && y2 > y1) FillPixels({x1, y1, x2 - x1, y2 - y1}, c);
}

void Graphics::FillRotatedRect(Vec2 center, Vec2 size, float degrees, Color c) {
  if (!renderer_ || !white_ || c.a == 0) return;
  const Rect dst{center.x - size.x * 0.5f, center.y - size.y * 0.5f, size.x, size.y};
  DrawTexture(white_, nullptr, dst, degrees, c);
}

void Graphics::DrawTexture(SDL_Texture* tex, const Rect* src, const Rect& dst, float degrees, Color tint,
                           bool flipX, bool flipY) {
  if (!renderer_ || !tex || tint.a == 0 || dst.w <= 0 || dst.h <= 0) return;
  const Vec2 p0 = CanvasToPixel({dst.x, dst.y});
  SDL_FRect d{p0.x, p0.y, dst.w * scale_, dst.h * scale_};
  SDL_Rect s{};
  if (src) s = {int(src->x), int(src->y), int(src->w), int(src->h)};
  // Text is rasterised at its final pixel size: land it on whole pixels so
  // the glyphs are copied one to one instead of resampled.
  if (std::fabs(degrees) < 0.01f) {
    int tw = 0, th = 0;
    if (src) {
      tw = s.w;
      th = s.h;
    } else {
      SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
    }
    if (std::fabs(d.w - float(tw)) < 0.75f && std::fabs(d.h - float(th)) < 0.75f) {
      d = {std::round(d.x), std::round(d.y), float(tw), float(th)};
    }
  }
  SDL_SetTextureColorMod(tex, tint.r, tint.g, tint.b);
  SDL_SetTextureAlphaMod(tex, tint.a);
  int flip = SDL_FLIP_NONE;
  if (flipX) flip |= SDL_FLIP_HORIZONTAL;
  if (flipY) flip |= SDL_FLIP_VERTICAL;
  // The plain copy is the software renderer's fast path; turning goes through
  // a rotated copy.
  if (flip == SDL_FLIP_NONE && std::fabs(degrees) < 0.01f) {
    SDL_RenderCopyF(renderer_, tex, src ? &s : nullptr, &d);
  } else {
    SDL_RenderCopyExF(renderer_, tex, src ? &s : nullptr, &d, double(degrees), nullptr, SDL_RendererFlip(flip));
  }
}

void Graphics::SetClip(const Rect* canvasRect) {
  if (!renderer_) return;
  if (!canvasRect) {
    SDL_RenderSetClipRect(renderer_, nullptr);
    return;
  }
  const Vec2 p0 = CanvasToPixel({canvasRect->x, canvasRect->y});
  const Vec2 p1 = CanvasToPixel({canvasRect->x + canvasRect->w, canvasRect->y + canvasRect->h});
  const SDL_Rect clip = SnapRect(p0.x, p0.y, p1.x, p1.y);
  SDL_RenderSetClipRect(renderer_, &clip);
}

}  // namespace engine::ui
