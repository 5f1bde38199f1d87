// The shared dialogs, driven through their buttons in a headless scene.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ui/test_driver.hpp"
#include "services/sound_controller.hpp"
#include "dialogs/ui_dialog_manager.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Each test shows dialogs through the manager, advances the driver's clock, taps or types, and
// then reads scales, texts, the shared background and the effects played. A shown dialog rests at
// scale 1 and a hidden one at 0, while the background is judged by whether it is active. The waits
// follow from the animation lengths, 0.5 s to grow and 0.2 s to hide, and successive RunFor calls
// add up. The fixture starts every test in a freshly loaded first scene; the second scene serves
// only the test about surviving a load.
const std::string kShow = "sounds/show_dialog.wav";
const std::string kClick = "sounds/button_click.wav";

void BuildScene() {
  UIDialogManager::Build();
  GameObject::Create("SoundController")->AddComponent<SoundController>().UseDefaultClips();
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second scene builds just another manager, which lets a test check what happens when one
    // already exists.
    d = std::make_unique<TestDriver>(std::vector<SceneBuilder>{BuildScene, [] { UIDialogManager::Build(); }});
    // Set before the scene loads, so the controller has this driver's player from the start and
    // EffectsPlayed can report its sounds.
    SoundController::SetAudioPlayer(d->audioPlayer());
    ASSERT_TRUE(d->LoadScene(0));
    dm = UIDialogManager::Instance();
    ASSERT_NE(dm, nullptr);
  }
  void TearDown() override {
    // The player came from the driver, so it is detached before the driver is destroyed.
    SoundController::SetAudioPlayer(nullptr);
    d.reset();
  }

  bool FadeUp() const { return d->IsActive("DialogCanvas/FadeBackground"); }
  float ScaleOf(const std::string& dialog) const { return d->Scale("DialogCanvas/" + dialog).x; }
  bool Tap(const std::string& path) { return d->Tap("DialogCanvas/" + path); }

  std::unique_ptr<TestDriver> d;
  UIDialogManager* dm = nullptr;
};

}  // namespace

TEST_F(DialogTest, SelfHidingMessageLeavesAfterItsDelayWithTheBackground) {
  dm->ShowMessageDialog("Username must not be empty", 1.0f, true);
  // Just past the 0.5 s growth, so the scale has settled at exactly 1.
  d->RunFor(0.55);
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 1.0f);
  EXPECT_TRUE(FadeUp());
  EXPECT_EQ(d->TextOf("DialogCanvas/MessageDialog/Message"), "Username must not be empty");
  d->RunFor(0.4);  // 0.95 s: still up
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 1.0f);
  // 0.55 + 0.4 + 0.35 gives 1.3 s, while the hide runs from 1.0 to 1.2 s.
  d->RunFor(0.35);  // past 1 s plus the 0.2 s hide
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 0.0f);
  EXPECT_FALSE(FadeUp());
  EXPECT_FALSE(dm->IsShowing());
  EXPECT_TRUE(d->EffectsPlayed().empty());  // the message dialog is silent
}

TEST_F(DialogTest, MessageWithoutAutoHideStaysUntilHidden) {
  // The delay is deliberately tiny: 3 s later the dialog would be long gone if the false flag did
  // not disable it.
  dm->ShowMessageDialog("Creating match...", 0.1f, false);
  d->RunFor(3.0);
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 1.0f);
  EXPECT_TRUE(FadeUp());
  dm->HideMessageDialog();
  // Read before another frame runs: the hide call itself has already set the tween up.
  auto* tween = d->Get<TweenScale>("DialogCanvas/MessageDialog");
  EXPECT_EQ(tween->easeType, EaseType::linear);
  EXPECT_FLOAT_EQ(tween->duration, 0.2f);
  d->RunFor(0.1);
  EXPECT_TRUE(FadeUp());  // the background leaves when the animation ends
  d->RunFor(0.15);
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 0.0f);
  EXPECT_FALSE(FadeUp());
}

TEST_F(DialogTest, SecondSelfHidingMessageIsHiddenByTheFirstTimer) {
  // The timers end at 1.0 s and 1.6 s. Showing the second message does not cancel the first timer,
  // so that message is up for only 0.4 s before the hide begins.
  dm->ShowMessageDialog("first", 1.0f, true);
  d->RunFor(0.6);
  dm->ShowMessageDialog("second", 1.0f, true);
  d->RunFor(0.7);  // 1.3 s: the first timer has hidden the dialog
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 0.0f);
  EXPECT_EQ(d->TextOf("DialogCanvas/MessageDialog/Message"), "second");
  EXPECT_FALSE(FadeUp());
  // Now at 1.9 s, past the second timer and the 0.2 s a hide would take.
  d->RunFor(0.6);  // the second timer hides it again: nothing changes
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 0.0f);
  EXPECT_FALSE(FadeUp());
}

TEST_F(DialogTest, HidingOneDialogAndShowingAnotherInOneFrameKeepsTheBackground) {
  dm->ShowMessageDialog("Creating match...", 3.0f, false);
  d->RunFor(0.6);
  dm->HideMessageDialog();
  dm->ShowInfoDialog("Could not create this match. Plase try again.", nullptr);
  // Checked after every frame, because a background that blinked off for a single frame would go
  // unnoticed at the end. Sixty frames outlast both the old dialog's hide and the new one's
  // growth.
  for (int i = 0; i < 60; ++i) {
    d->Step();
    ASSERT_TRUE(FadeUp()) << "frame " << i;
  }
  EXPECT_FLOAT_EQ(ScaleOf("MessageDialog"), 0.0f);
  EXPECT_FLOAT_EQ(ScaleOf("InfoDialog"), 1.0f);
  auto* tween = d->Get<TweenScale>("DialogCanvas/InfoDialog");
  EXPECT_EQ(tween->easeType, EaseType::easeOutElastic);
  EXPECT_FLOAT_EQ(tween->duration, 0.5f);
}

TEST_F(DialogTest, OkCallbackThatOpensAnotherDialogKeepsTheBackground) {
  int confirmed = 0;
  // The second dialog is opened from inside the first one's OK handling, so the hide and the show
  // overlap and the background must not leave with the first.
  dm->ShowInfoDialog("one", [&] { dm->ShowConfirmDialog("two", [&] { ++confirmed; }, nullptr); });
  d->RunFor(0.6);
  ASSERT_TRUE(Tap("InfoDialog/OkButton"));
  d->RunFor(0.6);
  EXPECT_TRUE(FadeUp());
  EXPECT_FLOAT_EQ(ScaleOf("InfoDialog"), 0.0f);
  EXPECT_FLOAT_EQ(ScaleOf("ConfirmDialog"), 1.0f);
  EXPECT_EQ(d->TextOf("DialogCanvas/ConfirmDialog/Message"), "two");
  ASSERT_TRUE(Tap("ConfirmDialog/OkButton"));
  // No time is run after the tap: the callback has to have run by the time Tap returns.
  EXPECT_EQ(confirmed, 1);
  d->RunFor(0.3);
  EXPECT_FALSE(FadeUp());
  // One show sound per dialog and one click per button, in the order they happened.
  EXPECT_EQ(d->EffectsPlayed(), (std::vector<std::string>{kShow, kClick, kShow, kClick}));
}

TEST_F(DialogTest, PasswordDialogMasksOpensEmptyAndPassesTheTrimmedEntry) {
  std::vector<std::string> entries;
  int cancels = 0;
  auto show = [&] {
    dm->ShowSingleInputDialog("This is private match. Please input the password of this match.", "password",
                              INPUT_CONTENT_TYPE::PASSWORD, [&](std::string s) { entries.push_back(s); },
                              [&] { ++cancels; });
    d->RunFor(0.6);
  };
  show();
  auto* field = d->Get<InputField>("DialogCanvas/SingleInputDialog/InputField");
  EXPECT_EQ(field->placeholder->text, "password");
  EXPECT_TRUE(field->placeholder->enabled());
  ASSERT_TRUE(d->Type("DialogCanvas/SingleInputDialog/InputField", "  abc  "));
  // Checks that the displayed text holds no bytes but those of the mask character, so nothing
  // typed shows through.
  EXPECT_EQ(field->textComponent->text.find_first_not_of("\xE2\x80\xA2"), std::string::npos);
  // Seven characters were typed, spaces included, and each mask character takes three bytes.
  // Trimming therefore affects only what the callback gets, not the field.
  EXPECT_EQ(field->textComponent->text.size(), 7u * 3u);
  ASSERT_TRUE(Tap("SingleInputDialog/OkButton"));
  EXPECT_EQ(entries, std::vector<std::string>{"abc"});
  EXPECT_EQ(d->EffectsPlayed(), (std::vector<std::string>{kShow, kClick}));

  d->RunFor(0.3);
  show();
  // The same field object is reused between showings, so the earlier entry has to be cleared by
  // the show.
  EXPECT_EQ(field->text(), "");
  EXPECT_TRUE(field->placeholder->enabled());
  ASSERT_TRUE(Tap("SingleInputDialog/CancelButton"));
  EXPECT_EQ(cancels, 1);
  // Cancel hands over no entry, so the count stays at one.
  EXPECT_EQ(entries.size(), 1u);

  // An empty entry reaches OK as an empty string.
  d->RunFor(0.3);
  show();
  ASSERT_TRUE(Tap("SingleInputDialog/OkButton"));
  EXPECT_EQ(entries, (std::vector<std::string>{"abc", ""}));
}

TEST_F(DialogTest, NullCallbacksAreSkipped) {
  dm->ShowInfoDialog("Room name must not be empty", nullptr);
  d->RunFor(0.6);
  ASSERT_TRUE(Tap("InfoDialog/OkButton"));
  dm->ShowConfirmDialog("Do you want to quit game ?", nullptr, nullptr);
  d->RunFor(0.6);
  ASSERT_TRUE(Tap("ConfirmDialog/CancelButton"));
  dm->ShowSingleInputDialog("m", "hint", INPUT_CONTENT_TYPE::PASSWORD, nullptr, nullptr);
  // Opened with the single-input dialog still up, so two dialogs are stacked.
  dm->ShowDoubleInputDialog("m", nullptr, nullptr);
  d->RunFor(0.6);
  ASSERT_TRUE(Tap("DoubleInputDialog/OkButton"));  // drawn over the single-input one
  // A covered button cannot be tapped. It comes within reach once the upper dialog has had 0.3 s
  // to hide.
  EXPECT_FALSE(Tap("SingleInputDialog/OkButton"));
  d->RunFor(0.3);
  ASSERT_TRUE(Tap("SingleInputDialog/OkButton"));
  d->RunFor(0.3);
  for (const char* name : {"InfoDialog", "ConfirmDialog", "SingleInputDialog", "DoubleInputDialog"}) {
    EXPECT_FLOAT_EQ(ScaleOf(name), 0.0f) << name;
  }
  EXPECT_FALSE(FadeUp());
}

TEST_F(DialogTest, DoubleInputPassesBothEntriesTrimmedInOrder) {
  std::vector<std::string> got;
  dm->ShowDoubleInputDialog("two", [&](std::string a, std::string b) { got = {a, b}; }, nullptr);
  d->RunFor(0.6);
  ASSERT_TRUE(d->Type("DialogCanvas/DoubleInputDialog/InputField01", " first "));
  // The trailing tab is trimmed like a space.
  ASSERT_TRUE(d->Type("DialogCanvas/DoubleInputDialog/InputField02", "second\t"));
  ASSERT_TRUE(Tap("DoubleInputDialog/OkButton"));
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  // It opens empty the next time.
  dm->ShowDoubleInputDialog("again", nullptr, nullptr);
  // Read straight after the show with no frame run, so the clearing happens in the call itself.
  EXPECT_EQ(d->TextOf("DialogCanvas/DoubleInputDialog/InputField01"), "");
  EXPECT_EQ(d->TextOf("DialogCanvas/DoubleInputDialog/InputField02"), "");
}

TEST_F(DialogTest, OneManagerSurvivesSceneLoadsThatBuildAnother) {
  ASSERT_TRUE(d->LoadScene(1));
  EXPECT_EQ(FindObjectsOfType<UIDialogManager>().size(), 1u);
  // The manager from the first scene is the one that stays, so pointers taken before the load
  // remain good.
  EXPECT_EQ(UIDialogManager::Instance(), dm);
  int ok = 0;
  // A surviving manager is not enough: its dialog, button and callback must still work in the new
  // scene.
  dm->ShowInfoDialog("still here", [&] { ++ok; });
  d->RunFor(0.6);
  ASSERT_TRUE(Tap("InfoDialog/OkButton"));
  EXPECT_EQ(ok, 1);
}
