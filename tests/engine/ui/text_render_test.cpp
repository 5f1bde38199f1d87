// Drawn text: shaping and order of right-to-left and joined scripts, fallback
// faces, the ellipsis, control characters; judged by the pixels drawn.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/assets.hpp"
#include "engine/ui/builders.hpp"
#include "engine/ui/resources.hpp"
#include "engine/ui/test_driver.hpp"
#include "engine/ui/text_shaping.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

constexpr int kPx = 40;

// Alpha of a white-on-transparent line, row by row.
struct Ink {
  int w = 0, h = 0;
  std::vector<int> a;
  int at(int x, int y) const { return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : a[std::size_t(y * w + x)]; }
  int Total() const {
    int s = 0;
    for (int v : a) s += v > 64 ? 1 : 0;
    return s;
  }
  // Rows from the first to the last with ink.
  int InkRows() const {
    int first = -1, last = -1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (at(x, y) > 64) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return first < 0 ? 0 : last - first + 1;
  }
  // Columns with no ink between the first and last inked column.
  int GapColumns() const {
    std::vector<bool> inked(std::size_t(w), false);
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) inked[std::size_t(x)] = inked[std::size_t(x)] || at(x, y) > 40;
    }
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
      if (inked[std::size_t(x)]) {
        if (first < 0) first = x;
        last = x;
      }
    }
    int gaps = 0;
    for (int x = first; x >= 0 && x <= last; ++x) gaps += inked[std::size_t(x)] ? 0 : 1;
    return gaps;
  }
};

Ink Render(std::string_view line, FontStyle style = FontStyle::Regular) {
  Ink ink;
  SDL_Surface* s = shaping::RenderLine(Fonts(), style, kPx, line);
  if (!s) return ink;
  ink.w = s->w;
  ink.h = s->h;
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) ink.a.push_back(int(row[x] >> 24));
  }
  SDL_UnlockSurface(s);
  SDL_FreeSurface(s);
  return ink;
}

// Two renders side by side, as the glyphs would be if placed left to right.
Ink Beside(const Ink& l, const Ink& r) {
  Ink out;
  out.w = l.w + r.w;
  out.h = std::max(l.h, r.h);
  out.a.assign(std::size_t(out.w * out.h), 0);
  for (int y = 0; y < out.h; ++y) {
    for (int x = 0; x < out.w; ++x) out.a[std::size_t(y * out.w + x)] = x < l.w ? l.at(x, y) : r.at(x - l.w, y);
  }
  return out;
}

long Difference(const Ink& a, const Ink& b) {
  long d = 0;
  for (int y = 0; y < std::max(a.h, b.h); ++y) {
    for (int x = 0; x < std::max(a.w, b.w); ++x) d += std::abs(a.at(x, y) - b.at(x, y));
  }
  return d;
}

std::string Visual(std::string_view line) {
  std::vector<shaping::Run> runs;
  shaping::ShapeLine(Fonts(), FontStyle::Regular, kPx, line, runs);
  std::string out;
  for (const auto& r : runs) out += "[" + r.utf8 + (r.rtl ? "|rtl]" : "]");
  return out;
}

TEST(TextShaping, ArabicLettersJoinAndZeroWidthNonJoinerSeparatesThem) {
  const Ink joined = Render("\u0628\u0628\u0628\u0628");  // four beh
  const Ink apart = Render("\u0628\u200C\u0628\u200C\u0628\u200C\u0628");
  ASSERT_GT(joined.Total(), 50);
  ASSERT_GT(apart.Total(), 50);
  // Joined forms run into each other along the baseline; isolated ones stand apart.
  EXPECT_EQ(joined.GapColumns(), 0);
  EXPECT_GT(apart.GapColumns(), 3);
  EXPECT_LT(joined.w, apart.w);
  std::vector<shaping::Run> runs;
  shaping::ShapeLine(Fonts(), FontStyle::Regular, kPx, "\u0633\u0644\u0627\u0645", runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].rtl);
  EXPECT_EQ(runs[0].face, FontFace::Arabic);
  EXPECT_STREQ(runs[0].script, "Arab");
}

TEST(TextShaping, HebrewIsDrawnRightToLeft) {
  const Ink alef = Render("\u05D0"), bet = Render("\u05D1");
  const Ink word = Render("\u05D0\u05D1");  // alef, bet: bet stands on the left
  ASSERT_GT(word.Total(), 50);
  const long right = Difference(word, Beside(bet, alef));
  const long wrong = Difference(word, Beside(alef, bet));
  EXPECT_LT(right * 4, wrong) << "right order " << right << ", reversed " << wrong;
}

TEST(TextShaping, MixedRunsAreOrderedByParagraphDirection) {
  struct Case {
    const char* logical;
    const char* visual;
  } cases[] = {
      {"abc", "[abc]"},
      // Left-to-right paragraph: the Hebrew word reads right to left inside it.
      {"abc \u05D0\u05D1 d", "[abc ][\u05D0\u05D1|rtl][ ][d]"},
      // Right-to-left paragraph: the Latin word keeps its order but stands
      // left; the space between belongs to the paragraph's direction.
      {"\u05D0\u05D1 abc", "[abc][\u05D0\u05D1 |rtl]"},
      // Digits in Arabic text read left to right.
      {"\u0633\u0644\u0627\u0645 12", "[12][\u0633\u0644\u0627\u0645 |rtl]"},
      // A right-to-left name set in an English sentence: isolated, it keeps
      // its place at the start and the sentence stays left to right (the
      // space after it is drawn in the name's face).
      {"\u2068\u05D0\u05D1\u2069 opens", "[\u05D0\u05D1|rtl][ ][opens]"},
      {"Waiting for \u2068\u05D0\u05D1\u2069 to start", "[Waiting for ][\u05D0\u05D1|rtl][ ][to start]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Visual(c.logical), c.visual) << c.logical;
  // Without the isolate the name's letters would make the paragraph right to left.
  EXPECT_EQ(Visual("\u05D0\u05D1 opens"), "[opens][\u05D0\u05D1 |rtl]");
}

TEST(TextShaping, IsolateWrapsOnlyRightToLeftNamesAndCannotBeUnbalanced) {
  using namespace std::string_literals;
  EXPECT_EQ(shaping::Isolate("Alice"), "Alice");
  EXPECT_EQ(shaping::Isolate("\u05D0\u05D1"), "\u2068\u05D0\u05D1\u2069");
  // Isolates inside a name are its own and are dropped before it is wrapped.
  EXPECT_EQ(shaping::Isolate("\u2069\u05D0\u2068"), "\u2068\u05D0\u2069");
  EXPECT_EQ(shaping::Isolate("Bo\nb\0"s), "Bo b");
  // Clean closes what a line opens and drops ends that close nothing.
  EXPECT_EQ(shaping::Clean("\u2068ab", false), "\u2068ab\u2069");
  EXPECT_EQ(shaping::Clean("a\u2069b", false), "ab");
  EXPECT_EQ(shaping::Clean("\u2068a\nb\u2069", true), "\u2068a\u2069\nb");
}

TEST(TextShaping, GlyphsTheMainFaceLacksComeFromAFallbackFace) {
  const Ink box = Render("\uE000");  // private use: the main face's missing-glyph box
  struct Case {
    const char* text;
    FontFace face;
  } cases[] = {{"\U0001F512", FontFace::Symbols2}, {"\U0001F3C6", FontFace::Symbols2}, {"\u4E2D\u6587", FontFace::Cjk},
               {"\u5C0F\u660E", FontFace::Cjk},
               // Only the colour face has these: drawn scaled, in one colour.
               {"\U0001F409", FontFace::Emoji}, {"\U0001F9E9", FontFace::Emoji}};
  for (const Case& c : cases) {
    std::vector<shaping::Run> runs;
    shaping::ShapeLine(Fonts(), FontStyle::Bold, kPx, c.text, runs);
    ASSERT_EQ(runs.size(), 1u) << c.text;
    EXPECT_EQ(runs[0].face, c.face) << c.text;
    const Ink ink = Render(c.text, FontStyle::Bold);
    EXPECT_GT(ink.Total(), 40) << c.text;
    EXPECT_GT(Difference(ink, box), 2000) << c.text << " drew the missing-glyph box";
  }
  // The scaled colour glyph stands about as tall as a capital, not as its 128 px strike.
  const Ink dragon = Render("\U0001F409"), capital = Render("H");
  EXPECT_GT(dragon.InkRows(), capital.InkRows() / 2);
  EXPECT_LT(dragon.InkRows(), capital.InkRows() * 3 / 2);
  EXPECT_LT(dragon.w, kPx * 2);
  // A space after a colour emoji is an ordinary one, not as wide as a picture.
  const int gap = shaping::LineWidth(Fonts(), FontStyle::Regular, kPx, "\U0001F409 x") -
                  shaping::LineWidth(Fonts(), FontStyle::Regular, kPx, "\U0001F409x");
  EXPECT_NEAR(gap, shaping::LineWidth(Fonts(), FontStyle::Regular, kPx, " "), 2);
  // A name mixing scripts takes each face in turn, in one line.
  EXPECT_EQ(Visual("Li \u4E2D \U0001F512"), "[Li ][\u4E2D ][\U0001F512]");
}

// The browser build starts with the main face only and fetches the fallback
// faces later: a name drawn as boxes before is drawn in real glyphs after.
TEST(TextShaping, FallbackFacesThatArriveLateAreUsedAfterARetry) {
  namespace fs = std::filesystem;
  const std::string shipped = AssetDir();
  const fs::path dir = fs::temp_directory_path() / ("gomoku_late_fonts_" + std::to_string(::getpid()));
  fs::create_directories(dir / "fonts");
  for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    fs::copy_file(fs::path(shipped) / "fonts" / f, dir / "fonts" / f, fs::copy_options::overwrite_existing);
  SetAssetDir(dir.string());
  const std::string name = "\u738B\u5C0F\u660E \U0001F409";  // three Han characters, a dragon
  {
    FontCache fonts;
    EXPECT_EQ(shaping::MissingGlyphs(fonts, FontStyle::Regular, kPx, name), 4);
    EXPECT_EQ(shaping::MissingGlyphs(fonts, FontStyle::Regular, kPx, "Bob"), 0);
    const auto before = fonts.Generation();
    fonts.RetryMissing();  // nothing new yet: still boxes
    EXPECT_EQ(shaping::MissingGlyphs(fonts, FontStyle::Regular, kPx, name), 4);
    for (const char* f : {"DroidSansFallbackFull.ttf", "NotoColorEmoji.ttf"})
      fs::copy_file(fs::path(shipped) / "fonts" / f, dir / "fonts" / f, fs::copy_options::overwrite_existing);
    fonts.RetryMissing();
    EXPECT_GT(fonts.Generation(), before);
    EXPECT_EQ(shaping::MissingGlyphs(fonts, FontStyle::Regular, kPx, name), 0);
    std::vector<shaping::Run> runs;
    shaping::ShapeLine(fonts, FontStyle::Regular, kPx, name, runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].face, FontFace::Cjk);
    EXPECT_EQ(runs[1].face, FontFace::Emoji);
  }
  SetAssetDir(shipped);
  fs::remove_all(dir);
  // Every file the cache asks for is one the faces name, main face first.
  const auto files = FontCache::FaceFiles();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front(), "fonts/DejaVuSans.ttf");
  EXPECT_NE(std::find(files.begin(), files.end(), "fonts/NotoColorEmoji.ttf"), files.end());
}

TEST(TextShaping, ControlCharactersAreDroppedAndBadBytesReplaced) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    bool keepNewlines;
    std::string out;
  } cases[] = {
      {"Bob\nSmith", false, "Bob Smith"},
      {"Bob\nSmith", true, "Bob\nSmith"},
      {"\0Alice"s, false, "Alice"},
      {"x\x1b[31my", false, "x[31my"},
      {"tab\there", false, "tab here"},
      {"a\r\nb", true, "a\nb"},
      {"\xC2\x85next\x7F", false, "next"},                // C1 and DEL
      {"ab\u202Ecd\u2066e", false, "abcde"},              // bidi overrides cannot reorder a name
      {"bad\xFF\xC0\x80z", false, "bad\uFFFD\uFFFDz"},     // stray and overlong bytes
      {"cut\xE4\xB8", false, "cut\uFFFD"},                // sequence cut short
      {"\u0633\u0644\u0627\u0645 \U0001F512", false, "\u0633\u0644\u0627\u0645 \U0001F512"},
  };
  for (const Case& c : cases) EXPECT_EQ(shaping::Clean(c.in, c.keepNewlines), c.out) << c.in;
}

TEST(TextShaping, EllipsisKeepsTheLineInsideItsWidth) {
  const std::string wide(16, 'W');
  const int full = shaping::LineWidth(Fonts(), FontStyle::Bold, kPx, wide);
  for (int limit : {full, full - 1, full / 2, 60, 1}) {
    const std::string s = shaping::Ellipsize(Fonts(), FontStyle::Bold, kPx, wide, limit);
    if (limit >= full) {
      EXPECT_EQ(s, wide);
      continue;
    }
    EXPECT_TRUE(s.size() >= 3 && s.compare(s.size() - 3, 3, "\u2026") == 0) << s;
    if (s != "\u2026") {
      EXPECT_LE(shaping::LineWidth(Fonts(), FontStyle::Bold, kPx, s), limit) << s;
    }
  }
  // In right-to-left text the ellipsis stands at the left end.
  const std::string arabic = "\u0645\u062D\u0645\u062F \u0639\u0628\u062F \u0627\u0644\u0644\u0647 \u0627\u0644\u0639\u0632\u064A\u0632";
  const std::string cut = shaping::Ellipsize(Fonts(), FontStyle::Regular, kPx, arabic, 150);
  std::vector<shaping::Run> runs;
  shaping::ShapeLine(Fonts(), FontStyle::Regular, kPx, cut, runs);
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(runs.front().utf8.find("\u2026"), std::string::npos) << Visual(cut);
}

// ---- Text widgets drawn into a software surface

struct Shot {
  SDL_Surface* img = nullptr;
  ~Shot() {
    if (img) SDL_FreeSurface(img);
  }
  Uint32 At(int x, int y) const {
    const auto* row = static_cast<const Uint8*>(img->pixels) + y * img->pitch;
    return reinterpret_cast<const Uint32*>(row)[x] & 0xFFFFFFu;
  }
  // Bounding box of pixels different from `bg` inside [x0,x1) x [y0,y1).
  SDL_Rect InkBox(Uint32 bg, int x0, int y0, int x1, int y1) const {
    int minX = x1, minY = y1, maxX = -1, maxY = -1;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (At(x, y) == bg) continue;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    return maxX < 0 ? SDL_Rect{0, 0, 0, 0} : SDL_Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
  }
};

void Take(const std::function<void()>& build, int w, int h, Shot& out) {
  const auto dir = std::filesystem::temp_directory_path() / ("gomoku_text_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "shot.png").string();
  TestDriver::Options o;
  o.draw = true;
  o.width = w;
  o.height = h;
  TestDriver d({build}, o);
  ASSERT_TRUE(d.LoadScene(0));
  ASSERT_TRUE(d.Screenshot(file));
  SDL_Surface* raw = IMG_Load(file.c_str());
  ASSERT_NE(raw, nullptr);
  out.img = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(raw);
  std::filesystem::remove_all(dir);
  ASSERT_NE(out.img, nullptr);
}

constexpr Uint32 kWhite = 0xFFFFFF;

// One single-line name label, 400 x 80 canvas units centred at (540, 960):
// pixels 170..370 across, 460..500 down in a 540 x 960 window.
void NameScene(std::string name) {
  GameObject* canvas = MakeCanvas("Canvas");
  MakeBackdrop(canvas, "Background", palette::kWhite);
  Text& t = MakeText(canvas, "Name", {{0.5f, 0.5f}, {400, 80}, {}}, std::move(name),
                     {.size = 46, .bold = true, .color = Color{0, 0, 0, 255}, .wrap = false, .bestFit = true});
  t.singleLine = true;
}

TEST(TextWidget, LongNameIsShortenedAtAReadableSizeInsideItsBox) {
  Shot shot;
  ASSERT_NO_FATAL_FAILURE(Take([] { NameScene(std::string(16, 'W')); }, 540, 960, shot));
  const SDL_Rect ink = shot.InkBox(kWhite, 0, 400, 540, 560);
  ASSERT_GT(ink.w, 0);
  EXPECT_GE(ink.x, 169);
  EXPECT_LE(ink.x + ink.w, 371);
  // Capitals at least 10 px tall (a 14 px font), not the 9 px font it once shrank to.
  EXPECT_GE(ink.h, 10);
  // The last glyph is the ellipsis: three dots on the baseline, nothing above them.
  const int base = ink.y + ink.h - 1;
  int dotsTop = base;
  for (int y = ink.y; y <= base; ++y) {
    bool any = false;
    for (int x = ink.x + ink.w - 3; x < ink.x + ink.w; ++x) any = any || shot.At(x, y) != kWhite;
    if (any) {
      dotsTop = y;
      break;
    }
  }
  EXPECT_GT(dotsTop, ink.y + ink.h / 2) << "the right end is not an ellipsis";
}

TEST(TextWidget, NewlineOrNulInANameNeitherBreaksNorBlanksIt) {
  Shot one, two, nul;
  using namespace std::string_literals;
  ASSERT_NO_FATAL_FAILURE(Take([] { NameScene("Bob Smith"); }, 540, 960, one));
  ASSERT_NO_FATAL_FAILURE(Take([] { NameScene("Bob\nSmith"); }, 540, 960, two));
  ASSERT_NO_FATAL_FAILURE(Take([] { NameScene("\0Bob Smith"s); }, 540, 960, nul));
  const SDL_Rect a = one.InkBox(kWhite, 0, 300, 540, 660);
  const SDL_Rect b = two.InkBox(kWhite, 0, 300, 540, 660);
  const SDL_Rect c = nul.InkBox(kWhite, 0, 300, 540, 660);
  ASSERT_GT(a.w, 0);
  // The same single line, pixel for pixel.
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.h, b.h);
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(c.w, a.w);
  EXPECT_EQ(c.h, a.h);
}

TEST(TextWidget, BackgroundFillsTheLetterBoxBars) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{540, 1200}}) {
    Shot shot;
    ASSERT_NO_FATAL_FAILURE(Take(
        [] {
          GameObject* canvas = MakeCanvas("Canvas");
          MakeBackdrop(canvas, "Background", palette::kBackground);
        },
        w, h, shot));
    const Uint32 bg = Uint32(palette::kBackground.r) << 16 | Uint32(palette::kBackground.g) << 8 | palette::kBackground.b;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, h - 1}, std::pair{2, h / 2}, std::pair{w / 2, 2}}) {
      EXPECT_EQ(shot.At(x, y), bg) << w << "x" << h << " at " << x << "," << y;
    }
  }
}

}  // namespace
