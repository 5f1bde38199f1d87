#pragma once
// The minimal placement every scene object carries. For a UI element the local
// position is its anchored position (offset of its pivot from its anchor point);
// the UI layer's RectTransform keeps anchors, size and pivot beside it and reads
// position, scale and rotation from here, so tweens and layout agree.

namespace engine {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr bool operator==(Vec2 a, Vec2 b) = default;
};

constexpr Vec2 Lerp(Vec2 a, Vec2 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

struct Transform {
  Vec2 localPosition{};        // anchored position for UI elements
  Vec2 localScale{1.0f, 1.0f};
  float localRotationZ = 0.0f;  // degrees, counter-clockwise as seen on screen
};

}  // namespace engine
