// Text is rasterised once per change at the pixel size it is shown at, so it
// stays crisp at any window size. While its scale animates (a dialog growing
// in) the last texture is stretched instead, and the final size is
// rasterised once the scale rests.

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/ui/graphics.hpp"
#include "engine/ui/resources.hpp"
#include "engine/ui/text_shaping.hpp"
#include "engine/ui/widgets.hpp"

namespace engine::ui {

namespace {

// UTF-8 continuation bytes are 10xxxxxx, so 0x80 to 0xBF. Layout skips over them so that a cut
// never falls inside a character.
bool IsContinuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// Below this em size (canvas units, 14 px in a 540 px wide window) a single
// line is shortened with an ellipsis rather than shrunk further.
constexpr float kReadableSize = 28.0f;

}  // namespace

Text::~Text() { ReleaseTexture(); }

// Rasterise calls this first, so everything that belongs to the old picture goes at once: the
// texture, both tinted copies and the coverage they are made from.
void Text::ReleaseTexture() {
  // A texture of a renderer that is gone was freed with it.
  const bool live = Graphics::IsLive(textureGeneration_);
  if (texture_ && live) SDL_DestroyTexture(texture_);
  for (TintedCopy& t : tinted_) {
    if (t.texture && live) SDL_DestroyTexture(t.texture);
    t = {};
  }
  coverage_.clear();
  texture_ = nullptr;
  textureGeneration_ = 0;
  texW_ = texH_ = 0;
}

// Faces exist only at whole pixel sizes, so the width is taken at the nearest one and scaled back:
// a fontSize of 20.4 is measured at 20 px and multiplied by 1.02. Line breaks are measured as
// spaces.
float Text::MeasureWidth(FontCache& fonts, std::string_view s) const {
  const int px = std::max(1, int(std::lround(fontSize)));
  if (!fonts.Get(fontStyle, px)) return 0.0f;
  const std::string clean = shaping::Clean(s, false);
  return float(shaping::LineWidth(fonts, fontStyle, px, clean)) * (fontSize / float(px));
}

// Unwrapped text stops shrinking at kReadableSize, or at its own size if that is smaller. With
// minFontSize 12, a fontSize of 40 may go down to 28, while one of 20 does not shrink at all.
float Text::MinimumSize() const {
  if (wrap) return minFontSize;
  return std::min(fontSize, std::max(minFontSize, kReadableSize));
}

// Splits shown_, not text, so shown_ must be set before the call. A wrapPx of 0 turns wrapping off
// and an ellipsisPx of 0 turns shortening off; the widths stored are in pixels at size px.
void Text::Layout(FontCache& fonts, int px, int wrapPx, int ellipsisPx, std::vector<Line>& out) const {
  out.clear();
  const std::string& src = shown_;
  auto width = [&](std::string_view s) { return shaping::LineWidth(fonts, fontStyle, px, s); };
  const std::size_t n = src.size();
  std::size_t para = 0;
  // The test is <= so that empty text, or text ending in a line break, still gives a last empty
  // line. The out list is therefore never empty afterwards, and callers may use size() - 1.
  while (para <= n) {
    std::size_t paraEnd = src.find('\n', para);
    if (paraEnd == std::string::npos) paraEnd = n;
    std::size_t pos = para;
    // An empty paragraph comes here even when wrapping, because the loop below would add no line
    // for it and the blank line would vanish.
    if (wrapPx <= 0 || pos == paraEnd) {
      std::string whole = src.substr(pos, paraEnd - pos);
      if (ellipsisPx > 0) whole = shaping::Ellipsize(fonts, fontStyle, px, whole, ellipsisPx);
      const int w = width(whole);
      out.push_back({std::move(whole), w});
    }
    while (wrapPx > 0 && pos < paraEnd) {
      // Longest run of whole words that fits.
      std::size_t best = pos;
      int bestW = 0;
      std::size_t k = pos;
      while (k < paraEnd) {
        std::size_t next = src.find(' ', k);
        if (next == std::string::npos || next > paraEnd) next = paraEnd;
        // Measured from the start of the line each time, not word by word, since shaping can make
        // a whole narrower or wider than the sum of its parts.
        const int w = width(std::string_view(src.data() + pos, next - pos));
        if (w > wrapPx) break;
        best = next;
        bestW = w;
        k = next + 1;
      }
      if (best == pos) {
        // One word wider than the box: cut it between characters.
        std::size_t cut = pos;
        while (cut < paraEnd) {
          std::size_t nx = cut + 1;
          while (nx < paraEnd && IsContinuation(src[nx])) ++nx;
          const int w = width(std::string_view(src.data() + pos, nx - pos));
          // The first character is taken even if it is too wide by itself. Without that, a box
          // narrower than one character would never move pos forward and the loop would not end.
          if (w > wrapPx && cut > pos) break;
          cut = nx;
          bestW = w;
        }
        best = cut;
      }
      out.push_back({src.substr(pos, best - pos), bestW});
      // The spaces at the break are dropped, so that the next line does not start with an indent.
      pos = best;
      while (pos < paraEnd && src[pos] == ' ') ++pos;
    }
    para = paraEnd + 1;
  }
}

// Searches for the largest size that fits. It uses lines_ as scratch and leaves the layout of the
// last size tried there, so the caller has to lay out again at the size returned.
int Text::FitPixelSize(FontCache& fonts, int pixelSize, int boxW, int boxH) {
  auto fits = [&](int px) {
    TTF_Font* font = fonts.Get(fontStyle, px);
    // A missing font counts as fitting, which ends the search at once; Rasterise then fails on its
    // own lookup.
    if (!font) return true;
    Layout(fonts, px, wrap ? boxW : 0, 0, lines_);
    int widest = 0;
    for (const Line& l : lines_) widest = std::max(widest, l.width);
    const int lineH = int(std::lround(TTF_FontLineSkip(font) * lineSpacing));
    // The last line needs only the font's height, not a full line step. Three lines with a step of
    // 24 and a font height of 18 take 2 * 24 + 18 = 66.
    const int height = lineH * int(lines_.size() - 1) + TTF_FontHeight(font);
    return widest <= boxW && height <= boxH;
  };
  if (fits(pixelSize)) return pixelSize;
  // The smallest size allowed, converted to pixels: a pixelSize of 80 for a fontSize of 40 with a
  // minimum of 28 gives 56. It is capped at pixelSize in case the minimum is above fontSize.
  int lo = std::max(1, std::min(pixelSize, int(std::lround(float(pixelSize) * MinimumSize() / std::max(1.0f, fontSize)))));
  int hi = pixelSize;
  // Text too big even at the minimum is still drawn at the minimum.
  if (!fits(lo)) return lo;
  // From here on lo is known to fit and hi is known not to.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Remembers the inputs it was made from, for Draw to compare with on later frames. It returns true
// without a texture when the cleaned text is empty.
bool Text::Rasterise(DrawContext& ctx, int pixelSize, int boxW, int boxH) {
  ReleaseTexture();
  rasterText_ = text;
  rasterPx_ = pixelSize;
  // -1 records that the box width had no influence, so that resizing the box of such text does not
  // cause a new raster.
  rasterWrap_ = (wrap || bestFit || ellipsis) ? boxW : -1;
  rasterBoxH_ = bestFit ? boxH : 0;
  rasterStyle_ = fontStyle;
  rasterAlign_ = alignment;
  rasterSpacing_ = lineSpacing;
  rasterSingle_ = singleLine;
  rasterEllipsis_ = ellipsis;
  rasterFonts_ = ctx.fonts.Generation();
  // Control characters are drawn as nothing; a single line has no breaks.
  shown_ = shaping::Clean(text, !singleLine);

  const int px = bestFit ? FitPixelSize(ctx.fonts, pixelSize, boxW, boxH) : pixelSize;
  usedPx_ = px;
  TTF_Font* font = ctx.fonts.Get(fontStyle, px);
  if (!font) return false;
  // Wrapping wins over the ellipsis: wrapped text is never shortened.
  Layout(ctx.fonts, px, wrap ? boxW : 0, (!wrap && ellipsis) ? boxW : 0, lines_);
  const int lineH = std::max(1, int(std::lround(TTF_FontLineSkip(font) * lineSpacing)));
  lineHeight_ = lineH;
  int widest = 1;
  for (const Line& l : lines_) widest = std::max(widest, l.width);
  const int height = lineH * int(lines_.size() - 1) + TTF_FontHeight(font);
  lastLineWidth_ = lines_.empty() ? 0 : lines_.back().width;
  lastLineTop_ = lineH * int(lines_.size() - 1);
  if (shown_.empty()) return true;

  SDL_Surface* sheet = SDL_CreateRGBSurfaceWithFormat(0, widest, std::max(1, height), 32, SDL_PIXELFORMAT_ARGB8888);
  if (!sheet) return false;
  // Transparent, but white: linear filtering mixes neighbouring pixels, and black ones would leave
  // dark edges on stretched glyphs.
  SDL_FillRect(sheet, nullptr, 0x00FFFFFFu);
  const int h = int(alignment) % 3;  // 0 left, 1 centre, 2 right
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.text.empty()) continue;
    SDL_Surface* line = shaping::RenderLine(ctx.fonts, fontStyle, px, l.text);
    if (!line) continue;
    // Copies the alpha as it is instead of blending it with the empty sheet.
    SDL_SetSurfaceBlendMode(line, SDL_BLENDMODE_NONE);
    // Lines are aligned within the widest one: a line of 60 centred in 100 starts at 20.
    SDL_Rect dst{h == 0 ? 0 : h == 1 ? (widest - line->w) / 2 : widest - line->w, int(i) * lineH, line->w, line->h};
    SDL_BlitSurface(line, nullptr, sheet, &dst);
    SDL_FreeSurface(line);
  }
  // Kept for the software renderer only. Elsewhere coverage_ stays empty, which makes Tinted
  // return null and Draw use colour modulation.
  if (ctx.gfx.IsSoftware() && SDL_LockSurface(sheet) == 0) {
    // White glyphs: the alpha channel is all there is to keep.
    coverage_.resize(std::size_t(sheet->w) * std::size_t(sheet->h));
    for (int y = 0; y < sheet->h; ++y) {
      // Rows are stepped by pitch, which is in bytes and may be more than four times the width.
      const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(sheet->pixels) +
                                                               std::size_t(y) * std::size_t(sheet->pitch));
      for (int x = 0; x < sheet->w; ++x) coverage_[std::size_t(y) * std::size_t(sheet->w) + std::size_t(x)] = row[x] >> 24;
    }
    SDL_UnlockSurface(sheet);
  }
  texture_ = SDL_CreateTextureFromSurface(ctx.gfx.Sdl(), sheet);
  SDL_FreeSurface(sheet);
  if (!texture_) {
    coverage_.clear();
    return false;
  }
  textureGeneration_ = ctx.gfx.generation();
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
  texW_ = widest;
  texH_ = std::max(1, height);
  return true;
}

// Slot 0 holds the text's copy and slot 1 the shadow's. Null means the caller should draw texture_
// with the colour as modulation.
SDL_Texture* Text::Tinted(Graphics& g, int slot, Color c) {
  if (coverage_.empty() || g.measuring() || std::size_t(texW_) * std::size_t(texH_) != coverage_.size()) return nullptr;
  TintedCopy& t = tinted_[slot];
  // A new colour only refills the existing copy. Its size cannot have changed, because Rasterise
  // drops the copies along with the texture.
  if (t.texture && t.color == c) return t.texture;
  if (!t.texture) {
    t.texture = SDL_CreateTexture(g.Sdl(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, texW_, texH_);
    if (!t.texture) return nullptr;
    SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t.texture, SDL_ScaleModeLinear);
  }
  // The pixels SDL's modulation would make of white glyphs: the tint's
  // colour, coverage scaled by its alpha the way SDL scales it.
  static std::vector<std::uint32_t> pixels;
  // One buffer serves all Text objects, so tinting must stay on one thread.
  pixels.resize(coverage_.size());
  const std::uint32_t rgb = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | std::uint32_t(c.b);
  for (std::size_t i = 0; i < coverage_.size(); ++i) {
    // Coverage 200 under a tint alpha of 128 gives 200 * 128 / 255 = 100.
    const std::uint32_t a = std::uint32_t(coverage_[i]) * c.a / 255u;
    pixels[i] = a << 24 | rgb;
  }
  SDL_UpdateTexture(t.texture, nullptr, pixels.data(), texW_ * 4);
  t.color = c;
  return t.texture;
}

void Text::Draw(DrawContext& ctx, const WidgetFrame& frame, float alpha) {
  Graphics& g = ctx.gfx;
  // Cleared before the early returns, so that text not drawn at all is reported as settled by
  // AddVisualState.
  rasterStale_ = false;
  if (!g.CanDraw()) return;
  if (text.empty() && !showCaret) return;
  const float scale = frame.world.ScaleY();
  const float pxPerUnit = g.Scale() * scale;
  const int px = int(std::lround(fontSize * pxPerUnit));
  if (px < 2 || frame.size.x <= 0) return;
  const int boxW = std::max(1, int(std::lround(frame.size.x * pxPerUnit)));
  const int boxH = std::max(1, int(std::lround(frame.size.y * pxPerUnit)));

  // A negative lastScale_ means there is no earlier scale to compare with, so that draw does not
  // count as animating.
  const bool animating = lastScale_ >= 0.0f && std::fabs(scale - lastScale_) > 1e-4f;
  lastScale_ = scale;
  // Any of these makes the old texture wrong and not just the wrong size, so they force a new
  // raster even during an animation.
  const bool contentChanged = text != rasterText_ || fontStyle != rasterStyle_ || alignment != rasterAlign_ ||
                              lineSpacing != rasterSpacing_ || singleLine != rasterSingle_ ||
                              ellipsis != rasterEllipsis_ || textureGeneration_ != g.generation() ||
                              rasterFonts_ != ctx.fonts.Generation();
  const bool boxBound = wrap || bestFit || ellipsis;
  const bool sizeChanged = px != rasterPx_ || (boxBound && boxW != rasterWrap_) ||
                           (!boxBound && rasterWrap_ != -1) || (bestFit && boxH != rasterBoxH_);
  // A size change can wait while the scale moves, but only if there is a texture to stretch.
  if (contentChanged || (sizeChanged && !(animating && texture_))) {
    Rasterise(ctx, px, boxW, boxH);
    rasterScale_ = scale;
  } else {
    rasterStale_ = sizeChanged;
  }
  // Texture pixels to local units.
  const float k = 1.0f / (g.Scale() * (rasterScale_ > 0 ? rasterScale_ : 1.0f));
  // Divides by the scale at raster time, not the current one, so the local size holds steady
  // during an animation and the world scale below does the stretching.
  const float tw = float(texW_) * k, th = float(texH_) * k;
  const float lineLocal = (texture_ ? float(lineHeight_) * k : fontSize * 1.17f);
  const float blockH = texture_ ? th : lineLocal;
  const float blockW = texture_ ? tw : 0.0f;
  const Vec2 m = frame.LocalMin();
  // The nine alignments run row by row from the top: 5 gives column 2 and row 1, which is right
  // and middle.
  const int hcol = int(alignment) % 3, vrow = int(alignment) / 3;
  const float x = hcol == 0 ? m.x : hcol == 1 ? m.x + (frame.size.x - blockW) * 0.5f : m.x + frame.size.x - blockW;
  // The y axis points up here, so top is the larger value. A block of 40 centred in a height of
  // 100 has its top at m.y + 70.
  const float top = vrow == 0 ? m.y + frame.size.y : vrow == 1 ? m.y + (frame.size.y + blockH) * 0.5f : m.y + blockH;
  const float degrees = frame.ScreenDegrees();
  const Color c = EffectiveColor(alpha);

  if (texture_) {
    // Only the centre goes through the world transform. The rectangle around it is left unrotated
    // and the angle is passed on separately.
    const Vec2 centre = frame.world.Apply({x + tw * 0.5f, top - th * 0.5f});
    const Vec2 size{tw * frame.world.ScaleX(), th * scale};
    Rect dst{centre.x - size.x * 0.5f, centre.y - size.y * 0.5f, size.x, size.y};
    if (shadowColor.a > 0) {
      const Vec2 off = frame.world.ApplyVector(shadowOffset);
      Color sc = shadowColor;
      // The shadow fades with the text: its alpha is also scaled by the alpha of the text colour.
      sc.a = std::uint8_t(float(sc.a) * alpha * (float(c.a) / 255.0f));
      const Rect at{dst.x + off.x, dst.y + off.y, dst.w, dst.h};
      if (SDL_Texture* tinted = Tinted(g, 1, sc)) {
        // The copy already carries its colour and alpha, so it is drawn with plain white.
        g.DrawTexture(tinted, nullptr, at, degrees, Color{255, 255, 255, 255});
      } else {
        g.DrawTexture(texture_, nullptr, at, degrees, sc);
      }
    }
    if (SDL_Texture* tinted = Tinted(g, 0, c)) {
      g.DrawTexture(tinted, nullptr, dst, degrees, Color{255, 255, 255, 255});
    } else {
      g.DrawTexture(texture_, nullptr, dst, degrees, c);
    }
  }
  // Shown for the first 0.6 of each second; AddVisualState has to use the same test.
  if (showCaret && std::fmod(ctx.realTime, 1.0) < 0.6) {
    const float cw = std::max(3.0f, fontSize * 0.07f);
    float cx = x + 3.0f + cw * 0.5f;
    float cy = top - lineLocal * 0.5f;
    if (texture_) {
      // After the last line, which the alignment may have moved in.
      const float lastW = float(lastLineWidth_) * k;
      const float lineX = hcol == 0 ? x : hcol == 1 ? x + (tw - lastW) * 0.5f : x + tw - lastW;
      cx = lineX + lastW + 3.0f + cw * 0.5f;
      cy = top - float(lastLineTop_) * k - lineLocal * 0.5f;
    }
    const Vec2 centre = frame.world.Apply({cx, cy});
    Color cc = caretColor;
    cc.a = std::uint8_t(float(cc.a) * alpha);
    g.FillRotatedRect(centre, {cw * frame.world.ScaleX(), lineLocal * 0.8f * scale}, degrees, cc);
  }
}

// Whatever changes the picture must be added here. The result is false while a stretched texture
// is on show, which tells the caller that another draw is needed.
bool Text::AddVisualState(VisualHash& h, double realTime) const {
  h.Add(std::string_view(text));
  h.Add(int(fontStyle));
  h.Add(fontSize);
  h.Add(int(alignment));
  h.Add(wrap);
  h.Add(bestFit);
  h.Add(minFontSize);
  h.Add(singleLine);
  h.Add(ellipsis);
  h.Add(lineSpacing);
  h.Add(shadowColor);
  h.Add(shadowOffset);
  h.Add(showCaret);
  // Faces that arrived late draw what was boxes before.
  h.Add(Fonts().Generation());
  if (showCaret) {
    h.Add(caretColor);
    // The caret blinks: its phase is part of the picture.
    h.Add(std::fmod(realTime, 1.0) < 0.6);
  }
  // A stretched texture is drawn once more, rasterised at its size.
  return !rasterStale_;
}

}  // namespace engine::ui
