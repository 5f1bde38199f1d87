/*
 * Turns a line of UTF-8 into runs that SDL_ttf can measure and draw, each with one face, one
 * script and one direction. Clean and Isolate prepare strings beforehand; ShapeLine then decodes
 * the line, finds its embedding levels, chooses faces and scripts, and puts the runs in screen
 * order. LineWidth and RenderLine both build on ShapeLine, so measured and drawn widths agree, and
 * Ellipsize searches with LineWidth. Direction and script are state of the font object that runs
 * share, so they are set again before each run is measured or drawn.
 */
#include "engine/ui/text_shaping.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if GOMOKU_HAVE_FRIBIDI
#include <fribidi.h>
#endif
#if GOMOKU_HAVE_HARFBUZZ
#include <hb.h>
#endif

namespace engine::ui::shaping {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; each malformed sequence becomes one U+FFFD.
void Decode(std::string_view s, std::u32string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    // min is the smallest code point that needs this many bytes. It rejects overlong forms: C1 81
    // decodes to 0x41, which is below 0x80.
    char32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    // len is still 0 for a stray continuation byte or an impossible lead byte. The length test
    // comes before the loop, so a sequence cut off by the end of the string is not read past it.
    bool ok = len > 0 && i + std::size_t(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + std::size_t(k)] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = cp << 6 | (p[i + std::size_t(k)] & 0x3F);
      }
    }
    // Surrogates and values above 0x10FFFF are not characters, even when their bytes are well
    // formed.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      // Steps over the lead byte and any continuation bytes after it, so E2 82 41 becomes one
      // U+FFFD followed by A.
      out.push_back(kReplacement);
      ++i;
      while (i < n && (p[i] & 0xC0) == 0x80) ++i;
      continue;
    }
    out.push_back(cp);
    i += std::size_t(len);
  }
}

// The reverse of Decode: U+2026 becomes E2 80 A6. It does no checking and relies on the code
// points being valid, as those from Decode are.
void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Decides whether ShapeLine can take its short path. Control characters do not qualify.
bool IsPlainAscii(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsArabic(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}
bool IsHebrew(char32_t c) { return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F); }

// Marks, joiners and selectors belong to the character before them.
bool IsAttached(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}
// Spaces, digits and punctuation take the face of what they stand beside.
bool IsNeutral(char32_t c) {
  if (c < 0x80) return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x00A0 && c <= 0x00BF) || c == 0x00D7 || c == 0x00F7 ||
         (c >= 0x3000 && c <= 0x303F);
}

// Staying with the previous face comes first, because each change of face starts a new run and
// breaks shaping between the characters.
FontFace FaceFor(FontCache& fonts, FontStyle style, int px, char32_t c, FontFace previous, bool havePrevious) {
  auto provides = [&](FontFace f) {
    TTF_Font* font = fonts.Get(f, style, px);
    return font && TTF_GlyphIsProvided32(font, Uint32(c)) != 0;
  };
  // Not the emoji face's spaces and punctuation: they are as wide as its pictures.
  if (havePrevious && (IsAttached(c) || (IsNeutral(c) && previous != FontFace::Emoji && provides(previous)))) {
    return previous;
  }
  // Joined scripts look right only in a face made for them.
  if (IsArabic(c) && provides(FontFace::Arabic)) return FontFace::Arabic;
  if (IsHebrew(c) && provides(FontFace::Hebrew)) return FontFace::Hebrew;
  if (provides(FontFace::Main)) return FontFace::Main;
  // The order is the preference: a character that several faces provide goes to the first of them,
  // and to the emoji face only if no other has it.
  for (FontFace f : {FontFace::Cjk, FontFace::Symbols2, FontFace::Symbols, FontFace::Arabic, FontFace::Hebrew,
                     FontFace::Emoji}) {
    if (provides(f)) return f;
  }
  return FontFace::Main;  // its missing-glyph box shows something is there
}

// ISO 15924 tag of the character's script; 0 for common and inherited ones.
std::uint32_t ScriptOf(char32_t c) {
#if GOMOKU_HAVE_HARFBUZZ
  // Characters without a script of their own give 0, and ShapeLine fills those in from their
  // neighbours.
  const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), hb_codepoint_t(c));
  if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) return 0;
  return hb_script_to_iso15924_tag(s);
#else
  // Packs the letters with the first one in the top byte, as HarfBuzz does, so ShapeLine can
  // unpack the tag of either branch: Arab is 0x41726162.
  auto tag = [](const char* t) {
    return std::uint32_t(t[0]) << 24 | std::uint32_t(t[1]) << 16 | std::uint32_t(t[2]) << 8 | std::uint32_t(t[3]);
  };
  if (IsArabic(c)) return tag("Arab");
  if (IsHebrew(c)) return tag("Hebr");
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F)) return tag("Latn");
  if (c >= 0x4E00 && c <= 0x9FFF) return tag("Hani");
  return 0;
#endif
}

bool IsStrongRtl(char32_t c) { return IsArabic(c) || IsHebrew(c); }
// First strong isolate and its end: they set the order, and are never drawn.
constexpr char32_t kIsolate = 0x2068, kIsolateEnd = 0x2069;
// Whatever is not right-to-left, neutral or attached counts as left-to-right, which includes
// Chinese characters and emoji. The isolates lie in the neutral range and so are not strong.
bool IsStrongLtr(char32_t c) { return !IsStrongRtl(c) && !IsNeutral(c) && !IsAttached(c); }

// Embedding levels in logical order (even left-to-right, odd right-to-left).
void Levels(const std::u32string& text, std::vector<std::uint8_t>& levels) {
  const std::size_t n = text.size();
  levels.assign(n, 0);
  if (n == 0) return;
  // With nothing right-to-left the levels can stay 0, which spares most text the work below.
  if (std::none_of(text.begin(), text.end(), IsStrongRtl)) return;
#if GOMOKU_HAVE_FRIBIDI
  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> out(n);
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  fribidi_get_bidi_types(chars, FriBidiStrIndex(n), types.data());
  fribidi_get_bracket_types(chars, FriBidiStrIndex(n), types.data(), brackets.data());
  // Leaves the paragraph's direction to the library, which takes it from the first strong
  // character.
  FriBidiParType direction = FRIBIDI_PAR_ON;
  // A result of 0 means failure; the ordering below then takes over.
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &direction, out.data()) !=
      0) {
    for (std::size_t i = 0; i < n; ++i) levels[i] = std::uint8_t(out[i]);
    return;
  }
#endif
  // A small ordering: the first strong character sets the paragraph's
  // direction; neutrals between two runs of one direction join them.
  std::uint8_t base = 0;
  int depth = 0;
  for (char32_t c : text) {
    if (c == kIsolate || c == kIsolateEnd) {
      depth += c == kIsolate ? 1 : -1;
      continue;
    }
    if (depth > 0) continue;  // an isolate's text does not set the paragraph's direction
    if (IsStrongRtl(c)) {
      base = 1;
      break;
    }
    if (IsStrongLtr(c)) break;
  }
  auto strong = [&](char32_t c) -> int { return IsStrongRtl(c) ? 1 : IsStrongLtr(c) ? 0 : -1; };
  // Left-to-right text in a right-to-left paragraph gets level 2, not 0. ShapeLine then reverses
  // it twice, once alone and once with the whole line, so it moves to its place but still reads
  // forwards.
  auto levelOf = [&](int dir) -> std::uint8_t { return dir == 1 ? 1 : (base ? 2 : 0); };
  int prev = base;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = strong(text[i]);
    if (d >= 0) {
      levels[i] = levelOf(d);
      prev = d;
      continue;
    }
    // A mark must share the level of its base character, or it would be split off into another
    // run.
    if (IsAttached(text[i]) && i > 0) {
      levels[i] = levels[i - 1];
      continue;
    }
    // Looks ahead for the next strong character; the ends of the text count as the base direction.
    // A comma between two Hebrew words gets level 1, while one between a Hebrew and a Latin word
    // gets the base level.
    int next = base;
    for (std::size_t k = i + 1; k < n; ++k) {
      if (const int dk = strong(text[k]); dk >= 0) {
        next = dk;
        break;
      }
    }
    levels[i] = prev == next ? levelOf(prev) : base;
  }
}

// The settings stay on the font until the next call, so this must come right before sizing or
// rendering. The script has to be a zero-terminated string.
void SetUp(TTF_Font* font, const Run& run) {
  TTF_SetFontDirection(font, run.rtl ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
  TTF_SetFontScriptName(font, run.script);
}

// A failure gives 0, so a run that cannot be measured takes no room.
int SizeOf(TTF_Font* font, const std::string& s) {
  int w = 0, h = 0;
  if (s.empty() || TTF_SizeUTF8(font, s.c_str(), &w, &h) != 0) return 0;
  return w;
}

// How much the fixed-size emoji face is scaled to stand as tall as the text.
float EmojiScale(FontCache& fonts, FontStyle style, int px) {
  TTF_Font* main = fonts.Get(FontFace::Main, style, px);
  TTF_Font* emoji = fonts.Get(FontFace::Emoji, style, px);
  if (!main || !emoji || TTF_FontHeight(emoji) <= 0) return 1.0f;
  return 0.9f * float(TTF_FontHeight(main)) / float(TTF_FontHeight(emoji));
}

// Uses the same scale as EmojiInk, so that the room reserved matches the picture drawn.
int RunWidth(FontCache& fonts, FontStyle style, int px, TTF_Font* f, const Run& r) {
  const int w = SizeOf(f, r.utf8);
  if (r.face != FontFace::Emoji) return w;
  return int(std::lround(float(w) * EmojiScale(fonts, style, px)));
}

// A colour emoji as white with coverage: darker parts stay more opaque, so
// its features show in the one colour the text is drawn in.
SDL_Surface* EmojiInk(FontCache& fonts, FontStyle style, int px, TTF_Font* f, const Run& r, int& ascentOut) {
  SDL_Surface* colour = TTF_RenderUTF8_Blended(f, r.utf8.c_str(), SDL_Color{255, 255, 255, 255});
  if (!colour) return nullptr;
  // Brings the pixels to a known layout, which the shifts below depend on.
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(colour, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(colour);
  if (!argb) return nullptr;
  SDL_LockSurface(argb);
  for (int y = 0; y < argb->h; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(argb->pixels) + y * argb->pitch);
    for (int x = 0; x < argb->w; ++x) {
      const Uint32 p = row[x];
      const float a = float(p >> 24) / 255.0f;
      const float lum = (0.299f * float((p >> 16) & 0xFF) + 0.587f * float((p >> 8) & 0xFF) + 0.114f * float(p & 0xFF)) / 255.0f;
      // Opaque black keeps its full 255, while opaque white drops to 0.45 of that, about 115.
      // Transparent pixels stay transparent.
      const auto out = Uint32(std::lround(255.0f * a * (0.45f + 0.55f * (1.0f - lum))));
      row[x] = out << 24 | 0xFFFFFFu;
    }
  }
  SDL_UnlockSurface(argb);
  const float k = EmojiScale(fonts, style, px);
  const int w = std::max(1, int(std::lround(float(argb->w) * k)));
  const int h = std::max(1, int(std::lround(float(argb->h) * k)));
  SDL_Surface* small = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  // Both surfaces have the same 32-bit format, which this function requires.
  if (small && SDL_SoftStretchLinear(argb, nullptr, small, nullptr) != 0) {
    SDL_FreeSurface(small);
    small = nullptr;
  }
  SDL_FreeSurface(argb);
  ascentOut = int(std::lround(float(TTF_FontAscent(f)) * k));
  return small;
}

}  // namespace

// Leaves only characters that can be laid out, with isolates that are balanced within each line.
// Malformed bytes come out as U+FFFD.
std::string Clean(std::string_view s, bool keepNewlines) {
  bool plain = true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      plain = false;
      break;
    }
  }
  // Printable ASCII has nothing to remove, so it is returned without decoding.
  if (plain) return std::string(s);
  std::u32string cps;
  Decode(s, cps);
  std::string out;
  out.reserve(s.size());
  int open = 0;  // isolates not yet closed; each line closes its own
  auto closeIsolates = [&] {
    for (; open > 0; --open) Append(out, kIsolateEnd);
  };
  for (char32_t c : cps) {
    if (c == kIsolate) {
      ++open;
      Append(out, c);
    } else if (c == kIsolateEnd) {
      // An end without a start is dropped, since it could close an isolate that the text was put
      // inside.
      if (open == 0) continue;
      --open;
      Append(out, c);
    } else if (c == '\n' || c == 0x2028 || c == 0x2029) {
      // Lines that are kept apart are shaped one by one, so an isolate cannot reach across the
      // break. If the break becomes a space the line goes on, and so does the isolate.
      if (keepNewlines) closeIsolates();
      out.push_back(keepNewlines ? '\n' : ' ');
    } else if (c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2066 && c <= 0x2069) || (c >= 0xFFF9 && c <= 0xFFFB)) {
      // Overrides and the other isolates are among these, as they would reorder the text around
      // them. U+2068 and U+2069 are in the range too, but the branches above have already taken
      // them.
      continue;  // drawn as nothing
    } else {
      Append(out, c);
    }
  }
  closeIsolates();
  return out;
}

// Wraps text to be put into a longer sentence, so that a Hebrew name does not drag a number after
// it to its other side. Text without right-to-left characters comes back without a wrapper.
std::string Isolate(std::string_view text) {
  std::u32string cps;
  Decode(Clean(text, false), cps);
  std::string inner;
  bool rtl = false;
  for (char32_t c : cps) {
    // Isolates already in the text are removed, so the result has one pair at most.
    if (c == kIsolate || c == kIsolateEnd) continue;
    rtl = rtl || IsStrongRtl(c);
    Append(inner, c);
  }
  if (!rtl) return inner;
  std::string out;
  Append(out, kIsolate);
  out += inner;
  Append(out, kIsolateEnd);
  return out;
}

// The runs come out in the order they stand on screen from left to right, but the text inside each
// stays in logical order, because the font is told the direction and lays it out itself. The line
// must not contain line breaks.
void ShapeLine(FontCache& fonts, FontStyle style, int px, std::string_view line, std::vector<Run>& out) {
  out.clear();
  if (line.empty()) return;
  if (IsPlainAscii(line)) {
    Run r;
    r.utf8.assign(line);
    // Five bytes, to include the terminating zero.
    std::memcpy(r.script, "Latn", 5);
    if (TTF_Font* f = fonts.Get(FontFace::Main, style, px)) {
      SetUp(f, r);
      r.width = SizeOf(f, r.utf8);
    }
    out.push_back(std::move(r));
    return;
  }
  std::u32string cps;
  Decode(line, cps);
  std::vector<std::uint8_t> levels;
  Levels(cps, levels);
  // The isolates have done their part in the levels; no face draws them.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == kIsolate || cps[i] == kIsolateEnd) continue;
    // Characters and levels move down together, so that the same index still means the same
    // character in both.
    cps[kept] = cps[i];
    levels[kept] = levels[i];
    ++kept;
  }
  cps.resize(kept);
  levels.resize(kept);
  const std::size_t n = kept;
  if (n == 0) return;
  std::vector<FontFace> faces(n);
  std::vector<std::uint32_t> scripts(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Each choice depends on the one before it, so this has to run from front to back.
    faces[i] = FaceFor(fonts, style, px, cps[i], i ? faces[i - 1] : FontFace::Main, i > 0);
    scripts[i] = ScriptOf(cps[i]);
  }
  // Common characters take the script around them (the one before, else after).
  std::uint32_t last = 0;
  // After this pass only characters before the first known script are still 0; the second pass,
  // from the back, fills those. In a bracket followed by a Hebrew letter, the bracket gets its
  // script from the letter. If no character has a script, all stay 0.
  for (std::size_t i = 0; i < n; ++i) {
    if (scripts[i]) {
      last = scripts[i];
    } else {
      scripts[i] = last;
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    if (scripts[i]) {
      last = scripts[i];
    } else {
      scripts[i] = last;
    }
  }

  struct Span {
    std::size_t begin, end;
    std::uint8_t level;
  };
  std::vector<Span> spans;
  // A run ends wherever the level, the face or the script changes, since a font can be set to only
  // one of each at a time.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && levels[j] == levels[i] && faces[j] == faces[i] && scripts[j] == scripts[i]) ++j;
    spans.push_back({i, j, levels[i]});
    i = j;
  }
  // Reverse every stretch at or above each level, highest first.
  std::uint8_t maxLevel = 0, minOdd = 255;
  for (const Span& s : spans) {
    maxLevel = std::max(maxLevel, s.level);
    if (s.level % 2) minOdd = std::min(minOdd, s.level);
  }
  // Levels 1 2 2 1 for spans A b c D first become A c b D at level 2, then D b c A at level 1.
  // Without an odd level minOdd stays 255 and nothing is reversed.
  for (int lv = maxLevel; lv >= int(minOdd) && lv > 0; --lv) {
    for (std::size_t i = 0; i < spans.size();) {
      if (spans[i].level < lv) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < spans.size() && spans[j].level >= lv) ++j;
      std::reverse(spans.begin() + std::ptrdiff_t(i), spans.begin() + std::ptrdiff_t(j));
      i = j;
    }
  }
  for (const Span& s : spans) {
    Run r;
    for (std::size_t k = s.begin; k < s.end; ++k) Append(r.utf8, cps[k]);
    r.face = faces[s.begin];
    r.rtl = s.level % 2 == 1;
    const std::uint32_t tag = scripts[s.begin];
    // Undoes the packing, top byte first: 0x48656272 is Hebr. A tag of 0 leaves the run's script
    // as it was.
    if (tag) {
      r.script[0] = char(tag >> 24);
      r.script[1] = char(tag >> 16);
      r.script[2] = char(tag >> 8);
      r.script[3] = char(tag);
    }
    if (TTF_Font* f = fonts.Get(r.face, style, px)) {
      SetUp(f, r);
      r.width = RunWidth(fonts, style, px, f, r);
    }
    out.push_back(std::move(r));
  }
}

// Counts the characters that no face can draw. Each is looked up without a previous face, so the
// result does not depend on its neighbours.
int MissingGlyphs(FontCache& fonts, FontStyle style, int px, std::string_view line) {
  std::u32string cps;
  Decode(Clean(line, false), cps);
  int missing = 0;
  for (char32_t c : cps) {
    if (IsAttached(c) || c == U' ' || c == kIsolate || c == kIsolateEnd) continue;
    const FontFace face = FaceFor(fonts, style, px, c, FontFace::Main, false);
    TTF_Font* font = fonts.Get(face, style, px);
    // FaceFor returns the main face when it finds nothing, so the face it names has to be asked
    // again.
    if (!font || TTF_GlyphIsProvided32(font, Uint32(c)) == 0) ++missing;
  }
  return missing;
}

int LineWidth(FontCache& fonts, FontStyle style, int px, std::string_view line) {
  // Kept between calls to save allocations, as Layout and Ellipsize measure many candidates for
  // one line.
  static thread_local std::vector<Run> runs;
  ShapeLine(fonts, style, px, line, runs);
  int w = 0;
  for (const Run& r : runs) w += r.width;
  return w;
}

// The caller frees the surface. It is as tall as the main face, so parts of other faces that reach
// beyond that are clipped.
SDL_Surface* RenderLine(FontCache& fonts, FontStyle style, int px, std::string_view line) {
  TTF_Font* main = fonts.Get(FontFace::Main, style, px);
  if (!main || line.empty()) return nullptr;
  std::vector<Run> runs;
  ShapeLine(fonts, style, px, line, runs);
  int width = 0;
  for (const Run& r : runs) width += r.width;
  // SDL cannot make a useful surface of no width, so such a line gives null, and Rasterise skips
  // it.
  if (width <= 0) return nullptr;
  const int height = std::max(1, TTF_FontHeight(main));
  SDL_Surface* sheet = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!sheet) return nullptr;
  // Transparent white, so that blending white glyphs in keeps them white.
  SDL_FillRect(sheet, nullptr, 0x00FFFFFFu);
  const SDL_Color white{255, 255, 255, 255};
  const int ascent = TTF_FontAscent(main);
  int x = 0;
  for (const Run& r : runs) {
    TTF_Font* f = fonts.Get(r.face, style, px);
    if (!f || r.utf8.empty()) continue;
    // Needed again although ShapeLine did it: a later run in the same face may have left the font
    // with another direction or script.
    SetUp(f, r);
    int runAscent = TTF_FontAscent(f);
    SDL_Surface* s = r.face == FontFace::Emoji ? EmojiInk(fonts, style, px, f, r, runAscent)
                                               : TTF_RenderUTF8_Blended(f, r.utf8.c_str(), white);
    if (s) {
      // Blended and not copied, so that the empty edge of one run does not erase a glyph of the
      // run before it.
      SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
      // Puts all runs on one baseline: with a main ascent of 30, a run with an ascent of 24 starts
      // 6 px down.
      SDL_Rect dst{x, ascent - runAscent, s->w, s->h};
      SDL_BlitSurface(s, nullptr, sheet, &dst);
      SDL_FreeSurface(s);
    }
    // Advances by the measured width, not the surface's, to keep the total equal to LineWidth. A
    // run that failed to render leaves a gap.
    x += r.width;
  }
  return sheet;
}

std::string Ellipsize(FontCache& fonts, FontStyle style, int px, std::string_view line, int maxWidth) {
  if (LineWidth(fonts, style, px, line) <= maxWidth) return std::string(line);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::u32string cps;
  Decode(line, cps);
  // Builds the first k characters plus the ellipsis, leaving out spaces just before it.
  auto candidate = [&](std::size_t k) {
    while (k > 0 && cps[k - 1] == ' ') --k;
    std::string s;
    for (std::size_t i = 0; i < k; ++i) Append(s, cps[i]);
    s.append(kEllipsis);
    return s;
  };
  // Never end just before a mark or joiner: they belong to what follows.
  auto cutOk = [&](std::size_t k) { return k == 0 || k >= cps.size() || !IsAttached(cps[k]); };
  // lo fits and hi does not. With 8 characters of which 5 fit, the tries are 4, 6 and 5. Zero is
  // taken to fit without a test, so a box too narrow for anything still gets the ellipsis alone.
  std::size_t lo = 0, hi = cps.size();
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (LineWidth(fonts, style, px, candidate(mid)) <= maxWidth) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  while (lo > 0 && !cutOk(lo)) --lo;
  return candidate(lo);
}

}  // namespace engine::ui::shaping
