/*
 * Three short visual effects share one pattern: Play rewinds the clock and sets the playing flag,
 * and Update advances by the frame's delta time until the duration is used up. Calling Play in
 * mid-run restarts the effect. The flash and the confetti switch their object on in Play and off
 * at the end, while the scale pop leaves its object active at full size.
 */
#include "match/match_effects.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/time.hpp"
#include "engine/ui/palette.hpp"
#include "match/board_art.hpp"

namespace {
// Fast at first, then settling: 0 gives 0, 0.5 gives 0.875 and 1 gives exactly 1.
float EaseOutCubic(float t) {
  const float u = 1.0f - t;
  return 1.0f - u * u * u;
}
}  // namespace

void PopScale::Play() {
  playing_ = true;
  elapsed_ = 0.0f;
  transform().localScale = {from, from};
}

void PopScale::Update() {
  if (!playing_) return;
  elapsed_ += engine::Time::deltaTime();
  // A duration of zero or less counts as already finished, which avoids the division and ends on
  // this update.
  const float t = duration > 0 ? std::min(1.0f, elapsed_ / duration) : 1.0f;
  // With from at 0.6 and t at 0.5, the scale is 0.6 + 0.4 * 0.875 = 0.95.
  const float s = from + (1.0f - from) * EaseOutCubic(t);
  transform().localScale = {s, s};
  if (t >= 1.0f) playing_ = false;
}

void FlashFade::Play() {
  playing_ = true;
  elapsed_ = 0.0f;
  gameObject().SetActive(true);
  if (auto* g = gameObject().GetComponent<engine::ui::CanvasGroup>()) g->alpha = 1.0f;
}

void FlashFade::Update() {
  if (!playing_) return;
  elapsed_ += engine::Time::deltaTime();
  const float t = duration > 0 ? std::min(1.0f, elapsed_ / duration) : 1.0f;
  if (auto* g = gameObject().GetComponent<engine::ui::CanvasGroup>()) g->alpha = 1.0f - t;
  if (t >= 1.0f) {
    playing_ = false;
    gameObject().SetActive(false);
  }
}

void Confetti::Play() {
  using namespace engine::ui;
  static constexpr Color kColours[] = {palette::kGold, palette::kRed, palette::kTeal,
                                       palette::kOnButton, Color::Hex(0x7FB35A)};
  // The pieces are made on the first Play and reused afterwards, so a later change of count has no
  // effect once they exist.
  if (bits_.empty()) {
    for (int i = 0; i < count; ++i) {
      engine::GameObject* go = engine::GameObject::Create("Bit" + std::to_string(i), &gameObject());
      auto& rt = go->AddComponent<RectTransform>();
      rt.Place({0.5f, 0.5f}, {i % 3 == 0 ? 22.0f : 16.0f, i % 3 == 0 ? 22.0f : 34.0f});
      auto& art = go->AddComponent<ShapeGraphic>();
      art.shape = i % 3 == 0 ? ShapeGraphic::Shape::Disc : ShapeGraphic::Shape::Capsule;
      art.color = kColours[i % std::size(kColours)];
      art.shadow = false;
      bits_.push_back({go, {}, 0.0f});
    }
  }
  // A fixed fan of directions: the burst looks the same every time, which keeps screenshots stable.
  for (std::size_t i = 0; i < bits_.size(); ++i) {
    const float k = static_cast<float>(i) / static_cast<float>(bits_.size());
    // Multiplying by 7.3 and keeping the fraction scatters neighbouring pieces. For piece 1 of 10,
    // k is 0.1, the fraction 0.73 and the angle about 2.13 radians.
    const float angle = 0.35f + 2.44f * std::fmod(k * 7.3f, 1.0f);  // mostly upward, 20..160 degrees
    const float speed = 900.0f + 700.0f * std::fmod(k * 3.7f, 1.0f);
    bits_[i].velocity = {std::cos(angle) * speed, std::sin(angle) * speed};
    bits_[i].spin = (i % 2 ? 1.0f : -1.0f) * (180.0f + 360.0f * k);
    if (auto* go = bits_[i].go.get()) {
      go->transform().localPosition = {0, 0};
      go->transform().localRotationZ = 0;
    }
  }
  playing_ = true;
  elapsed_ = 0.0f;
  gameObject().SetActive(true);
}

void Confetti::Update() {
  if (!playing_) return;
  const float dt = engine::Time::deltaTime();
  elapsed_ += dt;
  for (Bit& b : bits_) {
    engine::GameObject* go = b.go.get();
    if (!go) continue;
    b.velocity.y -= 1600.0f * dt;      // gravity
    // Drag scales with the frame time: a 0.016 s step keeps about 98.7% of the sideways speed.
    b.velocity.x *= 1.0f - 0.8f * dt;  // air
    go->transform().localPosition = go->transform().localPosition + b.velocity * dt;
    go->transform().localRotationZ += b.spin * dt;
  }
  if (elapsed_ >= duration) {
    playing_ = false;
    // The pieces are children of this object, so they disappear with it.
    gameObject().SetActive(false);
  }
}
