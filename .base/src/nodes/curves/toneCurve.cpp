/*
 * Implements the sRGB transfer functions and the tone-curve routines: repair of a curve's points
 * into sorted, clamped form with pinned ends, the identity test, and evaluation. Evaluation
 * encodes the points and the input, derives the secants and weighted tangents, limits them by the
 * Fritsch-Carlson rule, then evaluates the cubic Hermite piece around the input and decodes the
 * result.
 */
#include "nodes/curves/toneCurve.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

// Both comparisons are false for NaN, so NaN maps to 0.
float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Returns 0 for both 0 and NaN.
float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Intervals no wider than this count as flat, which avoids dividing by a near-zero width.
constexpr float kFlat = 1e-8f;

}  // namespace

float srgbEncode(float v) {
  v = unit(v);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

float srgbDecode(float v) {
  v = unit(v);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

ToneCurve identityCurve() {
  ToneCurve curve;
  curve.count = 2;
  curve.points[1] = {1, 1};
  return curve;
}

void canonicalizeCurve(ToneCurve& curve) {
  // A count of 0 or 1 cannot form a curve, so the curve becomes the identity while keeping its
  // enabled flag.
  if (curve.count <= 1) {
    const bool enabled = curve.enabled;
    curve = identityCurve();
    curve.enabled = enabled;
    return;
  }
  const int n = curve.used();
  auto first = curve.points.begin();
  for (auto p = first; p != first + n; ++p) *p = {unit(p->x), unit(p->y)};
  // A stable sort keeps points with equal x in their original order.
  std::stable_sort(first, first + n, [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  // The ends are overwritten whatever they held, so the y of the lowest-x and highest-x points is
  // discarded.
  curve.points[0] = {0, 0};
  curve.points[n - 1] = {1, 1};
  if (curve.count != 2) {
    for (int k = 1; k <= n - 2; ++k) {
      float& x = curve.points[k].x;
      // lo keeps each x 1e-5 above its left neighbour, and hi leaves room for the points still to
      // come. With n = 4, k = 1 gets hi = 1 - 2e-5 and k = 2 gets 1 - 1e-5. Because the min is
      // taken last, hi wins when points crowd toward 1.
      const float lo = curve.points[k - 1].x + 1e-5f;
      const float hi = 1.0f - static_cast<float>(n - 1 - k) * 1e-5f;
      x = std::min(std::max(x, lo), hi);
    }
  }
  curve.count = static_cast<uint8_t>(n);
}

// Only exactly two points count: three collinear points on the diagonal return false.
bool isIdentityCurve(const ToneCurve& curve) {
  if (!curve.enabled) return true;
  if (curve.count != 2) return false;
  const CurvePoint& a = curve.points[0];
  const CurvePoint& b = curve.points[1];
  return std::fabs(a.x) <= 1e-6f && std::fabs(a.y) <= 1e-6f && std::fabs(b.x - 1.0f) <= 1e-6f &&
         std::fabs(b.y - 1.0f) <= 1e-6f;
}

float evaluateTone(const ToneCurve& curve, float v) {
  constexpr int kMax = ToneCurve::kMaxPoints;
  const int n = curve.used();
  float x[kMax]{}, y[kMax]{}, h[kMax]{}, d[kMax]{}, m[kMax]{};
  for (int i = 0; i < n; ++i) {
    x[i] = srgbEncode(curve.points[i].x);
    y[i] = srgbEncode(curve.points[i].y);
  }
  const float t = srgbEncode(v);
  // A curve with no points returns v clamped to [0, 1] and sent through encode and decode.
  if (curve.count == 0) return srgbDecode(t);
  if (n == 1 || t <= x[0]) return srgbDecode(y[0]);
  if (t >= x[n - 1]) return srgbDecode(y[n - 1]);

  for (int i = 0; i <= n - 2; ++i) {
    h[i] = x[i + 1] - x[i];
    d[i] = h[i] > kFlat ? (y[i + 1] - y[i]) / h[i] : 0.0f;
  }
  // The end tangents are the one-sided secants. Each inner tangent averages the two neighbouring
  // secants, each weighted by the width of the interval on the other side.
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  if (curve.count > 2) {
    for (int k = 1; k <= n - 2; ++k) {
      const float sum = h[k - 1] + h[k];
      m[k] = sum > kFlat ? (h[k] * d[k - 1] + h[k - 1] * d[k]) / sum : 0.0f;
    }
  }
  // Fritsch-Carlson: tangents against the secant's direction are flattened, and
  // (a, b) is held inside the circle of radius 3, which keeps each piece monotone.
  for (int j = 0; j <= n - 2; ++j) {
    // A flat secant forces both tangents to 0 so the piece stays flat; m[j + 1] is also the next
    // piece's left tangent.
    if (std::fabs(d[j]) <= 1e-12f) {
      m[j] = m[j + 1] = 0;
      continue;
    }
    if (sign(m[j]) != sign(d[j])) m[j] = 0;
    if (sign(m[j + 1]) != sign(d[j])) m[j + 1] = 0;
    const float a = m[j] / d[j];
    const float b = m[j + 1] / d[j];
    const float r2 = a * a + b * b;
    // For example, a = b = 3 gives r2 = 18, so both tangents are scaled by 3 / sqrt(18), about
    // 0.707, which brings a and b to about 2.12.
    if (r2 > 9.0f) {
      const float scale = 3.0f / std::sqrt(r2);
      m[j] *= scale;
      m[j + 1] *= scale;
    }
  }

  // A linear search for the interval holding t; j stays 0 if none matches.
  int j = 0;
  for (int i = 0; i <= n - 2; ++i) {
    if (x[i] <= t && t <= x[i + 1]) {
      j = i;
      break;
    }
  }
  const float hj = x[j + 1] - x[j];
  // A zero-width interval returns its left y rather than dividing by the width.
  if (hj <= kFlat) return srgbDecode(y[j]);
  const float s = (t - x[j]) / hj;
  const float s2 = s * s;
  const float s3 = s2 * s;
  // The cubic Hermite basis in the local parameter s, with the tangents scaled by the interval
  // width.
  const float value = (2 * s3 - 3 * s2 + 1) * y[j] + (s3 - 2 * s2 + s) * hj * m[j] + (-2 * s3 + 3 * s2) * y[j + 1] +
                      (s3 - s2) * hj * m[j + 1];
  return srgbDecode(value);
}

}  // namespace kelvo
