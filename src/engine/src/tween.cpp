/*
 * Moves a Vec2 between two end points along an easing curve. Play fixes where a segment starts and
 * how long it lasts, Advance walks it by elapsed time, and Sample jumps to a position and stops;
 * each hands the value to Apply.
 */
#include "engine/tween.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine {

float EaseLinear(float t) { return std::clamp(t, 0.0f, 1.0f); }

float EaseOutElastic(float t) {
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  // One overshoot past 1 that settles with a decaying sine: period 0.3, amplitude 1.
  constexpr float kPeriod = 0.3f;
  const float phase = (t - kPeriod / 4.0f) * (2.0f * std::numbers::pi_v<float>) / kPeriod;
  return std::pow(2.0f, -10.0f * t) * std::sin(phase) + 1.0f;
}

float Ease(EaseType type, float t) {
  switch (type) {
    case EaseType::linear: return EaseLinear(t);
    case EaseType::easeOutElastic: return EaseOutElastic(t);
  }
  return EaseLinear(t);
}

void Tween::Play(bool forward) {
  const float target = forward ? 1.0f : 0.0f;
  // Only a tween never played or sampled computes its start here. Later plays continue from the
  // current value, so reversing midway does not jump.
  if (!primed_) value_ = Lerp(from, to, Ease(easeType, progress_));
  primed_ = true;
  forward_ = forward;
  startProgress_ = progress_;
  startValue_ = value_;
  elapsed_ = 0.0f;
  // Scaled by the distance left: with duration 2 and progress 0.25, forward takes 1.5 and backward
  // 0.5.
  segment_ = std::max(0.0f, duration) * std::abs(target - progress_);
  playing_ = true;
  Apply(value_);
}

void Tween::Sample(float progress) {
  progress_ = std::clamp(progress, 0.0f, 1.0f);
  playing_ = false;
  primed_ = true;
  value_ = progress_ <= 0.0f ? from : progress_ >= 1.0f ? to : Lerp(from, to, Ease(easeType, progress_));
  Apply(value_);
}

void Tween::Advance(float dt) {
  if (!playing_) return;
  const float target = forward_ ? 1.0f : 0.0f;
  elapsed_ += std::max(0.0f, dt);
  // An empty segment finishes on the first Advance, which also avoids dividing by zero.
  const float s = segment_ <= 0.0f ? 1.0f : std::min(1.0f, elapsed_ / segment_);
  const Vec2 end = forward_ ? to : from;
  value_ = s >= 1.0f ? end : Lerp(startValue_, end, Ease(easeType, s));
  progress_ = s >= 1.0f ? target : startProgress_ + (target - startProgress_) * s;
  Apply(value_);
  if (s >= 1.0f) {
    // Cleared before the callback, so a Play started inside it stays active.
    playing_ = false;
    // A copy, so the callback may replace itself or start another play.
    auto callback = onFinished_;
    if (callback) callback();
  }
}

}  // namespace engine
