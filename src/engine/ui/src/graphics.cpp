/*
 * Draws filled shapes, rounded corners and textures through an SDL renderer, mapping a fixed-size
 * canvas onto a window or offscreen surface of a different size. Open picks the renderer and
 * UpdateViewport works out scale_ and offset_, which the drawing and coordinate methods share. A
 * frame runs either from BeginFrame to EndFrame, or from BeginPartialFrame to EndPartialFrame,
 * which confine drawing to one pixel box. The canvas-space draws turn canvas units into pixels,
 * offer the covered box to Touch, and stop if it returns true. Each successful start gets a new
 * generation number, so that textures held elsewhere can tell whether their renderer still exists.
 */
#include "engine/ui/graphics.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>

#include "log.hpp"

namespace engine::ui {

namespace {

// Rounds the edges rather than the size, so two rectangles that share an edge in floats also share
// it in pixels, with no gap or overlap. For example, 10.4 to 20.6 becomes 10 to 21, 11 pixels
// wide, although the float width is 10.2. Reversed edges give size 0, not a negative size.
SDL_Rect SnapRect(float x0, float y0, float x1, float y1) {
  const int ix0 = int(std::lround(x0)), iy0 = int(std::lround(y0));
  const int ix1 = int(std::lround(x1)), iy1 = int(std::lround(y1));
  return {ix0, iy0, std::max(0, ix1 - ix0), std::max(0, iy1 - iy0)};
}

// Generations of the renderers open now; a list, because several Graphics objects can be open at
// once. It is built at first use, so it does not depend on the order in which static objects are
// initialised.
std::vector<std::uint64_t>& LiveGenerations() {
  static std::vector<std::uint64_t> live;
  return live;
}
// Only counts up, so a number is not handed out again after its renderer closes. The first one is
// 1, which leaves 0 to mean "no renderer".
std::uint64_t nextGeneration = 0;

// True when `renderer` draws through OpenGL that a CPU rasterises (Mesa's
// llvmpipe or softpipe on a machine without a usable GPU). That path costs
// about twice the CPU of SDL's own software renderer per frame, dozens of
// threads and some 90 MB of memory for the same picture.
bool IsSoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  const std::string name = info.name;
  // A prefix test, so that the OpenGL ES drivers, whose names also begin with "opengl", are
  // checked too.
  if (name.rfind("opengl", 0) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  // Looked up at run time, so the library needs no link to OpenGL. The call needs a current GL
  // context, which is why this runs only after the renderer has been created.
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* text = getString(kGlRenderer);
  if (!text) return false;
  std::string lower(reinterpret_cast<const char*>(text));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos ||
         lower.find("software rasterizer") != std::string::npos;
}

// A box a little larger than the float rectangle, so that filtered and
// anti-aliased edges are inside it.
PixelBox Around(float x0, float y0, float x1, float y1) {
  // For example, 10.2 to 20.5 becomes 9 to 22: floor 10 less 1, ceiling 21 plus 1.
  return {int(std::floor(x0)) - 1, int(std::floor(y0)) - 1, int(std::ceil(x1)) + 1, int(std::ceil(y1)) + 1};
}

// The far edges x1 and y1 are exclusive, one past the last pixel, so x1 - x0 gives the width back.
PixelBox BoxOf(const SDL_Rect& r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }

// Whether OpenGL could be drawn by a GPU. On a Linux desktop a GPU shows as a
// DRM render node or an NVIDIA device; without either, GL would be Mesa's
// CPU rasteriser, so the GL renderer is not even tried.
bool MayHaveGpu() {
#if defined(__linux__) && !defined(__ANDROID__)
  // With an error code, a missing directory gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return std::filesystem::exists("/dev/nvidiactl", ec);
#else
  // Other platforms have no such check here, so Open tries the accelerated renderer and judges the
  // result.
  return true;
#endif
}

}  // namespace

// Sprites ask this before they destroy a texture. SDL frees a renderer's textures along with it,
// so destroying one after its generation has gone would touch freed memory.
bool Graphics::IsLive(std::uint64_t generation) {
  const auto& live = LiveGenerations();
  return generation != 0 && std::find(live.begin(), live.end(), generation) != live.end();
}

Graphics::Graphics() = default;
Graphics::~Graphics() { Close(); }

// Starts drawing for the given target and may be called again, since it closes what was open
// first. On failure the object falls back to RenderTarget::None: it returns false, but the draw
// methods then do nothing and coordinate conversion still works.
bool Graphics::Open(const GraphicsConfig& config) {
  Close();
  config_ = config;
  target_ = config.target;
  // At least one pixel, so that scale_ stays above zero and the divisions by it are defined.
  pixelW_ = std::max(1, config.width);
  pixelH_ = std::max(1, config.height);
  // No renderer is made, and that counts as success: layout and coordinates work, and the draw
  // calls return early on the null renderer_.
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
      auto makeWindow = [&] {
        return SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, pixelW_,
                                pixelH_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
      };
      // A driver named in SDL_RENDER_DRIVER is the user's choice and stays.
      const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
      // An empty hint counts as no choice.
      const bool userChoice = chosen && *chosen;
      bool software = config.software;
      if (!userChoice && !MayHaveGpu()) {
        // Shown straight from the window surface, not through GL on the CPU.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!software) detail::LogInfo("No GPU found; drawing with the software renderer");
        software = true;
      }
      window_ = makeWindow();
      if (window_) {
        Uint32 flags = software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED;
        // Vertical sync is asked for only with the accelerated renderer.
        if (config.vsync && !software) flags |= SDL_RENDERER_PRESENTVSYNC;
        renderer_ = SDL_CreateRenderer(window_, -1, flags);
        // Which OpenGL implementation is in use shows only once a renderer exists, so this check
        // comes after creation and may undo it.
        if (renderer_ && !software && !userChoice && IsSoftwareOpenGl(renderer_)) {
          detail::LogInfo("OpenGL runs on the CPU here; drawing with the software renderer instead");
          // A fresh window, so that none of the GL state stays behind, shown
          // straight from its surface rather than through GL again.
          SDL_DestroyRenderer(renderer_);
          renderer_ = nullptr;
          SDL_DestroyWindow(window_);
          SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
          window_ = makeWindow();
          if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        // The accelerated renderer could not be made, so software is tried in the same window.
        if (window_ && !renderer_ && !software) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
      }
    }
  }
  if (!renderer_) {
    // Logged before Close, whose SDL calls could replace the error text.
    detail::LogError(std::string("Renderer could not start: ") + SDL_GetError());
    Close();
    target_ = RenderTarget::None;
    UpdateViewport();
    return false;
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_RendererInfo info{};
  // The software renderer draws into a surface that keeps its pixels between frames, so redrawing
  // one box is enough. Accelerated back buffers give no such promise after a present.
  partial_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  generation_ = ++nextGeneration;
  LiveGenerations().push_back(generation_);
  // One white pixel, stretched and tinted by FillRotatedRect, because SDL's rectangle fill cannot
  // turn.
  white_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
  if (white_) {
    const Uint32 px = 0xFFFFFFFFu;
    SDL_UpdateTexture(white_, nullptr, &px, 4);
    SDL_SetTextureBlendMode(white_, SDL_BLENDMODE_BLEND);
  }
  UpdateViewport();
  return true;
}

// Can be called repeatedly, as each handle is cleared once released. The order matters: textures
// go before the renderer that owns them, and the renderer before the window or surface it draws
// to.
void Graphics::Close() {
  // Leaving the live list comes first, so sprites treat their textures as gone from here on.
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
  partial_ = false;
  hasBaseClip_ = false;
}

// Fits the canvas into the output at one scale for both axes and centres it. In an output twice
// the canvas width and three times its height, scale_ is 2 and offset_.y is half a canvas height
// in pixels. Has to run after each size change, before further conversion or drawing.
void Graphics::UpdateViewport() {
  if (renderer_) {
    int w = 0, h = 0;
    // The real output size wins over the requested one, as on a high-density display it can be
    // larger. If the query fails, the last known size stays.
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) == 0 && w > 0 && h > 0) {
      pixelW_ = w;
      pixelH_ = h;
    }
  }
  scale_ = std::min(float(pixelW_) / kCanvasWidth, float(pixelH_) / kCanvasHeight);
  offset_ = {(float(pixelW_) - kCanvasWidth * scale_) * 0.5f, (float(pixelH_) - kCanvasHeight * scale_) * 0.5f};
}

// Returns false when the size, after raising it to at least 1, is already in effect, so nothing is
// rebuilt.
bool Graphics::Resize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == pixelW_ && height == pixelH_) return false;
  switch (target_) {
    case RenderTarget::Offscreen: {
      GraphicsConfig c = config_;
      c.width = width;
      c.height = height;
      // A surface cannot grow in place, so everything is opened anew. The generation changes with
      // it, and sprites upload their textures again when next asked.
      Open(c);
      break;
    }
    case RenderTarget::Window:
      if (window_) SDL_SetWindowSize(window_, width, height);
      pixelW_ = width;
      pixelH_ = height;
      // May replace the two values just set with the renderer's actual output size.
      UpdateViewport();
      break;
    case RenderTarget::None:
      pixelW_ = width;
      pixelH_ = height;
      UpdateViewport();
      break;
  }
  return true;
}

// The whole output in canvas units, bars included. With bars at the left or top, x or y is
// negative, because canvas zero lies inside the bars.
Rect Graphics::WindowRect() const {
  return {-offset_.x / scale_, -offset_.y / scale_, float(pixelW_) / scale_, float(pixelH_) / scale_};
}

Vec2 Graphics::PixelToCanvas(Vec2 p) const {
  return {(p.x - offset_.x) / scale_, (p.y - offset_.y) / scale_};
}

// Pointer positions come in window units, which can differ from pixels: in a window 800 units wide
// with 1600 pixels, x 100 is pixel 200. Offscreen there is no window, and the input is taken as
// pixels.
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
  // A clip left from the last frame would otherwise cut the canvas fill below.
  SDL_RenderSetClipRect(renderer_, nullptr);
  const SDL_Rect canvas = SnapRect(offset_.x, offset_.y, offset_.x + kCanvasWidth * scale_,
                                   offset_.y + kCanvasHeight * scale_);
  // True when the snapped canvas leaves part of the output uncovered. Then the whole output gets
  // the bar colour first and the canvas is painted over it; otherwise one clear is enough.
  const bool bars = canvas.x > 0 || canvas.y > 0 || canvas.w < pixelW_ || canvas.h < pixelH_;
  const Color first = bars ? letterbox : clear;
  SDL_SetRenderDrawColor(renderer_, first.r, first.g, first.b, 255);
  SDL_RenderClear(renderer_);
  if (bars) FillPixels(canvas, clear.WithAlpha(255));
}

void Graphics::EndFrame() {
  if (renderer_) SDL_RenderPresent(renderer_);
}

// Starts a redraw of one box over the previous picture. Until EndPartialFrame, clips set through
// SetClip are cut to this box, so pixels outside it keep their old content.
void Graphics::BeginPartialFrame(const PixelBox& box, Color clear, Color letterbox) {
  if (!renderer_) return;
  baseClip_ = box;
  hasBaseClip_ = true;
  ApplyClip(nullptr);
  const SDL_Rect canvas = SnapRect(offset_.x, offset_.y, offset_.x + kCanvasWidth * scale_,
                                   offset_.y + kCanvasHeight * scale_);
  const bool bars = canvas.x > 0 || canvas.y > 0 || canvas.w < pixelW_ || canvas.h < pixelH_;
  const SDL_Rect r{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
  // A fill rather than SDL_RenderClear, which ignores the clip and would wipe the whole target.
  FillPixels(r, (bars ? letterbox : clear).WithAlpha(255));
  if (bars) {
    SDL_Rect inner{};
    // Only the part of the box over the canvas gets the canvas colour; a box wholly inside a bar
    // has no such part.
    if (SDL_IntersectRect(&r, &canvas, &inner)) FillPixels(inner, clear.WithAlpha(255));
  }
}

void Graphics::EndPartialFrame(const PixelBox& box) {
  // Cleared even without a renderer, so the base clip cannot leak into the next frame.
  hasBaseClip_ = false;
  if (!renderer_) return;
  SDL_RenderSetClipRect(renderer_, nullptr);
  // SDL may still hold queued draws; they must reach the surface before it is shown.
  SDL_RenderFlush(renderer_);
  if (!window_) return;  // an offscreen surface holds the pixels already
  // Cuts the box to the output: x from -3 to 20 becomes x 0, width 20. A box wholly outside ends
  // with a size of zero or less and is not shown.
  SDL_Rect r{std::max(0, box.x0), std::max(0, box.y0), 0, 0};
  r.w = std::min(pixelW_, box.x1) - r.x;
  r.h = std::min(pixelH_, box.y1) - r.y;
  // What SDL_RenderPresent does for the software renderer, for one box.
  if (r.w > 0 && r.h > 0) SDL_UpdateWindowSurfaceRects(window_, &r, 1);
}

// Reads the current render target back into a temporary surface, so what has been drawn so far is
// what gets saved. The surface is freed whether or not reading and writing succeed.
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
  // A shape thinner than a pixel can round to nothing and is then not drawn.
  if (px.w <= 0 || px.h <= 0) return;
  if (Touch(BoxOf(px))) return;
  FillPixels(px, c);
}

void Graphics::FillPixelBox(const PixelBox& box, Color c) {
  if (!renderer_ || c.a == 0 || box.empty()) return;
  if (Touch(box)) return;
  FillPixels({box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0}, c);
}

// Takes final pixels and does not consult Touch, so callers do that themselves. They must also
// have checked renderer_.
void Graphics::FillPixels(const SDL_Rect& px, Color c) {
  // Opaque fills need no blending, which the software renderer does per pixel.
  SDL_SetRenderDrawBlendMode(renderer_, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  SDL_RenderFillRect(renderer_, &px);
}

// Returns a cached corner texture for this radius and edge width, building it at first use.
// sizeOut receives the side of one quadrant, which exceeds the radius by the outer half of the
// fade: radius 10 and softness 8 give 10 + 4 = 14, so a 28 pixel square. Colour is left white and
// only alpha varies, so one texture serves each tint.
SDL_Texture* Graphics::CornerTexture(int radiusPx, int softPx, int& sizeOut) {
  // Four quarter discs in one texture (2 x size square), whose edge fades
  // over `softPx` pixels; the part of the fade outside the shape is what
  // makes shadows soft. Mirrored in the pixels rather than flipped at draw
  // time: the software renderer's flipped copies are far slower.
  const int half = (softPx + 1) / 2;
  const int size = std::max(1, radiusPx + half);
  sizeOut = size;
  // Keys stay distinct while softPx is below 4096.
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
      // Measures from the pixel's centre to the disc's centre, which lies at the inner corner of
      // this quadrant.
      const float dx = c - (float(i) + 0.5f), dy = c - (float(j) + 0.5f);
      const float dist = std::sqrt(dx * dx + dy * dy) - float(radiusPx);
      // Alpha is one half exactly on the radius. With radius 8 and softness 1, in the row nearest
      // the centre, column 1 is 0.483 inside and gets 0.983, while column 0 is 0.515 outside and
      // gets 0. That empty outer pixel is why hard edges are filled one pixel in.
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
    // Corners are copied one to one; nearest sampling keeps stretched edge strips from mixing in
    // neighbouring texels.
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeNearest);
  }
  // A failed creation is stored as null too, so it is not tried again for each draw.
  corners_[key] = {tex, size};
  return tex;
}

// Builds the shape from nine parts: four corner copies, four edges and the centre. The outer box
// is larger than r by half the fade on each side. With hollow set, the centre is left out.
void Graphics::FillRoundedRect(const Rect& r, float radius, Color c, float softness, bool hollow) {
  if (!renderer_ || c.a == 0 || r.w <= 0 || r.h <= 0) return;
  const Vec2 p0 = CanvasToPixel({r.x, r.y});
  const float pw = r.w * scale_, ph = r.h * scale_;
  const int softPx = std::max(1, int(std::lround(softness * scale_)));
  // At most half the shorter side, where the corners already meet.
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
  // In a small box the corners are cut to half the outer box, so opposite ones do not overlap.
  const int s = std::min(size, std::min((x3 - x0) / 2, (y3 - y0) / 2));
  if (s <= 0) return;
  if (Touch({x0, y0, x3, y3})) return;
  const int x1 = x0 + s, x2 = x3 - s, y1 = y0 + s, y2 = y3 - s;
  // With size 9 and s 7 this is 11, so columns 11 to 17, the last seven of 18, are copied and the
  // outer rim stays.
  const int far = 2 * size - s;  // where the far quadrants' visible part starts
  // The texture is shared by shapes of different colours and keeps its last tint, so both values
  // are set for each draw.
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
  // The position stays fractional here; only the case below snaps it.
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
    // A 100 by 20 texture asked to fill 100.4 by 19.8 pixels is drawn at exactly 100 by 20. Larger
    // differences are real scaling and stay as they are.
    if (std::fabs(d.w - float(tw)) < 0.75f && std::fabs(d.h - float(th)) < 0.75f) {
      d = {std::round(d.x), std::round(d.y), float(tw), float(th)};
    }
  }
  if (std::fabs(degrees) < 0.01f) {
    if (Touch(Around(d.x, d.y, d.x + d.w, d.y + d.h))) return;
  } else {
    const float r = degrees * 0.017453292519943295f;
    const float cs = std::fabs(std::cos(r)), sn = std::fabs(std::sin(r));
    // Half extents of the upright box around the turned rectangle. For 100 by 20 at 90 degrees
    // they are 10 and 50, so the reported box is tall rather than wide.
    const float hw = (cs * d.w + sn * d.h) * 0.5f, hh = (sn * d.w + cs * d.h) * 0.5f;
    const float cx = d.x + d.w * 0.5f, cy = d.y + d.h * 0.5f;
    if (Touch(Around(cx - hw, cy - hh, cx + hw, cy + hh))) return;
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
    // The null centre makes SDL turn around the middle of d, which matches the box computed above.
    SDL_RenderCopyExF(renderer_, tex, src ? &s : nullptr, &d, double(degrees), nullptr, SDL_RendererFlip(flip));
  }
}

// Stretches a rectangle that spans the canvas out to the window edges, so full-screen backgrounds
// also cover the bars. Each axis is judged alone: a full-width strip of height 40 in mid-canvas
// grows sideways but stays 40 high.
Rect Graphics::BleedToWindow(const Rect& r) const {
  constexpr float kSlack = 0.5f;
  Rect out = r;
  const float left = -offset_.x / scale_, top = -offset_.y / scale_;
  const float right = (float(pixelW_) - offset_.x) / scale_, bottom = (float(pixelH_) - offset_.y) / scale_;
  if (r.x <= kSlack && r.x + r.w >= kCanvasWidth - kSlack) {
    // Minimum and maximum keep a rectangle that already reaches beyond the window from shrinking.
    out.x = std::min(r.x, left);
    out.w = std::max(r.x + r.w, right) - out.x;
  }
  if (r.y <= kSlack && r.y + r.h >= kCanvasHeight - kSlack) {
    out.y = std::min(r.y, top);
    out.h = std::max(r.y + r.h, bottom) - out.y;
  }
  return out;
}

void Graphics::SetClip(const Rect* canvasRect) {
  if (!renderer_) return;
  if (!canvasRect) {
    ApplyClip(nullptr);
    return;
  }
  const Vec2 p0 = CanvasToPixel({canvasRect->x, canvasRect->y});
  const Vec2 p1 = CanvasToPixel({canvasRect->x + canvasRect->w, canvasRect->y + canvasRect->h});
  // Snapped as in FillRect, so a clip and a fill of the same rectangle cover the same pixels.
  const SDL_Rect clip = SnapRect(p0.x, p0.y, p1.x, p1.y);
  ApplyClip(&clip);
}

void Graphics::ApplyClip(const SDL_Rect* clip) {
  if (!hasBaseClip_) {
    SDL_RenderSetClipRect(renderer_, clip);
    return;
  }
  const SDL_Rect base{baseClip_.x0, baseClip_.y0, baseClip_.x1 - baseClip_.x0, baseClip_.y1 - baseClip_.y0};
  if (!clip) {
    SDL_RenderSetClipRect(renderer_, &base);
    return;
  }
  SDL_Rect both{};
  // With no overlap an empty rectangle is passed, not null, as null would switch clipping off and
  // let everything through.
  if (!SDL_IntersectRect(clip, &base, &both)) both = {base.x, base.y, 0, 0};
  SDL_RenderSetClipRect(renderer_, &both);
}

}  // namespace engine::ui
