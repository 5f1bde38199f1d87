// Input routing, text entry, the strict asset paths and software rendering.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/ui/assets.hpp"
#include "engine/ui/builders.hpp"
#include "engine/ui/test_driver.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Canvas points (y down) of the routing scene below.
constexpr Vec2 kOnlyA{340, 960};      // A alone
constexpr Vec2 kAandB{540, 960};      // A under B
constexpr Vec2 kUnderDisabled{540, 760};
constexpr Vec2 kUnderGhost{540, 1160};
constexpr Vec2 kUnderLocked{740, 760};
constexpr Vec2 kUnderLabel{740, 960};
constexpr Vec2 kUnderHidden{740, 1160};
constexpr Vec2 kUnderCanvas{340, 1160};

// Button A spans x 240..840, y 660..1260. Every other widget overlaps it.
void BuildRouting() {
  GameObject* canvas = MakeCanvas("Canvas");
  MakeButton(canvas, "A", {{0.5f, 0.5f}, {600, 600}, {}}, "");
  MakeButton(canvas, "B", {{0.5f, 0.5f}, {200, 100}, {0, 0}}, "");
  Button& disabled = MakeButton(canvas, "Disabled", {{0.5f, 0.5f}, {100, 100}, {0, 200}}, "");
  disabled.interactable = false;
  // A group that lets taps through: its button is not hit.
  GameObject* ghost = MakeNode(canvas, "Ghost", {{0.5f, 0.5f}, {100, 100}, {0, -200}});
  ghost->AddComponent<CanvasGroup>().blocksRaycasts = false;
  MakeButton(ghost, "GhostButton", {{0.5f, 0.5f}, {100, 100}, {}}, "");
  // A group that blocks but is not interactable: the tap stops there.
  GameObject* locked = MakeNode(canvas, "Locked", {{0.5f, 0.5f}, {100, 100}, {200, 200}});
  locked->AddComponent<CanvasGroup>().interactable = false;
  MakeButton(locked, "LockedButton", {{0.5f, 0.5f}, {100, 100}, {}}, "");
  // Text takes no taps.
  MakeText(canvas, "Label", {{0.5f, 0.5f}, {100, 100}, {200, 0}}, "hello");
  // Hidden by a zero scale, as a closed dialog.
  Button& hidden = MakeButton(canvas, "Hidden", {{0.5f, 0.5f}, {100, 100}, {200, -200}}, "");
  hidden.transform().localScale = {0, 0};
  // A later root drawn below by its sorting order.
  GameObject* low = MakeCanvas("LowCanvas", -1);
  MakeButton(low, "Low", {{0.5f, 0.5f}, {100, 100}, {-200, -200}}, "");
  // A later root drawn above everything, but inactive.
  GameObject* top = MakeCanvas("TopCanvas", 5);
  MakeButton(top, "Top", {{0.5f, 0.5f}, {100, 100}, {-200, 0}}, "");
  top->SetActive(false);
}

struct RouteCase {
  const char* what;
  Vec2 point;
  const char* expected;  // object whose button is clicked, or "" for none
};

}  // namespace

TEST(UiInput, TapGoesToTopmostInteractableWidget) {
  TestDriver d({BuildRouting});
  ASSERT_TRUE(d.LoadScene(0));
  const RouteCase cases[] = {
      {"alone", kOnlyA, "A"},
      {"later sibling on top", kAandB, "B"},
      {"disabled button covers what is below", kUnderDisabled, ""},
      {"non-blocking group lets taps through", kUnderGhost, "A"},
      {"non-interactable group stops the tap", kUnderLocked, ""},
      {"text over a button", kUnderLabel, "A"},
      {"zero-scale widget", kUnderHidden, "A"},
      {"root with a lower sorting order", kUnderCanvas, "A"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.what);
    int clicked = 0;
    std::string who;
    std::vector<Subscription> subs;
    for (const char* name : {"A", "B", "Disabled", "GhostButton", "LockedButton", "Hidden", "Low", "Top"}) {
      subs.push_back(d.Get<Button>(name)->onClick.Add([&, name] {
        ++clicked;
        who = name;
      }));
    }
    d.TapAt(c.point);
    if (*c.expected) {
      EXPECT_EQ(clicked, 1);
      EXPECT_EQ(who, c.expected);
    } else {
      EXPECT_EQ(clicked, 0) << who;
    }
  }
  EXPECT_TRUE(d.Tap("B"));
  EXPECT_FALSE(d.Tap("Disabled"));
  EXPECT_FALSE(d.IsInteractable("LockedButton"));
  EXPECT_FALSE(d.IsTappable("GhostButton"));
}

TEST(UiInput, PressReleasedOutsideOrDraggedAwayIsNoClick) {
  TestDriver d({BuildRouting});
  ASSERT_TRUE(d.LoadScene(0));
  int clicks = 0;
  d.Get<Button>("B")->AddListener([&] { ++clicks; });
  d.ui().QueuePointerDown(kAandB);
  d.ui().QueuePointerUp(kOnlyA);
  d.Step();
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(d.TapAt(kAandB));
  EXPECT_EQ(clicks, 1);
}

namespace {

void BuildForm() {
  GameObject* canvas = MakeCanvas("Canvas");
  MakeInputField(canvas, "Name", {{0.5f, 0.5f}, {800, 120}, {0, 300}}, "Your name", InputField::ContentType::Standard, 5);
  MakeInputField(canvas, "Secret", {{0.5f, 0.5f}, {800, 120}, {0, 100}}, "password",
                 InputField::ContentType::Password);
  MakeButton(canvas, "Ok", {{0.5f, 0.5f}, {300, 120}, {0, -200}}, "OK");
}

}  // namespace

TEST(UiInput, FieldTypingBackspaceLimitAndFocus) {
  TestDriver d({BuildForm});
  ASSERT_TRUE(d.LoadScene(0));
  auto* name = d.Get<InputField>("Name");
  std::vector<std::string> ended;
  Subscription sub = name->onEndEdit.Add([&](std::string s) { ended.push_back(s); });
  EXPECT_TRUE(name->placeholder->enabled());

  ASSERT_TRUE(d.Type("Name", "ab\tc"));  // control characters are dropped
  EXPECT_EQ(name->text(), "abc");
  EXPECT_FALSE(name->placeholder->enabled());
  d.PressKey(Ui::Key::Backspace);
  EXPECT_EQ(name->text(), "ab");
  d.ui().QueueText("\xC3\xA9t\xC3\xA9xyz");  // "été" then more than the limit of 5
  d.Step();
  EXPECT_EQ(name->text(), "ab\xC3\xA9t\xC3\xA9");
  d.PressKey(Ui::Key::Backspace);  // removes the whole two-byte character
  EXPECT_EQ(name->text(), "ab\xC3\xA9t");
  EXPECT_TRUE(name->isFocused());

  // Tapping elsewhere ends the editing; typing then goes nowhere.
  d.Tap("Ok");
  EXPECT_FALSE(name->isFocused());
  EXPECT_EQ(ended, std::vector<std::string>{"ab\xC3\xA9t"});
  d.ui().QueueText("zz");
  d.Step();
  EXPECT_EQ(name->text(), "ab\xC3\xA9t");

  // Return ends it too.
  ASSERT_TRUE(d.Type("Name", ""));
  d.PressKey(Ui::Key::Return);
  EXPECT_FALSE(name->isFocused());
  EXPECT_EQ(ended.size(), 2u);
}

TEST(UiInput, PasswordFieldMasksAndPastesOneLine) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();  // the clipboard needs video
  TestDriver d({BuildForm});
  ASSERT_TRUE(d.LoadScene(0));
  auto* secret = d.Get<InputField>("Secret");
  ASSERT_TRUE(d.Type("Secret", "p4ss"));
  EXPECT_EQ(secret->text(), "p4ss");
  EXPECT_EQ(secret->textComponent->text, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  ASSERT_EQ(SDL_SetClipboardText("x\ny"), 0);
  d.PressKey(Ui::Key::Paste);
  EXPECT_EQ(secret->text(), "p4ssx y");
  EXPECT_EQ(secret->textComponent->text.size(), 7u * 3u);
  secret->SetContentType(InputField::ContentType::Standard);
  EXPECT_EQ(secret->textComponent->text, "p4ssx y");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {

void BuildControls() {
  GameObject* canvas = MakeCanvas("Canvas");
  MakeDropdown(canvas, "Piece", {{0.5f, 0.5f}, {700, 110}, {0, 600}}, {"X", "O", "Random"});
  MakeButton(canvas, "Behind", {{0.5f, 0.5f}, {700, 110}, {0, 480}}, "behind the list");
  MakeToggle(canvas, "Timeout", {{0.5f, 0.5f}, {700, 100}, {0, 200}}, "Time-out", true);
  MakeSlider(canvas, "Volume", {{0.5f, 0.5f}, {600, 80}, {0, 0}}, 0.5f);
  ScrollRect& list = MakeScrollList(canvas, "List", {{0.5f, 0.5f}, {800, 400}, {0, -500}});
  for (int i = 0; i < 8; ++i) {
    MakeButton(&list.content->gameObject(), "Row" + std::to_string(i), {{0.5f, 1.0f}, {800, 100}, {}},
               "row " + std::to_string(i), ButtonStyle::Neutral);
  }
}

}  // namespace

TEST(UiControls, DropdownToggleSliderAndScrollList) {
  TestDriver d({BuildControls});
  ASSERT_TRUE(d.LoadScene(0));

  auto* dd = d.Get<Dropdown>("Piece");
  std::vector<int> picked;
  dd->AddListener([&](int v) { picked.push_back(v); });
  int behind = 0;
  d.Get<Button>("Behind")->AddListener([&] { ++behind; });
  EXPECT_EQ(d.TextOf("Canvas/Piece/Label"), "X");
  ASSERT_TRUE(d.Tap("Piece"));
  ASSERT_TRUE(dd->IsExpanded());
  // The open list covers the button below the field.
  EXPECT_TRUE(d.Tap("Canvas/Dropdown List/Panel/Item 1"));
  EXPECT_EQ(behind, 0);
  EXPECT_EQ(picked, std::vector<int>{1});
  EXPECT_EQ(d.TextOf("Canvas/Piece/Label"), "O");
  d.Step();
  EXPECT_FALSE(dd->IsExpanded());
  EXPECT_EQ(d.Find("Canvas/Dropdown List"), nullptr);

  auto* toggle = d.Get<Toggle>("Timeout");
  std::vector<bool> flips;
  toggle->AddListener([&](bool on) { flips.push_back(on); });
  EXPECT_TRUE(d.Tap("Canvas/Timeout/Label"));
  EXPECT_FALSE(toggle->isOn);
  EXPECT_FALSE(d.IsActive("Canvas/Timeout/Background/Checkmark"));
  EXPECT_EQ(flips, std::vector<bool>{false});

  auto* slider = d.Get<Slider>("Volume");
  d.Drag("Volume", {150, 0});  // a quarter of its width to the right
  EXPECT_NEAR(slider->value(), 0.75f, 0.02f);
  d.Drag("Volume", {-900, 0});
  EXPECT_FLOAT_EQ(slider->value(), 0.0f);

  // Eight rows of 100 in a view of 400: dragging up scrolls, and the row
  // under the finger is not clicked.
  auto* scroll = d.Get<ScrollRect>("List");
  int rowClicks = 0;
  d.Get<Button>("Row1")->AddListener([&] { ++rowClicks; });
  EXPECT_GT(scroll->MaxOffset(), 400.0f);
  d.Drag("Canvas/List/Content/Row1", {0, -200});
  EXPECT_NEAR(scroll->scrollOffset(), 200.0f, 1.0f);
  EXPECT_EQ(rowClicks, 0);
  d.Drag("List", {0, -5000});
  EXPECT_FLOAT_EQ(scroll->scrollOffset(), scroll->MaxOffset());
  // Row0 is scrolled out of the view: a tap at its place hits what is there.
  EXPECT_FALSE(d.IsTappable("Canvas/List/Content/Row0"));
}

TEST(UiAssets, NamesFromOutsideTextAreCheckedStrictly) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  } cases[] = {
      {"jp", "jp"},
      {"GB-SCT", "gb-sct"},
      {"Xk", "xk"},
      {"../../etc/passwd", nullptr},
      {"jp/../../x", nullptr},
      {"..", nullptr},
      {"", nullptr},
      {"-jp", nullptr},
      {"j p", nullptr},
      {"jp\n", nullptr},
      {"jp.png", nullptr},
      {"abcdefghijklmnopqrstuvwxyz0123456", nullptr},  // 33 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = SafeAssetName(c.in);
    if (c.out) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.out);
    } else {
      EXPECT_FALSE(got);
    }
  }
  EXPECT_FALSE(IsSafeAssetPath("flags/../fonts/DejaVuSans.ttf"));
  EXPECT_FALSE(IsSafeAssetPath("/etc/passwd"));
  EXPECT_FALSE(IsSafeAssetPath("flags//jp.png"));
  EXPECT_TRUE(IsSafeAssetPath("flags/gb-sct.png"));

  LogCapture log(false);
  EXPECT_EQ(Sprites().Load("flags/../../etc/passwd"), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Rejected"));
  const SpriteRef jp = Sprites().Load("flags/jp");
  ASSERT_NE(jp, nullptr) << "assets at " << AssetDir();
  EXPECT_EQ(jp->Width(), 250);
  EXPECT_EQ(Sprites().Load("flags/zz"), nullptr);
  // Every code the country table can name has a flag.
  for (const char* code : {"gb-eng", "gb-sct", "gb-wls", "gb-nir", "xk", "us", "br"}) {
    EXPECT_NE(Sprites().Load(std::string("flags/") + code), nullptr) << code;
  }
}

TEST(UiRender, ScreenshotIsAPngOfTheWindowSizeWithTheCanvasLetterboxed) {
  const auto dir = std::filesystem::temp_directory_path() / ("gomoku_ui_shot_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "shot.png").string();
  TestDriver::Options o;
  o.draw = true;
  o.width = 600;  // wider than 9:16, so bars at the sides
  o.height = 960;
  TestDriver d({[] {
                  GameObject* canvas = MakeCanvas("Canvas");
                  MakeBackdrop(canvas, "Background", palette::kBackground);
                  MakePanel(canvas, "Card", {{0.5f, 0.5f}, {800, 600}, {}});
                  MakeText(canvas, "Title", {{0.5f, 0.5f}, {800, 200}, {0, 500}}, "Gomoku",
                           {.size = 90, .bold = true, .color = palette::kGold});
                }},
               o);
  ASSERT_TRUE(d.LoadScene(0));
  ASSERT_TRUE(d.Screenshot(file));
  ASSERT_GT(std::filesystem::file_size(file), 1000u);

  SDL_Surface* raw = IMG_Load(file.c_str());
  ASSERT_NE(raw, nullptr) << IMG_GetError();
  SDL_Surface* img = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(raw);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->w, 600);
  EXPECT_EQ(img->h, 960);
  auto pixel = [&](int x, int y) {
    const auto* row = static_cast<const Uint8*>(img->pixels) + y * img->pitch;
    return reinterpret_cast<const Uint32*>(row)[x] & 0xFFFFFFu;
  };
  auto hex = [](Color c) { return (Uint32(c.r) << 16) | (Uint32(c.g) << 8) | Uint32(c.b); };
  // Scale 0.5: the canvas is 540 wide, centred, with 30 px bars that the
  // full-canvas background carries on into.
  EXPECT_EQ(pixel(10, 480), hex(palette::kBackground));
  EXPECT_EQ(pixel(40, 100), hex(palette::kBackground));
  EXPECT_EQ(pixel(300, 480), hex(palette::kPanel));
  // The title drew gold pixels somewhere in its line.
  bool gold = false;
  for (int x = 150; x < 450 && !gold; ++x) {
    for (int y = 200; y < 260 && !gold; ++y) gold = pixel(x, y) == hex(palette::kGold);
  }
  EXPECT_TRUE(gold);
  SDL_FreeSurface(img);
  std::filesystem::remove_all(dir);
}
