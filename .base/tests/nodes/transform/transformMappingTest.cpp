// The Transform node's arithmetic on the host: angle kinds, the crop rectangle and its
// pixel window, the cover zoom, the mapping and its affine form, and the geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/transform/transformMapping.h"

namespace kelvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void expectRect(vec4 actual, vec4 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6f);
  EXPECT_NEAR(actual.y, expected.y, 1e-6f);
  EXPECT_NEAR(actual.z, expected.z, 1e-6f);
  EXPECT_NEAR(actual.w, expected.w, 1e-6f);
}

TEST(TransformMapping, AngleKinds) {
  const struct {
    float degrees;
    int kind;
  } cases[] = {{0, 0},      {0.005f, 0}, {359.995f, 0}, {360, 0},   {0.02f, -1}, {180, 2},
               {180.01f, 2}, {179.98f, -1}, {90, -1},     {270, -1}, {33, -1}};
  for (const auto& c : cases) EXPECT_EQ(transformAngleKind(c.degrees), c.kind) << c.degrees;
}

TEST(TransformMapping, CropRectangleLimits) {
  expectRect(clampCropRect({0.5f, 0.5f, 0.505f, 2}), {0.5f, 0.5f, 0.52f, 1});
  expectRect(clampCropRect({0.99f, 0, 1, 1}), {0.98f, 0, 1, 1});
  expectRect(clampCropRect({-0.3f, -1, 0.5f, 0.4f}), {0, 0, 0.5f, 0.4f});
  expectRect(clampCropRect({0.2f, 0.999f, 0.1f, 0.2f}), {0.2f, 0.98f, 0.22f, 1});
  expectRect(clampCropRect({kNaN, 0.1f, kNaN, 0.9f}), {0, 0.1f, 1, 0.9f});

  EXPECT_TRUE(fullCropRect({0.00005f, 0, 1, 0.99995f}));
  EXPECT_FALSE(fullCropRect({0.0002f, 0, 1, 1}));
}

TEST(TransformMapping, CropWindowInPixels) {
  int x0, y0, x1, y1;
  // 25.25 -> 25 and 75.75 -> 76: 51 columns.
  EXPECT_TRUE(cropWindow({0.25f, 0, 0.75f, 1}, true, 101, 40, x0, y0, x1, y1));
  EXPECT_EQ(x0, 25);
  EXPECT_EQ(x1, 76);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(y1, 40);
  // Halves round away from zero: 0.5 -> 1 and 2.5 -> 3.
  EXPECT_TRUE(cropWindow({0.1f, 0.5f, 0.5f, 1}, true, 5, 5, x0, y0, x1, y1));
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(y0, 3);
  EXPECT_EQ(x1, 3);
  // Not applied, or an empty image: the whole image.
  EXPECT_FALSE(cropWindow({0.25f, 0, 0.75f, 1}, false, 101, 40, x0, y0, x1, y1));
  EXPECT_EQ(x1 - x0, 101);
  EXPECT_FALSE(cropWindow({0.25f, 0, 0.75f, 1}, true, 0, 40, x0, y0, x1, y1));
  // A rectangle narrower than a pixel collapses to the whole range.
  EXPECT_FALSE(cropWindow({0.5f, 0, 0.52f, 1}, true, 10, 10, x0, y0, x1, y1));
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 10);
}

TEST(TransformMapping, CoverZoom) {
  EXPECT_FLOAT_EQ(coverScale(400, 300, 0), 1);
  EXPECT_NEAR(coverScale(400, 300, 3.1415927f / 2), 4.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(coverScale(300, 300, 3.1415927f / 4), std::sqrt(2.0f), 1e-6f);
  EXPECT_FLOAT_EQ(coverScale(0, 300, 1), 1);
}

TEST(TransformMapping, ExactKindsMapWholePixels) {
  // 180 degrees without crop: the exact reversal in both directions.
  TransformAffine half = transformAffine(7, 5, 0, 0, false, false, 2, 180);
  EXPECT_DOUBLE_EQ(half.offsetX, 6);
  EXPECT_DOUBLE_EQ(half.offsetY, 4);
  EXPECT_DOUBLE_EQ(half.j11, -1);
  EXPECT_DOUBLE_EQ(half.j22, -1);
  EXPECT_DOUBLE_EQ(half.j12, 0);
  // A horizontal flip with a crop at (2, 1): output (0, 0) is source (4, 1).
  TransformAffine flip = transformAffine(7, 5, 2, 1, true, false, 0, 0);
  EXPECT_DOUBLE_EQ(flip.offsetX, 4);
  EXPECT_DOUBLE_EQ(flip.offsetY, 1);
  EXPECT_DOUBLE_EQ(flip.j11, -1);
  EXPECT_DOUBLE_EQ(flip.j22, 1);
}

TEST(TransformMapping, GeneralAngleAffineFollowsTheMapping) {
  const int w = 400, h = 300;
  const float degrees = 33;
  const float radians = degrees * 3.1415927f / 180;
  const float cover = coverScale(w, h, radians);
  const TransformAffine map = transformAffine(w, h, 30, 40, true, false, -1, degrees);
  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{17, 3}, std::pair{250, 199}}) {
    float sx, sy;
    mapDestToSourceAngle(static_cast<float>(dx), static_cast<float>(dy), w, h, 30, 40, true, false, radians, cover, sx,
                         sy);
    EXPECT_NEAR(map.offsetX + map.j11 * dx + map.j12 * dy, sx, 1e-3);
    EXPECT_NEAR(map.offsetY + map.j21 * dx + map.j22 * dy, sy, 1e-3);
  }
  // 90 degrees on 400 x 300: the zoom is 4/3, the frame's centre stays put.
  const float quarter = 90 * 3.1415927f / 180;
  float cx, cy;
  mapDestToSourceAngle(199.5f, 149.5f, w, h, 0, 0, false, false, quarter, coverScale(w, h, quarter), cx, cy);
  EXPECT_NEAR(cx, 199.5f, 1e-3f);
  EXPECT_NEAR(cy, 149.5f, 1e-3f);
}

TEST(TransformMapping, GeometryChainsIntoTheInputs) {
  // The input was itself scaled by 2 from its source; a half turn of it maps output
  // (0, 0) to input (W - 1, H - 1) and on to source (2 (W - 1), 2 (H - 1)).
  mat3 input;
  input.m[0] = 2;
  input.m[4] = 2;
  const ImageGeometry g = transformedGeometry(input, 7, 5, 0, 0, false, false, 2, 180);
  const vec2 corner = g.map({0, 0});
  EXPECT_FLOAT_EQ(corner.x, 12);
  EXPECT_FLOAT_EQ(corner.y, 8);
  const vec2 next = g.map({1, 1});
  EXPECT_FLOAT_EQ(next.x, 10);
  EXPECT_FLOAT_EQ(next.y, 6);
}

TEST(TransformMapping, WcsThatCannotFollowIsDropped) {
  WCSModel sip;
  sip.ok = true;
  sip.cd11 = sip.cd22 = 1e-4;
  sip.hasSip = true;
  EXPECT_EQ(transformWcs(sip, transformAffine(10, 10, 0, 0, true, false, 0, 0), 10, 10), WcsCarry::droppedSip);
  EXPECT_FALSE(sip.ok);

  WCSModel plain = sip;
  plain.ok = true;
  plain.hasSip = false;
  TransformAffine flat;
  flat.j11 = flat.j12 = flat.j21 = flat.j22 = 0;
  EXPECT_EQ(transformWcs(plain, flat, 10, 10), WcsCarry::degenerate);
  EXPECT_FALSE(plain.ok);

  WCSModel none;
  EXPECT_EQ(transformWcs(none, flat, 10, 10), WcsCarry::unchanged);
}

}  // namespace
}  // namespace kelvo
