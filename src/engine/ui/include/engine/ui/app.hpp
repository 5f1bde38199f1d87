#pragma once
// Command-line options of the client window and the UI system they ask for.
//
//   int main(int argc, char** argv) {
//     auto options = engine::ui::ParseAppOptions(argc, argv);
//     engine::Engine engine;
//     engine::ui::Ui ui(engine, engine::ui::GraphicsConfigFor(options));
//     engine::ui::ApplyAppOptions(ui, options);   // --screenshot
//     engine.SetBuildList({...});
//     engine.LoadSceneAsync(0);
//     return engine.Run();
//   }
//
// Flags: --headless (no window), --screenshot FILE (software rendering; the
// frame after --frames N, default 60, is written as PNG, then the program
// quits), --window WxH (default 540x960), --software (software renderer for
// the window). Other arguments are left for the caller in `rest`.

#include <string>
#include <vector>

#include "engine/ui/graphics.hpp"

namespace engine::ui {

class Ui;

struct AppOptions {
  bool headless = false;
  std::string screenshot;
  int frames = 60;
  int width = 540;
  int height = 960;
  bool software = false;
  std::vector<std::string> rest;  // arguments this parser does not know
  std::vector<std::string> errors;
};

AppOptions ParseAppOptions(int argc, const char* const* argv);
GraphicsConfig GraphicsConfigFor(const AppOptions& options);
void ApplyAppOptions(Ui& ui, const AppOptions& options);

}  // namespace engine::ui
