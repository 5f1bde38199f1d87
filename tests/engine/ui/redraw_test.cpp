// Redrawing only what changed: a still picture is not drawn again, a change
// of colour, alpha or of what a graphic shows in its place redraws only its
// area - leaving exactly the pixels a whole redraw would - and anything that
// moves, comes or goes redraws the whole frame.

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ui/builders.hpp"
#include "engine/ui/test_driver.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Backdrop, a card with a soft shadow, a pulsing label with a shadow, a
// shape that is invisible at first but casts a shadow, and a plain block.
void BuildScene() {
  GameObject* canvas = MakeCanvas("Canvas");
  MakeBackdrop(canvas, "Background", palette::kBackground);
  MakePanel(canvas, "Card", {{0.5f, 0.5f}, {700, 500}, {0, 300}});
  GameObject* pulse = MakeNode(canvas, "Pulse", {{0.5f, 0.5f}, {800, 140}, {0, -200}});
  pulse->AddComponent<CanvasGroup>();
  MakeText(pulse, "Label", {{0.5f, 0.5f}, {800, 140}, {}}, "TAP TO PLAY", {.size = 80, .bold = true})
      .shadowColor = Color{0, 0, 0, 140};
  Image& ghost = MakeRect(canvas, "Ghost", {{0.5f, 0.5f}, {300, 200}, {-200, -600}}, Color{200, 60, 40, 0}, 30);
  ghost.shadowColor = Color{0, 0, 0, 120};
  MakeRect(canvas, "Block", {{0.5f, 0.5f}, {200, 200}, {300, -600}}, palette::kGold);
  MakeRect(canvas, "Hidden", {{0.5f, 0.5f}, {160, 90}, {0, -800}}, Color{40, 160, 90, 0});
}

std::vector<Uint32> Pixels(Ui& ui) {
  Graphics& g = ui.graphics();
  std::vector<Uint32> out(std::size_t(g.PixelWidth()) * std::size_t(g.PixelHeight()));
  SDL_RenderReadPixels(g.Sdl(), nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), g.PixelWidth() * 4);
  return out;
}

int Differing(const std::vector<Uint32>& a, const std::vector<Uint32>& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + int(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

class RedrawTest : public testing::Test {
 protected:
  RedrawTest() : d({BuildScene}, Options()) {}
  static TestDriver::Options Options() {
    TestDriver::Options o;
    o.draw = true;
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(d.LoadScene(0));
    d.StepFrames(3);
  }
  Ui& ui() { return d.ui(); }

  TestDriver d;
};

TEST_F(RedrawTest, AStillPictureIsDrawnOnceAndThenLeftOnScreen) {
  const auto presented = ui().framesPresented();
  const auto skipped = ui().framesSkipped();
  d.StepFrames(10);
  EXPECT_EQ(ui().framesPresented(), presented);
  EXPECT_EQ(ui().framesSkipped(), skipped + 10);

  // Asked for, every frame is drawn.
  ui().redrawEveryFrame = true;
  d.StepFrames(4);
  EXPECT_EQ(ui().framesPresented(), presented + 4);
  EXPECT_EQ(ui().framesPartial(), 0u);
}

struct PaintCase {
  const char* name;
  std::function<void(TestDriver&)> change;
};

class PaintChangeTest : public RedrawTest, public testing::WithParamInterface<PaintCase> {};

TEST_P(PaintChangeTest, RedrawsOnlyItsAreaAndLeavesThePixelsOfAWholeRedraw) {
  ui().paintOnlyRate = 0;
  const auto partial = ui().framesPartial();
  const auto presented = ui().framesPresented();
  GetParam().change(d);
  d.Step();
  EXPECT_EQ(ui().framesPresented(), presented + 1);
  EXPECT_EQ(ui().framesPartial(), partial + 1) << "a change in place is drawn in part";
  const PixelBox box = ui().lastPartialBox();
  EXPECT_FALSE(box.empty());
  EXPECT_LT((box.x1 - box.x0) * (box.y1 - box.y0), 540 * 960 / 4) << "only the changed area";

  const auto afterPartial = Pixels(ui());
  ui().DrawNow();
  EXPECT_EQ(Differing(afterPartial, Pixels(ui())), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paint, PaintChangeTest,
    testing::Values(
        PaintCase{"GroupAlpha", [](TestDriver& d) { d.Get<CanvasGroup>("Canvas/Pulse")->alpha = 0.55f; }},
        PaintCase{"TextColour", [](TestDriver& d) { d.Get<Text>("Canvas/Pulse/Label")->color = palette::kDanger; }},
        // Drew only its shadow, now its face too: the area it covers grows.
        PaintCase{"ShapeAppears", [](TestDriver& d) { d.Get<Image>("Canvas/Ghost")->color.a = 255; }},
        // Drew nothing at all before.
        PaintCase{"HiddenShows", [](TestDriver& d) { d.Get<Image>("Canvas/Hidden")->color.a = 200; }},
        PaintCase{"ShapeDisappears", [](TestDriver& d) { d.Get<Image>("Canvas/Block")->color.a = 0; }},
        PaintCase{"CardTint", [](TestDriver& d) { d.Get<Image>("Canvas/Card")->stateTint = Color{214, 214, 222, 255}; }},
        // New words in the same box (a clock's digits), shorter and longer.
        PaintCase{"TextShorter", [](TestDriver& d) { d.Get<Text>("Canvas/Pulse/Label")->SetText("PLAY"); }},
        PaintCase{"TextLonger", [](TestDriver& d) { d.Get<Text>("Canvas/Pulse/Label")->SetText("TAP HERE TO PLAY"); }}),
    [](const testing::TestParamInfo<PaintCase>& info) { return std::string(info.param.name); });

TEST_F(RedrawTest, MovingOrAddingSomethingRedrawsTheWholeFrame) {
  const auto partial = ui().framesPartial();
  auto presented = ui().framesPresented();
  d.Find("Canvas/Block")->transform().localPosition.x += 40;
  d.Step();
  EXPECT_EQ(ui().framesPresented(), ++presented);
  MakeRect(d.Find("Canvas"), "New", {{0.5f, 0.5f}, {100, 100}, {}}, palette::kDanger);
  d.Step();
  EXPECT_EQ(ui().framesPresented(), ++presented);
  d.Find("Canvas/New")->SetActive(false);
  d.Step();
  EXPECT_EQ(ui().framesPresented(), ++presented);
  EXPECT_EQ(ui().framesPartial(), partial);
}

TEST_F(RedrawTest, WhileQuietAPulseIsDrawnAtThePaintOnlyRate) {
  auto* group = d.Get<CanvasGroup>("Canvas/Pulse");
  auto pulse = [&](int frames) {
    const auto presented = ui().framesPresented();
    for (int i = 0; i < frames; ++i) {
      group->alpha = 0.5f + 0.5f * float(i % 30) / 30.0f;
      d.Step();
    }
    return double(ui().framesPresented() - presented);
  };
  d.RunFor(0.6);
  ASSERT_TRUE(ui().quiet());
  // One second at 60 frames: the 30 per second allowed, give or take one.
  EXPECT_NEAR(pulse(60), 30.0, 1.0);

  // Just after input every frame counts.
  ui().QueuePointerDown({10, 10});
  ui().QueuePointerUp({10, 10});
  EXPECT_EQ(pulse(20), 20.0);
}

TEST_F(RedrawTest, TextLeftStretchedByAScaleChangeIsRasterisedOnceItRests) {
  const auto presented = ui().framesPresented();
  d.Find("Canvas/Pulse")->transform().localScale = {0.8f, 0.8f};
  d.Step();  // the old texture, stretched, as while a tween runs
  d.Step();  // at rest: rasterised afresh at its size
  d.Step();
  EXPECT_EQ(ui().framesPresented(), presented + 2);
}

// On the software renderer text is drawn from copies tinted in advance; they
// must show the colour and alpha the modulated draw would.
TEST(TintedText, ShowsItsColourAndItsAlpha) {
  TestDriver::Options o;
  o.draw = true;
  TestDriver d({[] {
                 GameObject* canvas = MakeCanvas("Canvas");
                 MakeBackdrop(canvas, "Background", Color{0, 0, 0, 255});
                 GameObject* group = MakeNode(canvas, "Group", {{0.5f, 0.5f}, {600, 400}, {}});
                 group->AddComponent<CanvasGroup>();
                 // A full block: solid glyph pixels at the centre.
                 MakeText(group, "Block", {{0.5f, 0.5f}, {600, 400}, {}}, "\xE2\x96\x88",
                          {.size = 300, .color = Color{200, 120, 40, 255}, .bestFit = false});
               }},
               o);
  ASSERT_TRUE(d.LoadScene(0));
  ASSERT_TRUE(d.ui().graphics().IsSoftware());
  auto centre = [&] {
    const auto px = Pixels(d.ui());
    return px[std::size_t(480) * 540 + 270] & 0xFFFFFFu;
  };
  EXPECT_EQ(centre(), 0xC87828u);
  d.Get<CanvasGroup>("Canvas/Group")->alpha = 0.5f;
  d.RunFor(0.1);
  const Uint32 half = centre();
  EXPECT_NEAR(double(half >> 16), 100, 2);
  EXPECT_NEAR(double((half >> 8) & 0xFF), 60, 2);
  EXPECT_NEAR(double(half & 0xFF), 20, 2);
}

// A graphic that cannot tell what it looks like.
class Sparkle : public Graphic {
 public:
  int draws = 0;
  void Draw(DrawContext&, const WidgetFrame&, float) override { ++draws; }
};

TEST_F(RedrawTest, AGraphicThatCannotTellIsDrawnEveryFrame) {
  GameObject* node = MakeNode(d.Find("Canvas"), "Sparkle", {{0.5f, 0.5f}, {50, 50}, {}});
  auto& sparkle = node->AddComponent<Sparkle>();
  d.Step();
  const int before = sparkle.draws;
  d.StepFrames(5);
  EXPECT_EQ(sparkle.draws, before + 5);
}

TEST_F(RedrawTest, QuietAfterHalfASecondOfStillnessUntilInputComes) {
  d.RunFor(0.6);
  EXPECT_TRUE(ui().quiet());
  ui().QueuePointerDown({10, 10});
  ui().QueuePointerUp({10, 10});
  d.Step();
  EXPECT_FALSE(ui().quiet());
  d.RunFor(0.6);
  EXPECT_TRUE(ui().quiet());
  d.Get<Text>("Canvas/Pulse/Label")->SetText("PLAY");
  d.Get<Image>("Canvas/Block")->color = palette::kDanger;
  d.Step();
  EXPECT_TRUE(ui().quiet()) << "new digits or a new colour in place are not activity";
  d.Find("Canvas/Block")->transform().localPosition.y += 10;
  d.Step();
  EXPECT_FALSE(ui().quiet()) << "a change of shape is activity";
}

// Settled: the frame loop may then idle until woken. Only a frame with
// nothing new and nothing held back counts.
TEST_F(RedrawTest, SettledOnlyWhileNothingIsNewOrHeldBack) {
  d.RunFor(0.6);
  ASSERT_TRUE(ui().quiet());
  EXPECT_TRUE(ui().settled());
  auto* label = d.Get<Text>("Canvas/Pulse/Label");
  label->SetText("10");
  d.Step();
  EXPECT_FALSE(ui().settled()) << "the frame that drew the change";
  d.Step();
  EXPECT_TRUE(ui().settled());
  // Held back by the paint-only rate: drawn on a later frame, not settled meanwhile.
  label->SetText("9");
  d.Step();
  label->SetText("8");
  d.Step();
  EXPECT_FALSE(ui().settled()) << "a change waits to be drawn";
  const auto presented = ui().framesPresented();
  d.StepFrames(2);
  EXPECT_EQ(ui().framesPresented(), presented + 1);
  d.Step();
  EXPECT_TRUE(ui().settled());
  // Motion is never settled.
  d.Find("Canvas/Block")->transform().localPosition.x += 4;
  d.Step();
  EXPECT_FALSE(ui().settled());
}

}  // namespace
