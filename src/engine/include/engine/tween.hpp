#pragma once
// Tweens move one value of their object between a hidden value (`from`) and a
// shown value (`to`). PlayForward heads for `to`, PlayReverse for `from`, each
// starting from the value the tween stands at, over the part of `duration`
// that is left (a reverse from half-way takes half the time). The finish
// callback runs once at the end of each play that is not interrupted by another.
// Tweens advance in the tween phase by game time, only while enabled and active.
#include <functional>

#include "engine/object.hpp"

namespace engine {

enum class EaseType { linear, easeOutElastic };

// Pure curves over t in [0, 1]: 0 maps to 0 and 1 to 1 exactly; t is clamped.
float EaseLinear(float t);
float EaseOutElastic(float t);
float Ease(EaseType type, float t);

class Tween : public Component {
 public:
  Vec2 from{};  // hidden
  Vec2 to{};    // shown
  EaseType easeType = EaseType::linear;
  float duration = 0.3f;

  // Replaces the finish callback (an empty one clears it).
  void SetOnFinished(std::function<void()> callback) { onFinished_ = std::move(callback); }
  void ClearOnFinished() { onFinished_ = nullptr; }

  void PlayForward() { Play(true); }
  void PlayReverse() { Play(false); }
  void Play(bool forward);
  // Stops without finishing; the value stays where it is.
  void Stop() { playing_ = false; }
  // Jumps to a point between hidden (0) and shown (1) and applies it at once.
  void Sample(float progress);

  bool isPlaying() const { return playing_; }
  bool forward() const { return forward_; }
  float progress() const { return progress_; }  // 0 hidden .. 1 shown, linear in time
  Vec2 value() const { return value_; }

  // One step of `dt` seconds; the engine calls it in the tween phase.
  void Advance(float dt);

 protected:
  // Writes the animated value to the target.
  virtual void Apply(Vec2 v) = 0;

 private:
  std::function<void()> onFinished_;
  bool playing_ = false;
  bool forward_ = true;
  float progress_ = 0.0f;   // where the tween stands
  float startProgress_ = 0.0f;
  Vec2 value_{};            // last value applied (from before any play)
  Vec2 startValue_{};
  float elapsed_ = 0.0f;
  float segment_ = 0.0f;    // seconds this play lasts
  bool primed_ = false;     // value_ holds a real value
};

// Animates transform().localScale.
class TweenScale : public Tween {
 protected:
  void Apply(Vec2 v) override { transform().localScale = v; }
};

// Animates transform().localPosition, the anchored position of a UI element.
class TweenPosition : public Tween {
 protected:
  void Apply(Vec2 v) override { transform().localPosition = v; }
};

}  // namespace engine
