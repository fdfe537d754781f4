#pragma once
// Tone curves as the Curves node stores them: up to 24 points of linear values in
// [0, 1], interpolated by a monotone cubic (Fritsch-Carlson) in the sRGB-encoded
// space, and the sRGB transfer functions that go with them. The CPU evaluation here is
// the exact one: it fills the node's lookup image and the editor's drawing.
// Plain records and pure functions; any thread.
#include <array>
#include <cstdint>

namespace kelvo {

// The sRGB transfer curve in single precision; the value is first held to [0, 1]
// (NaN reads as 0).
float srgbEncode(float v);
float srgbDecode(float v);

struct CurvePoint {
  float x = 0;  // linear input, [0, 1]
  float y = 0;  // linear output, [0, 1]
  bool operator==(const CurvePoint&) const = default;
};

struct ToneCurve {
  static constexpr int kMaxPoints = 24;

  bool enabled = true;
  uint8_t count = 0;  // points in use; any count above 24 means 24
  std::array<CurvePoint, kMaxPoints> points{};

  // The points in use: min(count, 24).
  int used() const { return count < kMaxPoints ? count : kMaxPoints; }
  bool operator==(const ToneCurve&) const = default;
};

// Enabled, (0, 0) and (1, 1).
ToneCurve identityCurve();

// Repairs a curve in place: fewer than two points become (0, 0), (1, 1) (enabled kept);
// otherwise points are clamped to [0, 1], sorted by x, the ends pinned to (0, 0) and
// (1, 1), inner x made strictly increasing by 1e-5 steps, and count held to 24.
void canonicalizeCurve(ToneCurve& curve);

// Whether the curve leaves every value as it is: disabled, or exactly its two end
// points (within 1e-6).
bool isIdentityCurve(const ToneCurve& curve);

// The curve at linear value v, as a linear value.
float evaluateTone(const ToneCurve& curve, float v);

}  // namespace kelvo
