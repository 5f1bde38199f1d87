// Renders a showcase of the widgets to a PNG: `gomoku_ui_demo out.png [W H]`.
// Used to look at the toolkit without a display.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ui/builders.hpp"
#include "engine/ui/test_driver.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Builds one canvas holding a sample of each widget group, which main hands to a TestDriver as
// scene 0, loads, steps for a few frames and saves with Screenshot. Two environment variables add
// work in between: GOMOKU_DEMO_FRAMES times repeated draws, then GOMOKU_DEMO_OPEN types into a
// field and opens the dropdown. The timing comes first, so it measures the scene with the list
// still closed. The second step finds its widgets by the object names given here, so renaming
// RoomName or Piece means changing main too.
void BuildShowcase() {
  GameObject* canvas = MakeCanvas("Canvas");
  MakeBackdrop(canvas, "Background", palette::kBackground);
  MakeText(canvas, "Title", {{0.5f, 1.0f}, {1000, 140}, {0, -110}}, "GOMOKU",
           {.size = 120, .bold = true, .color = palette::kGold});
  MakeText(canvas, "Subtitle", {{0.5f, 1.0f}, {1000, 60}, {0, -200}}, "five in a row",
           {.size = 44, .color = palette::kPanelEdge});

  Image& card = MakePanel(canvas, "Card", {{0.5f, 1.0f}, {960, 960}, {0, -270}});
  // Parent of the form widgets below, so their anchors and offsets are relative to the card, not
  // the canvas.
  GameObject* c = &card.gameObject();
  MakeText(c, "Heading", {{0.5f, 1.0f}, {880, 90}, {0, -70}}, "Create match", {.size = 60, .bold = true});
  MakeInputField(c, "RoomName", {{0.5f, 1.0f}, {860, 110}, {0, -180}}, "Match name");
  InputField& pw = MakeInputField(c, "Password", {{0.5f, 1.0f}, {860, 110}, {0, -310}}, "Password (optional)",
                                  InputField::ContentType::Password);
  // Filled in so that the picture shows masked characters instead of the placeholder.
  pw.SetText("secret");
  MakeDropdown(c, "Piece", {{0.5f, 1.0f}, {860, 110}, {0, -440}}, {"Play as X", "Play as O"});
  MakeToggle(c, "Timeout", {{0.5f, 1.0f}, {860, 90}, {0, -560}}, "Turn time-out", true);
  MakeText(c, "VolumeLabel", {{0.0f, 1.0f}, {300, 70}, {190, -660}}, "Music", {.size = 44, .align = TextAnchor::MiddleLeft});
  MakeSlider(c, "Volume", {{0.5f, 1.0f}, {520, 70}, {120, -660}}, 0.65f);
  MakeButton(c, "Create", {{0.5f, 0.0f}, {400, 130}, {-220, 110}}, "CREATE");
  MakeButton(c, "Back", {{0.5f, 0.0f}, {400, 130}, {220, 110}}, "BACK", ButtonStyle::Neutral);

  ScrollRect& list = MakeScrollList(canvas, "Matches", {{0.5f, 0.0f}, {960, 470}, {0, 190}}, 14);
  GameObject* content = &list.content->gameObject();
  const char* names[] = {"Sunday league", "Quick game", "Pros only", "Friends", "Late night"};
  // The bound must match the entries in names. Five rows of 110 make 550 units, more than the 470
  // of the view, so the list overflows even before any spacing.
  for (int i = 0; i < 5; ++i) {
    Image& row = MakePanel(content, "Row" + std::to_string(i), {{0.5f, 1.0f}, {900, 110}, {}},
                           i % 2 ? palette::kPanel : Color::Hex(0xFFF1DA), 26, false);
    // The button sits on the row's own panel, so the whole row takes the tap, not just its text.
    row.gameObject().AddComponent<Button>();
    MakeText(&row.gameObject(), "Name", {{0.0f, 0.5f}, {560, 90}, {300, 0}}, names[i],
             {.size = 42, .bold = true, .align = TextAnchor::MiddleLeft});
    MakeText(&row.gameObject(), "Slots", {{1.0f, 0.5f}, {160, 90}, {-110, 0}}, i == 2 ? "2/2" : "1/2",
             {.size = 40, .color = palette::kInkSoft});
    MakeImage(&row.gameObject(), "Flag", {{0.0f, 0.5f}, {90, 60}, {70, 0}}, i == 1 ? "flags/gb-sct" : "flags/jp");
  }
  Image& line = MakeRect(canvas, "WinLine", {{0.5f, 0.0f}, {14, 200}, {470, 40}}, palette::kDanger, 0);
  line.gameObject().transform().localRotationZ = 45.0f;
  MakeButton(canvas, "Leaderboard", {{0.5f, 0.0f}, {500, 110}, {-180, 50}}, "LEADERBOARD", ButtonStyle::Secondary, 44);
  Button& off = MakeButton(canvas, "Disabled", {{0.5f, 0.0f}, {260, 110}, {240, 50}}, "OFF", ButtonStyle::Danger, 44);
  off.interactable = false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s out.png [width height]\n", argv[0]);
    return 2;
  }
  TestDriver::Options o;
  o.draw = true;
  o.echoLog = true;
  // A size counts only as a pair: with "out.png 800" argc is 3 and the driver's default size
  // stays.
  if (argc >= 4) {
    o.width = std::atoi(argv[2]);
    o.height = std::atoi(argv[3]);
  }
  TestDriver d({BuildShowcase}, o);
  d.LoadScene(0);
  d.StepFrames(3);
  if (const char* n = std::getenv("GOMOKU_DEMO_FRAMES")) {
    // Rough software frame cost, drawing every frame.
    const int frames = std::max(1, std::atoi(n));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) d.ui().DrawNow();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // frames is at least 1, even when the variable holds 0 or no number, so this never divides by
    // zero; 100 frames in 250 ms print 2.500.
    std::printf("%.3f ms per frame\n", ms / frames);
  }
  // Only the variable's presence matters: setting it to 0 still opens the list.
  if (std::getenv("GOMOKU_DEMO_OPEN")) {
    // The dropdown's list and a focused field, for a look at both.
    d.Type("RoomName", "Evening game");
    d.Tap("Piece");
    d.StepFrames(2);
  }
  // A failed screenshot exits with 1, distinct from the 2 for missing arguments.
  return d.Screenshot(argv[1]) ? 0 : 1;
}
