// The HDR compose node: a synthetic pair of exposures (base chosen, scale, residual,
// saturated cores filled from the donor), the pass's donor lookup through a half turn
// in FITS pixels, reuse of the solution on a clip change, a blank donor's failure
// kept until something changes, one input, and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "common/contentHash.h"
#include "nodeTestKit.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "nodes/hdr/nodeHdrCompose.h"

namespace kelvo {
namespace {

using test::readBack;

constexpr int kWidth = 320, kHeight = 240;

// Stars at random positions with varied brightness; the first `saturated` are bright
// enough to saturate the long exposure.
std::vector<test::TrueStar> field(int count = 70, int saturated = 4) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> x(12, kWidth - 12), y(12, kHeight - 12), amplitude(0.04, 0.45);
  std::vector<test::TrueStar> stars;
  for (int i = 0; i < count; ++i) {
    test::TrueStar s;
    s.x = x(random);
    s.y = y(random);
    s.amplitude = i < saturated ? 2.0 : amplitude(random);
    s.sigma = s.sigmaMinor = 1.6;
    stars.push_back(s);
  }
  return stars;
}

// The long exposure: stars as they are over a background of 0.05, clipped at 1.
std::vector<float> longExposure(const std::vector<test::TrueStar>& stars) {
  std::vector<float> rgba = test::renderField(kWidth, kHeight, stars, 0.05f, 0.002f, 1);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::min(rgba[i], 1.0f);
  return rgba;
}

// The short exposure: the same stars shifted by (3.5, -2.25) pixels at a quarter of
// the flux, over a fainter background.
std::vector<float> shortExposure(std::vector<test::TrueStar> stars) {
  for (test::TrueStar& s : stars) {
    s.x += 3.5;
    s.y -= 2.25;
    s.amplitude *= 0.25;
  }
  return test::renderField(kWidth, kHeight, stars, 0.0125f, 0.001f, 2);
}

class NodeHdrComposeTest : public ::testing::Test {
protected:
  GpuContext& gpu_ = test::gpu();
  const std::vector<test::TrueStar> stars_ = field();
  const ImageRef long_ = test::uploadedImage(gpu_, kWidth, kHeight, longExposure(stars_));
  const ImageRef short_ = test::uploadedImage(gpu_, kWidth, kHeight, shortExposure(stars_));
};

TEST_F(NodeHdrComposeTest, SyntheticPairComposes) {
  NodeHdrCompose node(gpu_);
  test::feed(node, 0, test::imageFrame(long_, 101));
  test::feed(node, 1, test::imageFrame(short_, 202));
  node.evaluate();
  ASSERT_EQ(node.status(), "");
  EXPECT_EQ(node.baseInput(), 0);
  const NodeHdrCompose::Donor& donor = node.donor(0);
  EXPECT_EQ(donor.input, 1);
  EXPECT_NEAR(donor.scale, 4, 0.08);
  EXPECT_LT(donor.rms, 0.3);
  // The donor sits 3.5 right of and 2.25 above the base: base (1, 1) is donor (4.5, -1.25).
  const vec2 corner = donor.transform.map({1, 1});
  EXPECT_NEAR(corner.x, 4.5, 0.1);
  EXPECT_NEAR(corner.y, -1.25, 0.1);
  EXPECT_EQ(node.baseText(), "1");
  EXPECT_EQ(node.scaleText().substr(0, 2), "2 ");

  const Frame& image = node.output(0).frame;
  const Frame& mask = node.output(1).frame;
  ASSERT_TRUE(image.image && mask.image);
  EXPECT_EQ(image.provenance, FrameProvenance::composite);
  EXPECT_EQ(mask.hash, hashMix(image.hash, 1));
  EXPECT_EQ(node.output(1).domains, ImageDomain::either);

  // The saturated cores come back from the donor near their true height; the sky
  // away from stars is the base's.
  const std::vector<float> result = readBack(*image.image);
  const std::vector<float> masked = readBack(*mask.image);
  for (int i = 0; i < 4; ++i) {
    const int x = static_cast<int>(std::lround(stars_[i].x)) - 1, y = static_cast<int>(std::lround(stars_[i].y)) - 1;
    const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
    const double truth = 0.05 + test::starLight(stars_[i], x, y);
    EXPECT_NEAR(result[at + 1], truth, 0.1 * truth) << i;
    EXPECT_FLOAT_EQ(masked[at], 1) << i;
  }
  EXPECT_FLOAT_EQ(masked[(5 * kWidth + 5) * 4], 0);
}

// Saturated cores between the donor's pixels come back at their full height: the
// donor is read with a kernel that keeps peaks, not flattened by bilinear reading.
TEST(NodeHdrCompose, RecoveredCoresKeepTheirHeight) {
  GpuContext& gpu = test::gpu();
  const std::vector<test::TrueStar> stars = field(110, 30);
  const ImageRef longImage = test::uploadedImage(gpu, kWidth, kHeight, longExposure(stars));
  const ImageRef shortImage = test::uploadedImage(gpu, kWidth, kHeight, shortExposure(stars));
  NodeHdrCompose node(gpu);
  test::feed(node, 0, test::imageFrame(longImage, 101));
  test::feed(node, 1, test::imageFrame(shortImage, 202));
  node.evaluate();
  ASSERT_EQ(node.status(), "");
  EXPECT_NEAR(node.donor(0).scale, 4, 0.08);
  const std::vector<float> result = readBack(*node.output(0).frame.image);
  std::vector<double> ratios;
  for (int i = 0; i < 30; ++i) {
    const int x = static_cast<int>(std::lround(stars[i].x)) - 1, y = static_cast<int>(std::lround(stars[i].y)) - 1;
    const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
    double truth = 0.05;
    for (const test::TrueStar& s : stars) truth += test::starLight(s, x, y);
    ratios.push_back(result[at + 1] / truth);
  }
  std::nth_element(ratios.begin(), ratios.begin() + 15, ratios.end());
  EXPECT_NEAR(ratios[15], 1.0, 0.02);
}

TEST_F(NodeHdrComposeTest, ClipChangeReusesTheSolution) {
  NodeHdrCompose node(gpu_);
  test::feed(node, 0, test::imageFrame(short_, 202));
  test::feed(node, 1, test::imageFrame(long_, 101));
  node.evaluate();
  ASSERT_EQ(node.status(), "");
  EXPECT_EQ(node.baseInput(), 1);  // the brighter background, whatever its input
  const NodeHdrCompose::Counters before = node.counters();
  EXPECT_EQ(before.detections, 2);
  EXPECT_EQ(before.matchings, 1);
  const uint64_t firstHash = node.output(0).frame.hash;

  node.setClip(0.6f);
  EXPECT_TRUE(node.parametersDirty);
  node.evaluate();
  EXPECT_EQ(node.counters().detections, 2);
  EXPECT_EQ(node.counters().matchings, 1);
  EXPECT_EQ(node.counters().passes, before.passes + 1);
  EXPECT_NE(node.output(0).frame.hash, firstHash);
  EXPECT_EQ(node.output(0).frame.hash, node.contentHash());

  // Unchanged: nothing runs.
  node.evaluate();
  EXPECT_EQ(node.counters().passes, before.passes + 1);
}

TEST_F(NodeHdrComposeTest, BlankDonorFailsUntilSomethingChanges) {
  const ImageRef blank = test::uploadedImage(gpu_, kWidth, kHeight, std::vector<float>(kWidth * kHeight * 4, 0.02f));
  NodeHdrCompose node(gpu_);
  test::feed(node, 0, test::imageFrame(long_, 101));
  test::feed(node, 1, test::imageFrame(blank, 303));
  node.evaluate();
  EXPECT_EQ(node.status(), "HDR input 2: not enough stars");
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(node.output(0).frame.hash, 0u);
  EXPECT_FALSE(node.output(1).frame.image);
  EXPECT_EQ(node.baseText(), "\u2014");
  const int detections = node.counters().detections;

  node.evaluate();
  EXPECT_EQ(node.counters().detections, detections);

  // A feather change retries; the base's measurement is kept, the donor tried again.
  node.setFeather(0.1f);
  node.evaluate();
  EXPECT_EQ(node.counters().detections, detections + 1);
  EXPECT_EQ(node.status(), "HDR input 2: not enough stars");

  // A real donor in its place succeeds.
  test::feed(node, 1, test::imageFrame(short_, 202));
  node.evaluate();
  EXPECT_EQ(node.status(), "");
  EXPECT_TRUE(node.output(0).frame.image);
}

TEST_F(NodeHdrComposeTest, OneInputNeedsNoStars) {
  const ImageRef blank = test::uploadedImage(gpu_, 64, 48, std::vector<float>(64 * 48 * 4, 0.5f));
  NodeHdrCompose node(gpu_);
  test::feed(node, 2, test::imageFrame(blank, 404));
  node.evaluate();
  EXPECT_EQ(node.status(), "");
  EXPECT_EQ(node.counters().detections, 0);
  EXPECT_EQ(node.baseInput(), 2);
  EXPECT_EQ(node.baseText(), "3");
  EXPECT_EQ(node.scaleText(), "\u2014");
  EXPECT_EQ(node.donor(0).input, -1);
  const std::vector<float> result = readBack(*node.output(0).frame.image);
  EXPECT_FLOAT_EQ(result[0], 0.5f);
  EXPECT_EQ(node.output(1).frame.hash, hashMix(node.output(0).frame.hash, 1));

  // Disconnected: empty outputs, no status.
  test::feed(node, 2, Frame{});
  node.evaluate();
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(node.baseText(), "\u2014");
}

// The pass reads the donor at T (p + 1) - 1: with a half turn and a shift in FITS
// pixels, every fully clipped base pixel takes exactly the donor pixel the transform
// names, scaled and biased; pixels whose donor position falls outside keep the base.
TEST(NodeHdrCompose, PassLooksDonorsUpInFitsPixels) {
  GpuContext& gpu = test::gpu();
  const int w = 24, h = 16;
  std::vector<float> coded(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = coded.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = p[1] = p[2] = static_cast<float>(x + 100 * y) / 10000;
      p[3] = 1;
    }
  }
  const ImageRef donorImage = test::uploadedImage(gpu, w, h, coded);
  const ImageRef saturated = test::uploadedImage(gpu, w, h, std::vector<float>(static_cast<size_t>(w) * h * 4, 1.0f));

  NodeHdrCompose::Donor donor;
  donor.image = donorImage;
  donor.input = 1;
  donor.width = w;
  donor.height = h;
  donor.scale = 2;
  donor.bias[0] = donor.bias[1] = donor.bias[2] = 0.1f;
  // FITS (x, y) -> (w + 1 - x + 2, h + 1 - y - 1): a half turn, then 2 right and 1 up.
  donor.transform.m[0] = -1, donor.transform.m[4] = -1;
  donor.transform.m[6] = static_cast<float>(w + 3), donor.transform.m[7] = static_cast<float>(h);

  NodeHdrCompose node(gpu);
  node.compose(test::imageFrame(saturated, 1), &donor, 1);
  const std::vector<float> result = readBack(*node.resultImage());
  const std::vector<float> mask = readBack(*node.maskImage());
  int taken = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sx = w + 3 - (x + 1) - 1, sy = h - (y + 1) - 1;
      const size_t at = (static_cast<size_t>(y) * w + x) * 4;
      if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
        ASSERT_NEAR(result[at], 2 * coded[(static_cast<size_t>(sy) * w + sx) * 4] + 0.1f, 1e-6) << x << "," << y;
        ASSERT_EQ(mask[at], 1);
        ++taken;
      } else {
        ASSERT_EQ(result[at], 1) << x << "," << y;
        ASSERT_EQ(mask[at], 0);
      }
    }
  }
  EXPECT_EQ(taken, (w - 2) * (h - 1));
}

TEST(NodeHdrCompose, SettingsAreClampedAndRounded) {
  GpuContext& gpu = test::gpu();
  const struct {
    const char* json;
    float clip, feather;
  } cases[] = {
      {R"({"clip": 2, "feather": -1})", 1, 0},
      {R"({"clip": 0.12345, "feather": 0.0806})", 0.123f, 0.081f},
  };
  for (const auto& c : cases) {
    NodeHdrCompose node(gpu);
    json::value settings;
    ASSERT_TRUE(settings.from_string(c.json));
    node.readSettings(settings);
    EXPECT_FLOAT_EQ(node.clip(), c.clip) << c.json;
    EXPECT_FLOAT_EQ(node.feather(), c.feather) << c.json;
  }
  NodeHdrCompose node(gpu);
  json::value settings;
  settings("clip") = 0.5;
  settings("feather") = 0.2;
  node.readSettings(settings);
  EXPECT_EQ(node.writeSettings()("feather").as_double(), static_cast<double>(0.2f));
  node.setClip(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(node.clip(), 0.5f);
  EXPECT_THROW(node.readSettings(json::value()), std::runtime_error);
}

}  // namespace
}  // namespace kelvo
