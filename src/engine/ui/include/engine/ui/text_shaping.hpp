#pragma once
// Turns a line of UTF-8 into what is drawn: control characters removed, the
// characters put in display order for right-to-left scripts, split into runs
// each drawn by one face (fallback faces for glyphs the main face lacks) and
// shaped with its script's joining and direction.
//
// Everything that knows about the bidirectional algorithm or the shaper is
// behind this interface; without the bidi library a small built-in ordering
// for Arabic and Hebrew takes its place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/resources.hpp"

struct SDL_Surface;

namespace engine::ui::shaping {

// Valid UTF-8 without control characters (C0, DEL, C1, bidi embedding
// controls; tab becomes a space). Newlines stay when `keepNewlines`,
// otherwise they become a space. Invalid bytes become U+FFFD. First-strong
// isolates (U+2068 ... U+2069) stay, balanced within each line.
std::string Clean(std::string_view s, bool keepNewlines);

// `text` (a player or room name) to be set inside a sentence: cleaned to one
// line and, when it holds right-to-left letters, wrapped in a first-strong
// isolate, so that it keeps its own order and the sentence keeps its own
// ("محمد opens" stays in that order). Text without such letters is returned
// unwrapped.
std::string Isolate(std::string_view text);

struct Run {
  std::string utf8;  // logical order; the shaper lays it out
  FontFace face = FontFace::Main;
  bool rtl = false;
  char script[5] = "Zyyy";  // ISO 15924
  int width = 0;
};

// The runs of one line (no newlines) left to right on screen.
void ShapeLine(FontCache& fonts, FontStyle style, int px, std::string_view line, std::vector<Run>& out);
// Characters of the line no face can draw (shown as the missing-glyph box);
// marks, joiners and selectors are not counted.
int MissingGlyphs(FontCache& fonts, FontStyle style, int px, std::string_view line);
// Width in pixels of the line as drawn.
int LineWidth(FontCache& fonts, FontStyle style, int px, std::string_view line);
// The line in white on transparent (ARGB8888), as tall as the main face's
// line; null for an empty line or when no font could be opened.
SDL_Surface* RenderLine(FontCache& fonts, FontStyle style, int px, std::string_view line);
// The longest start of `line` that, followed by "…", fits `maxWidth` pixels;
// the line itself when it fits.
std::string Ellipsize(FontCache& fonts, FontStyle style, int px, std::string_view line, int maxWidth);

}  // namespace engine::ui::shaping
