// The frame view box against a host computation of the same reduction (each result
// pixel the mean of its source footprint, optionally sRGB-encoded) on small random
// images, and its kept result: the same key and size run no second pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "ui/views/frameViewBox.h"

namespace kelvo::ui {
namespace {

float encodeSrgb(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// Result pixel (x, y) averages source columns [x sw / rw, ceil((x + 1) sw / rw)) and
// the rows likewise, at most `span` per axis; non-finite samples count as 0.
std::vector<float> reference(const std::vector<float>& source, int sw, int sh, int rw, int rh, bool srgb) {
  const int span = FrameViewBox::span(sw, sh, rw, rh);
  std::vector<float> out(static_cast<size_t>(rw) * rh * 4);
  for (int y = 0; y < rh; ++y) {
    const int y0 = y * sh / rh, y1 = std::min({((y + 1) * sh + rh - 1) / rh, y0 + span, sh});
    for (int x = 0; x < rw; ++x) {
      const int x0 = x * sw / rw, x1 = std::min({((x + 1) * sw + rw - 1) / rw, x0 + span, sw});
      double sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 4; ++c) {
            const float v = source[(static_cast<size_t>(sy) * sw + sx) * 4 + c];
            sum[c] += std::isfinite(v) ? v : 0;
          }
        }
      }
      const double n = static_cast<double>(x1 - x0) * (y1 - y0);
      float* p = &out[(static_cast<size_t>(y) * rw + x) * 4];
      for (int c = 0; c < 4; ++c) p[c] = static_cast<float>(sum[c] / n);
      if (srgb) {
        for (int c = 0; c < 3; ++c) p[c] = encodeSrgb(p[c]);
        p[3] = std::clamp(p[3], 0.0f, 1.0f);
      }
    }
  }
  return out;
}

std::vector<float> randomPixels(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-0.1f, 1.3f);
  std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
  for (float& v : pixels) v = value(rng);
  pixels[5] = std::numeric_limits<float>::quiet_NaN();  // a bad pixel does not spread
  pixels[10] = std::numeric_limits<float>::infinity();
  return pixels;
}

TEST(FrameViewBox, SpanFollowsTheReduction) {
  EXPECT_EQ(FrameViewBox::span(6000, 4000, 1200, 800), 6);
  EXPECT_EQ(FrameViewBox::span(100, 80, 100, 80), 2);
  EXPECT_EQ(FrameViewBox::span(50, 40, 100, 80), 2);  // enlarging: a pixel and its neighbour at most
  EXPECT_EQ(FrameViewBox::span(60000, 10, 10, 10), 128);
}

TEST(FrameViewBox, MatchesTheHostReduction) {
  GpuContext& gpu = test::gpu();
  FrameViewBox box(gpu);
  struct Case {
    int sw, sh, rw, rh;
    bool srgb;
  } cases[] = {{37, 23, 10, 7, false}, {37, 23, 10, 7, true}, {64, 48, 16, 12, true}, {40, 90, 13, 29, false},
               {8, 8, 11, 5, false}, {1001, 517, 333, 101, true}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::vector<float> pixels = randomPixels(c.sw, c.sh, seed++);
    Image source(gpu, c.sw, c.sh, VK_FORMAT_R32G32B32A32_SFLOAT, "frameBox test source");
    source.upload(pixels.data());
    Image* result = box.process(source, c.rw, c.rh, seed, c.srgb);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->width(), c.rw);
    ASSERT_EQ(result->height(), c.rh);
    const std::vector<float> actual = test::readBack(*result);
    const std::vector<float> expected = reference(pixels, c.sw, c.sh, c.rw, c.rh, c.srgb);
    ASSERT_EQ(actual.size(), expected.size());
    int bad = 0;
    for (size_t i = 0; i < actual.size() && bad < 5; ++i) {
      if (!(std::fabs(actual[i] - expected[i]) <= 1e-4f)) {
        ADD_FAILURE() << c.sw << "x" << c.sh << " -> " << c.rw << "x" << c.rh << " value " << i << ": "
                      << actual[i] << ", expected " << expected[i];
        ++bad;
      }
    }
  }
}

TEST(FrameViewBox, SameKeyAndSizeRunsNoSecondPass) {
  GpuContext& gpu = test::gpu();
  FrameViewBox box(gpu);
  const std::vector<float> pixels = randomPixels(32, 32, 7);
  Image source(gpu, 32, 32, VK_FORMAT_R32G32B32A32_SFLOAT, "frameBox test source");
  source.upload(pixels.data());

  Image* first = box.process(source, 8, 8, 1, true);
  EXPECT_EQ(box.passes(), 1u);
  EXPECT_EQ(box.process(source, 8, 8, 1, true), first);
  EXPECT_EQ(box.passes(), 1u);

  // Each part of the key, and the size, asks for a new pass; the size replaces the image.
  EXPECT_EQ(box.process(source, 8, 8, 2, true), first);
  EXPECT_EQ(box.passes(), 2u);
  box.process(source, 8, 8, 2, false);
  EXPECT_EQ(box.passes(), 3u);
  Image other(gpu, 32, 32, VK_FORMAT_R32G32B32A32_SFLOAT, "frameBox test other");
  other.upload(pixels.data());
  box.process(other, 8, 8, 2, false);
  EXPECT_EQ(box.passes(), 4u);
  Image* resized = box.process(other, 9, 8, 2, false);
  EXPECT_EQ(box.passes(), 5u);
  EXPECT_EQ(resized->width(), 9);

  // A failed size leaves no kept result to answer from.
  EXPECT_ANY_THROW(box.process(other, 0, 8, 2, false));
  box.process(other, 9, 8, 2, false);
  EXPECT_EQ(box.passes(), 6u);
}

}  // namespace
}  // namespace kelvo::ui
