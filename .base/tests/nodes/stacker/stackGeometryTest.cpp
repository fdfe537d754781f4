// Placement of the integrated frames, the stack's WCS and its exposure summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "nodes/stacker/stackGeometry.h"

namespace kelvo {
namespace {

mat3 translation(float x, float y) {
  mat3 t;
  t.m[6] = x;
  t.m[7] = y;
  return t;
}

// Frame pixels onto reference pixels (FITS 1-based) of frames `size` pixels square:
// turned by `degrees` about the frame's centre, then moved by `shift`.
mat3 turned(double degrees, vec2 shift, int size) {
  const double a = degrees * M_PI / 180, c = (size + 1) / 2.0;
  mat3 t;
  t.m[0] = static_cast<float>(std::cos(a));
  t.m[1] = static_cast<float>(std::sin(a));
  t.m[3] = static_cast<float>(-std::sin(a));
  t.m[4] = static_cast<float>(std::cos(a));
  t.m[6] = static_cast<float>(c - (t.m[0] * c + t.m[3] * c) + shift.x);
  t.m[7] = static_cast<float>(c - (t.m[1] * c + t.m[4] * c) + shift.y);
  return t;
}

// Frames that are only moved: the median translation in whole pixels, so the
// reference (identity) is placed by a whole-pixel shift and copied, not resampled.
TEST(StackGeometryTest, BiasIsTheMedianTranslationInWholePixels) {
  struct Case {
    std::vector<float> xs, ys;
    vec2 bias;
  };
  const Case cases[] = {
      {{10, 1, 2}, {0, 0, 0}, {2, 0}},
      {{0, 3.2f, 4.1f, 7, 10, 2}, {0, -1.6f, -2.3f, 5, -1, -0.2f}, {4, -1}},  // medians 3.65, -0.6
      {{0.4f}, {-0.4f}, {0, 0}},
      {{}, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<mat3> transforms;
    for (size_t k = 0; k < c.xs.size(); ++k) transforms.push_back(translation(c.xs[k], c.ys[k]));
    const vec2 bias = stackBias(transforms, 640, 480);
    EXPECT_EQ(bias.x, c.bias.x) << c.xs.size();
    EXPECT_EQ(bias.y, c.bias.y) << c.xs.size();
    const mat3 reference = stackPlacement(mat3::identity(), bias);
    const vec2 p = reference.map({17, 9});
    EXPECT_EQ(p.x, 17 + c.bias.x);
    EXPECT_EQ(p.y, 9 + c.bias.y);
  }
}

// Eight frames of one field, some turned about their centre against the reference (a
// meridian flip, a camera turned between nights; with more than half turned, the
// reference is the odd one out): the stack stays on
// the reference's field, moved only by the frames' dithers, and every pixel of it is
// covered. The median of the translations moved the grid by half a frame once half the
// frames were turned by 180°, which left three quarters of the stack empty.
TEST(StackGeometryTest, TurnedFramesKeepTheStackOnTheReferenceField) {
  constexpr int kSize = 400;
  const vec2 dithers[8] = {{0, 0}, {3, -2}, {-2, 1}, {1, 3}, {-3, -1}, {2, 2}, {-1, -3}, {4, 1}};
  struct Case {
    const char* name;
    double degrees;
    std::vector<int> turnedFrames;  // the rest are only dithered
  };
  const Case cases[] = {
      {"180 degrees, four of eight", 180, {4, 5, 6, 7}},
      {"90 degrees, four of eight", 90, {4, 5, 6, 7}},
      {"-90 degrees, four of eight", -90, {4, 5, 6, 7}},
      {"37 degrees, four of eight", 37, {4, 5, 6, 7}},
      {"180 degrees, five of eight", 180, {1, 2, 3, 5, 6}},
      {"180 degrees, one of eight", 180, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<mat3> transforms;
    for (int k = 0; k < 8; ++k) {
      const bool turn = std::find(c.turnedFrames.begin(), c.turnedFrames.end(), k) != c.turnedFrames.end();
      transforms.push_back(turned(turn ? c.degrees : 0, dithers[k], kSize));
    }
    const vec2 bias = stackBias(transforms, kSize, kSize);
    EXPECT_LE(std::abs(bias.x), 1) << bias.x;
    EXPECT_LE(std::abs(bias.y), 1) << bias.y;
    for (const int scale : {1, 2}) EXPECT_EQ(stackUncovered(transforms, bias, kSize, kSize, scale), 0) << scale;
  }
}

// Dithers of tens of pixels keep the grid at their median, as translations did.
TEST(StackGeometryTest, LargeDithersKeepTheirMedian) {
  const vec2 dithers[5] = {{0, 0}, {40, -35}, {-30, 25}, {20, 45}, {-45, -20}};
  for (const double degrees : {0.0, 180.0}) {
    std::vector<mat3> transforms;
    for (int k = 0; k < 5; ++k) transforms.push_back(turned(k % 2 ? degrees : 0, dithers[k], 300));
    const vec2 bias = stackBias(transforms, 300, 300);
    EXPECT_EQ(bias.x, 0) << degrees;
    EXPECT_EQ(bias.y, 0) << degrees;
    EXPECT_LT(stackUncovered(transforms, bias, 300, 300, 1), 0.01) << degrees;
  }
}

// The share of the stack no frame covers, on the stack's own grid (finer at scale 2).
TEST(StackGeometryTest, UncoveredShareOfTheStack) {
  struct Case {
    const char* name;
    std::vector<mat3> transforms;
    vec2 bias;
    double uncovered;
  };
  const Case cases[] = {
      {"the reference alone", {mat3::identity()}, {0, 0}, 0},
      {"the grid half a frame across", {mat3::identity()}, {100, 0}, 0.5},
      {"the grid half a frame across and down", {mat3::identity()}, {100, 100}, 0.75},
      {"a frame a quarter across", {translation(50, 0)}, {0, 0}, 0.25},
      {"no frame", {}, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    for (const int scale : {1, 2}) {
      EXPECT_NEAR(stackUncovered(c.transforms, c.bias, 200, 200, scale), c.uncovered, 0.005) << c.name << " " << scale;
    }
  }
  EXPECT_FALSE(largelyUncovered(0.01));
  EXPECT_TRUE(largelyUncovered(0.25));
}

TEST(StackGeometryTest, PlacementInvertsTheTransform) {
  mat3 t;  // a turn of 0.5 degrees and a shift
  const float a = 0.5f * static_cast<float>(M_PI) / 180;
  t.m[0] = std::cos(a);
  t.m[1] = std::sin(a);
  t.m[3] = -std::sin(a);
  t.m[4] = std::cos(a);
  t.m[6] = 3.5f;
  t.m[7] = -1.25f;
  const vec2 bias{2, 1};
  const mat3 placement = stackPlacement(t, bias);
  // A stack pixel p lies at reference pixel p + bias, which the frame holds at T⁻¹(p + bias).
  const vec2 stackPixel{40, 25};
  const vec2 frame = placement.map(stackPixel);
  const vec2 back = t.map(frame);
  EXPECT_NEAR(back.x, stackPixel.x + bias.x, 1e-4);
  EXPECT_NEAR(back.y, stackPixel.y + bias.y, 1e-4);

  // A singular transform places with the identity, moved by the bias.
  mat3 singular;
  singular.m[0] = singular.m[4] = 0;
  const vec2 moved = stackPlacement(singular, bias).map(stackPixel);
  EXPECT_EQ(moved.x, 42);
  EXPECT_EQ(moved.y, 26);
}

TEST(StackGeometryTest, WcsOnTheStackGrid) {
  FrameAstrometry reference;
  WCSModel& w = reference.wcs;
  w.ok = true;
  w.crval1 = 150;
  w.crval2 = 2;
  w.crpix1 = 50.5;
  w.crpix2 = 40.5;
  w.cd11 = -2e-4;
  w.cd22 = 2e-4;
  w.width = 100;
  w.height = 80;
  w.hasSip = true;
  w.sipOrders = {2, 2, 0, 0};
  w.sipA = {0, 0, 1e-5, 0, 2e-5, 0, 3e-5, 0, 0};
  w.sipB = w.sipA;
  const vec2 bias{1.5f, -0.5f};
  const FrameAstrometry stack = stackAstrometry(reference, 200, 160, bias, 2);
  EXPECT_DOUBLE_EQ(stack.wcs.crpix1, (50.5 - 1.5 - 0.5) * 2 + 0.5);
  EXPECT_DOUBLE_EQ(stack.wcs.crpix2, (40.5 + 0.5 - 0.5) * 2 + 0.5);
  EXPECT_DOUBLE_EQ(stack.wcs.cd11, -1e-4);
  EXPECT_EQ(stack.wcs.width, 200);
  EXPECT_DOUBLE_EQ(stack.wcs.sipA[2], 1e-5 / 2);  // u^0 v^2
  EXPECT_DOUBLE_EQ(stack.wcs.sipA[4], 2e-5 / 2);  // u^1 v^1
  EXPECT_TRUE(stack.hint.hasRaDec);
  EXPECT_DOUBLE_EQ(stack.hint.raHours, 10);
  // Each reference pixel keeps its sky position at its place on the finer grid.
  for (const vec2 p : {vec2{10, 12}, vec2{90, 70}, vec2{51, 41}}) {
    const vec2 sky = reference.wcs.pixelToSkyDeg(p.x, p.y);
    const vec2 onStack = stack.wcs.pixelToSkyDeg((p.x - bias.x - 0.5) * 2 + 0.5, (p.y - bias.y - 0.5) * 2 + 0.5);
    EXPECT_NEAR(onStack.x, sky.x, 1e-6);
    EXPECT_NEAR(onStack.y, sky.y, 1e-6);
  }
}

TEST(StackGeometryTest, ExposureSummary) {
  const auto frame = [](double seconds, bool has = true) {
    FrameAstrometry a;
    a.exposureSec = seconds;
    a.hasExposure = has;
    return a;
  };
  struct Case {
    std::vector<FrameAstrometry> frames;
    double total;
    bool sub;
    double subSeconds;
  };
  const Case cases[] = {
      {{frame(120), frame(120), frame(120.0004)}, 360.0004, true, 120},
      {{frame(120), frame(60)}, 180, false, 0},
      {{frame(120), frame(0, false), frame(120)}, 240, false, 0},
      {{frame(120), frame(std::nan(""))}, 120, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<const FrameAstrometry*> list;
    for (const FrameAstrometry& f : c.frames) list.push_back(&f);
    FrameAstrometry summary;
    summariseExposure(list, summary);
    EXPECT_NEAR(summary.exposureSec, c.total, 1e-9);
    EXPECT_EQ(summary.frameCount, static_cast<int>(c.frames.size()));
    EXPECT_EQ(summary.hasSubExposure, c.sub);
    EXPECT_EQ(summary.subExposureSec, c.subSeconds);
  }
}

}  // namespace
}  // namespace kelvo
