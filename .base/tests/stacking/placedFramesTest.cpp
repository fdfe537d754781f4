#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/error.h"
#include "stacking/placedFrames.h"

namespace kelvo {
namespace {

constexpr uint64_t kPixels = 1000;

// Three floats per pixel; mono frames carry the same bits in all three.
std::vector<float> placedValues(bool mono, float seed) {
  std::vector<float> values(kPixels * 3);
  for (uint64_t i = 0; i < kPixels; ++i) {
    for (int c = 0; c < 3; ++c) values[i * 3 + c] = seed + 0.001f * float(i) + (mono ? 0.0f : 0.1f * c);
  }
  values[17 * 3] = values[17 * 3 + 1] = values[17 * 3 + 2] = std::numeric_limits<float>::quiet_NaN();
  values[18 * 3] = values[18 * 3 + 1] = values[18 * 3 + 2] = -0.0f;
  return values;
}

bool sameBits(const float* a, const float* b, uint64_t count) { return std::memcmp(a, b, count * sizeof(float)) == 0; }

// Frames come back bit for bit, mono ones as one channel, from memory while they fit
// the budget and from the scratch file after.
TEST(PlacedFramesTest, FramesComeBackExactly) {
  const uint64_t monoBytes = kPixels * sizeof(float);
  PlacedFrames placed(monoBytes * 4);  // one colour frame and one mono frame fit
  placed.begin(4, kPixels);
  const std::vector<std::vector<float>> frames = {placedValues(false, 1), placedValues(true, 2),
                                                  placedValues(false, 3), placedValues(true, 4)};
  for (int k = 0; k < 4; ++k) {
    std::vector<float> values = frames[size_t(k)];
    placed.keep(k, values.data());
    EXPECT_TRUE(placed.kept(k));
  }
  EXPECT_EQ(placed.memoryBytes(), 4 * monoBytes);
  EXPECT_EQ(placed.fileBytes(), 4 * monoBytes);
  for (int k : {3, 0, 2, 1}) {
    std::vector<float> into(kPixels * 3, 7.0f);
    const int channels = placed.fetch(k, into.data());
    const std::vector<float>& frame = frames[size_t(k)];
    if (k % 2) {
      ASSERT_EQ(channels, 1);
      for (uint64_t i = 0; i < kPixels; ++i) ASSERT_TRUE(sameBits(&into[i], &frame[i * 3], 1)) << i;
    } else {
      ASSERT_EQ(channels, 3);
      EXPECT_TRUE(sameBits(into.data(), frame.data(), kPixels * 3));
    }
  }
  placed.release();
  EXPECT_FALSE(placed.kept(0));
  EXPECT_THROW(placed.fetch(0, nullptr), error_t);
}

// A colour frame that differs from mono in one bit of one pixel stays colour.
TEST(PlacedFramesTest, OneDifferentBitKeepsColour) {
  std::vector<float> values = placedValues(true, 1);
  values[500 * 3 + 2] = std::nextafter(values[500 * 3 + 2], 2.0f);
  const std::vector<float> original = values;
  PlacedFrames placed(0);
  placed.begin(1, kPixels);
  placed.keep(0, values.data());
  std::vector<float> into(kPixels * 3);
  EXPECT_EQ(placed.fetch(0, into.data()), 3);
  EXPECT_TRUE(sameBits(into.data(), original.data(), kPixels * 3));
  EXPECT_THROW(placed.keep(1, values.data()), error_t);
}

}  // namespace
}  // namespace kelvo
