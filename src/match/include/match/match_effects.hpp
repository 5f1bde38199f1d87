#pragma once
// Small, short animations of the match screens: a piece that lands, the
// turn clock that beats in its last seconds, a refused tap on a taken cell and
// the confetti of a win. Each runs on game time and leaves its object as it
// found it when done.

#include <vector>

#include "engine/object.hpp"
#include "engine/ui/geometry.hpp"
#include "engine/ui/widgets.hpp"

// Scales its object from `from` back to 1 over `duration`, easing out.
class PopScale : public engine::Component {
 public:
  float from = 1.3f;
  float duration = 0.18f;
  void Play();
  bool isPlaying() const { return playing_; }

 protected:
  void Update() override;

 private:
  bool playing_ = false;
  float elapsed_ = 0.0f;
};

// Shows its object and fades it out through its CanvasGroup over `duration`,
// then hides it again.
class FlashFade : public engine::Component {
 public:
  float duration = 0.4f;
  void Play();

 protected:
  void Update() override;

 private:
  bool playing_ = false;
  float elapsed_ = 0.0f;
};

// Pieces of paper that burst up from the object's centre, tumble and fall,
// then the object hides itself. The children are made on first use.
class Confetti : public engine::Component {
 public:
  int count = 48;
  float duration = 2.6f;
  void Play();
  bool isPlaying() const { return playing_; }

 protected:
  void Update() override;

 private:
  struct Bit {
    engine::Ref<engine::GameObject> go;
    engine::Vec2 velocity{};
    float spin = 0.0f;
  };
  std::vector<Bit> bits_;
  bool playing_ = false;
  float elapsed_ = 0.0f;
};
