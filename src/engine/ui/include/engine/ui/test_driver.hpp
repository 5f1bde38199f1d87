#pragma once
// A headless harness for scene tests: an engine on a manual clock with the UI
// attached but no window, a log capture and a recording audio player.
//
//   engine::ui::TestDriver d({BuildMenu, BuildSinglePlayer, BuildMultiPlayer});
//   d.LoadScene(0);
//   d.RunFor(1.0);                         // one second of game time at 60 fps
//   EXPECT_TRUE(d.Tap("MenuCanvas/MainMenu/PlayButton"));
//   d.Type("LoginPanel/UserName", "alice");
//   EXPECT_EQ(d.TextOf("InfoDialog/Message"), "...");

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio.hpp"
#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/ui/ui.hpp"

namespace engine::ui {

class TestDriver {
 public:
  static constexpr double kFrame = 1.0 / 60.0;

  struct Options {
    // Draw every frame into a software surface (for screenshots).
    bool draw = false;
    int width = 540;
    int height = 960;
    // Echo captured log lines to stderr.
    bool echoLog = false;
  };

  explicit TestDriver(std::vector<SceneBuilder> buildList = {});
  TestDriver(std::vector<SceneBuilder> buildList, Options options);
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  Engine& engine() { return *engine_; }
  Ui& ui() { return *ui_; }
  ManualClock& clock() { return *clock_; }
  LogCapture& log() { return *log_; }
  // A recording player; the driver installs it nowhere, so hand
  // audioPlayer() to the sound layer (SoundController::SetAudioPlayer).
  RecordingAudioPlayer& audio() { return *audio_; }
  std::shared_ptr<RecordingAudioPlayer> audioPlayer() { return audio_; }
  // Clip paths of the effects played so far, in order.
  std::vector<std::string> EffectsPlayed() const;

  // Requests the scene and steps frames until the load is done and one more
  // frame has run (so Start has been called). False when it never finishes.
  bool LoadScene(int index, int maxFrames = 30);
  void Step(double seconds = kFrame) { engine_->Step(seconds); }
  void StepFrames(int frames, double seconds = kFrame) { engine_->StepFrames(frames, seconds); }
  void RunFor(double seconds) { engine_->RunFor(seconds, kFrame); }

  // "Root/Child/Leaf" from a root, or a bare name anywhere (GameObject::Find).
  GameObject* Find(std::string_view path) const;
  template <class T>
  T* Get(std::string_view path) const {
    GameObject* go = Find(path);
    return go ? go->GetComponent<T>() : nullptr;
  }

  // Presses and releases at the object's centre through the real input
  // routing, in one frame. True when the click reached the object's handler
  // (or the handler of an ancestor, for a tap on a button's label).
  bool Tap(std::string_view path);
  bool TapAt(Vec2 canvasPoint);
  // Presses at the object's centre, moves by `delta` (canvas units, y down) in
  // `steps` frames, releases.
  bool Drag(std::string_view path, Vec2 delta, int steps = 6);
  // Taps the field to focus it, then types `text` as text input events.
  bool Type(std::string_view fieldPath, std::string_view text);
  void PressKey(Ui::Key key);

  // Widget state. Text of a Text, an InputField's entry, or a button's "Label".
  std::string TextOf(std::string_view path) const;
  bool IsActive(std::string_view path) const;       // active in the hierarchy
  bool IsInteractable(std::string_view path) const; // a Selectable that takes taps
  Vec2 AnchoredPosition(std::string_view path) const;
  Vec2 Scale(std::string_view path) const;
  Rect CanvasRect(std::string_view path) const;
  // Whether a tap at the object's centre would reach it now.
  bool IsTappable(std::string_view path);

  // Gives the window a new size, as a player resizing or turning it would;
  // layouts follow before the next frame's input.
  void Resize(int width, int height) { ui_->Resize(width, height); }

  // Draws the current frame and writes it as PNG (needs Options::draw).
  bool Screenshot(const std::string& file);

 private:
  std::unique_ptr<LogCapture> log_;
  ManualClock* clock_ = nullptr;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Ui> ui_;
  std::shared_ptr<RecordingAudioPlayer> audio_ = std::make_shared<RecordingAudioPlayer>();
};

}  // namespace engine::ui
