// Tone curves: the sRGB transfer functions, canonicalisation as a table, and the
// monotone cubic: the identity, pinned ends, and monotone pieces without overshoot on
// many random point sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "nodes/curves/toneCurve.h"

namespace kelvo {
namespace {

// Copies as many of the given points as the curve's array holds and sets the count to the list's
// length, or to an explicit count when one is given. An explicit count can exceed the stored
// points (200 with 24 points), which lets a test hand canonicalisation an out-of-range count.
// Slots past the copied points keep their defaults.
ToneCurve curveOf(std::vector<CurvePoint> points, int count = -1) {
  ToneCurve curve;
  for (size_t i = 0; i < points.size() && i < curve.points.size(); ++i) curve.points[i] = points[i];
  curve.count = static_cast<uint8_t>(count < 0 ? static_cast<int>(points.size()) : count);
  return curve;
}

// Only the first used() points are compared, so any stored points past the count cannot affect an
// equality check.
std::vector<CurvePoint> usedPoints(const ToneCurve& curve) {
  return {curve.points.begin(), curve.points.begin() + curve.used()};
}

// Each NaN input and each value below 0 encodes to exactly 0, and inputs above 1 encode to 1. The
// pair 0.0031308 -> 0.04045 is the sRGB breakpoint where the linear segment meets the power
// segment (0.0031308 * 12.92 = 0.04045), and 0.18 is mid grey.
TEST(ToneCurve, SrgbTransferFunctions) {
  EXPECT_EQ(srgbEncode(0), 0.0f);
  EXPECT_NEAR(srgbEncode(1), 1.0f, 1e-6f);
  EXPECT_NEAR(srgbEncode(0.0031308f), 0.04045f, 1e-6f);
  EXPECT_NEAR(srgbEncode(0.18f), 0.46135613f, 1e-6f);
  EXPECT_EQ(srgbEncode(-2), 0.0f);
  EXPECT_NEAR(srgbEncode(7), 1.0f, 1e-6f);
  EXPECT_EQ(srgbEncode(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(srgbDecode(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  // The step of 1/64 is exact in float, so the loop visits 65 values including both 0 and 1, and
  // each must survive encode then decode within 2e-6.
  for (float v = 0; v <= 1.0f; v += 1.0f / 64) EXPECT_NEAR(srgbDecode(srgbEncode(v)), v, 2e-6f) << v;
}

TEST(ToneCurve, CanonicalisationRepairsEveryPointSet) {
  struct Case {
    const char* what;
    ToneCurve curve;
    std::vector<CurvePoint> points;
  };
  // The ends end up pinned to (0,0) and (1,1) in every case. Points that share an x are pushed
  // apart by steps of 1e-5. In the crowded case, 0.99999 and the three points at x = 1 are moved
  // down to 1 - 3e-5, 1 - 2e-5 and 1 - 1e-5 below the pinned end. In the clamped case, the two
  // points that land on x = 0 become (0,0) and (1e-5,0).
  const Case cases[] = {
      {"two points always become the ends", curveOf({{0.5f, 0.2f}, {0.2f, 0.9f}}), {{0, 0}, {1, 1}}},
      {"no points", curveOf({}), {{0, 0}, {1, 1}}},
      {"one point", curveOf({{0.3f, 0.3f}}), {{0, 0}, {1, 1}}},
      {"equal x spread by 1e-5", curveOf({{0, 0}, {0, 0.5f}, {1, 1}}), {{0, 0}, {1e-5f, 0.5f}, {1, 1}}},
      {"clamped and sorted", curveOf({{1, 1}, {-1, 3}, {0.75f, 0.25f}, {0.25f, -2}, {0, 0}}),
       {{0, 0}, {1e-5f, 0}, {0.25f, 0}, {0.75f, 0.25f}, {1, 1}}},
      {"crowded at the top", curveOf({{0, 0}, {0.99999f, 0.1f}, {1, 0.2f}, {1, 0.3f}, {1, 1}}),
       {{0, 0}, {1 - 3e-5f, 0.1f}, {1 - 2e-5f, 0.2f}, {1 - 1e-5f, 0.3f}, {1, 1}}},
  };
  for (const Case& c : cases) {
    ToneCurve curve = c.curve;
    // The flag is cleared first so the check after canonicalisation shows it is left alone rather
    // than set.
    curve.enabled = false;
    canonicalizeCurve(curve);
    // This is an ASSERT because the loop below indexes both arrays up to the expected size.
    ASSERT_EQ(curve.used(), static_cast<int>(c.points.size())) << c.what;
    for (size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_NEAR(curve.points[i].x, c.points[i].x, 1e-7f) << c.what << " point " << i;
      EXPECT_NEAR(curve.points[i].y, c.points[i].y, 1e-7f) << c.what << " point " << i;
    }
    EXPECT_FALSE(curve.enabled) << "the enabled flag is kept: " << c.what;
  }

  // A count beyond 24 is read as 24 and stored so; the points after the count stay.
  std::vector<CurvePoint> many;
  // The 24 points lie evenly on the diagonal from 0 to 1, so they are already sorted, spaced well
  // beyond 1e-5 and pinned at both ends.
  for (int i = 0; i < 24; ++i) many.push_back({i / 23.0f, i / 23.0f});
  ToneCurve big = curveOf(many, 200);
  canonicalizeCurve(big);
  EXPECT_EQ(big.count, 24);
  // Because the input was already canonical, the points must come back unchanged; only the count
  // is repaired.
  EXPECT_EQ(usedPoints(big), many);
}

TEST(ToneCurve, IdentityAndEndPoints) {
  const ToneCurve identity = identityCurve();
  EXPECT_TRUE(isIdentityCurve(identity));
  ToneCurve middle = curveOf({{0, 0}, {0.5f, 0.5f}, {1, 1}});
  // Whether a curve counts as the identity is decided from the stored points, not the shape. An
  // enabled three-point diagonal is not the identity, while any disabled curve is.
  EXPECT_FALSE(isIdentityCurve(middle));
  middle.enabled = false;
  EXPECT_TRUE(isIdentityCurve(middle));
  middle.enabled = true;

  float largestShift = 0;
  // This samples 1001 evenly spaced inputs from 0 to 1 and tracks the largest departure of the
  // diagonal curve from y = v.
  for (int i = 0; i <= 1000; ++i) {
    const float v = i / 1000.0f;
    EXPECT_NEAR(evaluateTone(identity, v), v, 2e-6f) << v;
    largestShift = std::max(largestShift, std::fabs(evaluateTone(middle, v) - v));
  }
  // A point on the diagonal keeps the curve on it, up to the encoding's rounding.
  EXPECT_LT(largestShift, 2e-6f);
  // Not so in linear space: a straight line there is a curve in the encoded space.
  const ToneCurve straight = curveOf({{0, 0}, {0.5f, 0.25f}, {1, 1}});
  // If interpolation happened in linear space, v = 0.25 on the line through (0.5,0.25) would give
  // 0.125; the curve must differ from that by more than 1e-3.
  EXPECT_GT(std::fabs(evaluateTone(straight, 0.25f) - 0.125f), 1e-3f);

  // These are the degenerate cases: with zero points the input passes through, with one point the
  // output is that point's y, and outside the first and last points the curve holds the end y
  // flat.
  EXPECT_NEAR(evaluateTone(curveOf({}), 0.3f), 0.3f, 1e-6f) << "no points: the value itself";
  EXPECT_NEAR(evaluateTone(curveOf({{0.2f, 0.7f}}), 0.9f), 0.7f, 1e-6f) << "one point: its y";
  const ToneCurve lifted = curveOf({{0.1f, 0.2f}, {0.8f, 0.6f}});
  EXPECT_NEAR(evaluateTone(lifted, 0.0f), 0.2f, 1e-6f) << "below the first point";
  EXPECT_NEAR(evaluateTone(lifted, 0.95f), 0.6f, 1e-6f) << "above the last point";
}

TEST(ToneCurve, RandomPointSetsGiveMonotonePiecesWithoutOvershoot) {
  // The fixed seed makes all 300 trials reproducible. Point counts range from 2 to 24, and both
  // coordinates are uniform in [0,1].
  std::mt19937 random(21);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> counts(2, 24);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<CurvePoint> points(static_cast<size_t>(counts(random)));
    for (CurvePoint& p : points) p = {unit(random), unit(random)};
    // Even trials build monotone rising data, and odd trials use arbitrary point sets, which only
    // get the no-overshoot check.
    const bool rising = trial % 2 == 0;
    if (rising) {
      std::vector<float> ys;
      for (const CurvePoint& p : points) ys.push_back(p.y);
      std::sort(ys.begin(), ys.end());
      // Sorting the points by x and then assigning the sorted ys pairs the k-th smallest x with
      // the k-th smallest y, so both coordinates rise together.
      std::sort(points.begin(), points.end(), [](auto& a, auto& b) { return a.x < b.x; });
      for (size_t i = 0; i < points.size(); ++i) points[i].y = ys[i];
    }
    ToneCurve curve = curveOf(points);
    // The curve is canonicalised before sampling, so the interval walk below sees sorted, pinned
    // points.
    canonicalizeCurve(curve);
    // Within each interval the curve (in encoded space) stays between its two points.
    float last = -1;
    // j is the index of the interval containing the current sample. It only moves forward because
    // the samples rise. The cap of used() - 2 keeps j + 1 a valid point.
    int j = 0;
    for (int i = 0; i <= 2000; ++i) {
      // Decoding i / 2000 spaces the samples evenly in encoded space, where the interpolation and
      // the interval bounds are checked.
      const float v = srgbDecode(i / 2000.0f);
      const float t = srgbEncode(v);
      while (j < curve.used() - 2 && t > srgbEncode(curve.points[j + 1].x)) ++j;
      const float y = srgbEncode(evaluateTone(curve, v));
      const float a = srgbEncode(curve.points[j].y), b = srgbEncode(curve.points[j + 1].y);
      // Within its interval, the encoded output must lie between the encoded ys of the interval's
      // two ends, give or take 1e-5.
      ASSERT_GE(y, std::min(a, b) - 1e-5f) << "trial " << trial << " at " << v;
      ASSERT_LE(y, std::max(a, b) + 1e-5f) << "trial " << trial << " at " << v;
      if (rising) {
        // For rising data the whole curve must also be non-decreasing across samples, within 1e-6.
        ASSERT_GE(y, last - 1e-6f) << "trial " << trial << " at " << v;
        last = y;
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
