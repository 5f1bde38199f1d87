// Renders each shared dialog over a sample screen, one PNG per dialog:
// `gomoku_dialogs_demo out_dir [width height]`.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/game_strings.hpp"
#include "engine/ui/builders.hpp"
#include "engine/ui/test_driver.hpp"
#include "dialogs/ui_dialog_manager.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Drives the dialogs one after another on a test driver and writes a PNG of each, with a menu-like
// backdrop behind them. The scene builder lays out the backdrop and the dialog manager, which can
// be fetched only once the scene is loaded. Each round shows a dialog, runs 0.8 s so it is fully
// grown, takes the shot, then closes it and lets it leave before the next one.
void BuildScene() {
  GameObject* canvas = MakeCanvas("Screen");
  MakeBackdrop(canvas, "Background", palette::kBackground);
  MakeText(canvas, "Title", {{0.5f, 1.0f}, {1000, 160}, {0, -120}}, "GOMOKU",
           {.size = 130, .bold = true, .color = palette::kGold});
  const char* labels[] = {"MULTIPLAYER", "SINGLE PLAYER", "LEADERBOARD", "SETTINGS"};
  for (int i = 0; i < 4; ++i) {
    // The offsets run downwards from the top edge: -520, -710, -900 and -1090 for the four labels.
    MakeButton(canvas, labels[i], {{0.5f, 1.0f}, {640, 140}, {0, -520.0f - 190.0f * float(i)}}, labels[i],
               i == 0 ? ButtonStyle::Primary : ButtonStyle::Secondary, 52);
  }
  UIDialogManager::Build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s out_dir [width height]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  TestDriver::Options o;
  o.draw = true;
  o.echoLog = true;
  // A width given without a height is ignored, and the driver's default size stays.
  if (argc >= 4) {
    o.width = std::atoi(argv[2]);
    o.height = std::atoi(argv[3]);
  }
  TestDriver d({BuildScene}, o);
  d.LoadScene(0);
  UIDialogManager* dm = UIDialogManager::Instance();
  bool ok = d.Screenshot(dir + "/screen.png");
  // The screenshot call comes before `&& ok`, so an earlier failure neither skips later pictures
  // nor gets overwritten by a later success.
  auto shoot = [&](const char* name) { ok = d.Screenshot(dir + "/dialog_" + name + ".png") && ok; };
  auto close = [&](const char* button) {
    d.Tap(button);
    d.RunFor(0.4);
  };
  // With the last argument false the 3 s delay hides nothing, so the dialog stays until
  // HideMessageDialog.
  dm->ShowMessageDialog("Joining match...", 3.0f, false);
  d.RunFor(0.8);
  shoot("message");
  dm->HideMessageDialog();
  d.RunFor(0.4);
  dm->ShowInfoDialog("Could not join this match. Plase try again.", nullptr);
  d.RunFor(0.8);
  shoot("info");
  close("DialogCanvas/InfoDialog/OkButton");
  dm->ShowConfirmDialog(GameStrings::MSG_CONFIRM_SIGNIN_GPGS, nullptr, nullptr);
  d.RunFor(0.8);
  shoot("confirm");
  close("DialogCanvas/ConfirmDialog/CancelButton");
  dm->ShowSingleInputDialog("This is private match. Please input the password of this match.", "password",
                            INPUT_CONTENT_TYPE::PASSWORD, nullptr, nullptr);
  d.RunFor(0.8);
  d.Type("DialogCanvas/SingleInputDialog/InputField", "hunter2");
  shoot("single_input");
  close("DialogCanvas/SingleInputDialog/CancelButton");
  dm->ShowDoubleInputDialog("Enter two values", nullptr, nullptr);
  d.RunFor(0.8);
  d.Type("DialogCanvas/DoubleInputDialog/InputField01", "first entry");
  shoot("double_input");
  close("DialogCanvas/DoubleInputDialog/CancelButton");
  // Half-way through the elastic growth.
  dm->ShowInfoDialog("Connected to server", nullptr);
  // Six frames instead of the usual 0.8 s, so the shot catches the dialog before it reaches full
  // size.
  d.StepFrames(6);
  ok = d.Screenshot(dir + "/dialog_growing.png") && ok;
  return ok ? 0 : 1;
}
