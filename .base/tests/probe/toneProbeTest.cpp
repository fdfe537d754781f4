// kelvo-probe tone and rgbhist: a FITS frame through each tone and color node, and
// its RGB histogram, as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "requireInput.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kThumbnail =
    "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/thumbnail-image.fit";

// Runs the tone node of the probe on one real 256 x 256 frame. Tests that need the frame go no
// further when it is absent.
class ToneProbeTest : public ::testing::Test {
protected:
  void SetUp() override {
    file = test::testDataFile(kThumbnail).string();
    REQUIRE_INPUT(fs::exists(file), "test data missing");
  }

  json::value run(const std::string& node, const std::string& settings) {
    const test::ProbeOutput out = test::runProbe("tone " + node + " '" + settings + "' '" + file + "' 2>&1");
    EXPECT_EQ(out.code, 0) << out.text;
    return test::parseProbeJson(out.text);
  }

  double mean(const json::value& result, size_t channel) {
    // "channels" lists one object per channel, with at least mean and max.
    return result("channels")[channel]("mean").as_double();
  }

  std::string file;
};

TEST_F(ToneProbeTest, EachNodeOnAFrame) {
  // Zero saturation makes the frame grey, so the red and blue means are equal.
  const json::value grey = run("adjustments", R"({"saturation":0})");
  EXPECT_FALSE(grey("passedThrough").as_bool());
  EXPECT_EQ(grey("domain").as_int(), 1);
  EXPECT_DOUBLE_EQ(mean(grey, 0), mean(grey, 2));

  // Curves that are all the identity, or disabled, let the frame pass through untouched. This
  // result is the reference for the sharpen check.
  const json::value identity = run("curves", R"({"master":{"enabled":true,"points":[[0,0],[1,1]]},)"
                                             R"("red":{"enabled":false,"points":[]},)"
                                             R"("green":{"enabled":true,"points":[[0,0],[1,1]]},)"
                                             R"("blue":{"enabled":true,"points":[[0,0],[1,1]]}})");
  EXPECT_TRUE(identity("passedThrough").as_bool());
  EXPECT_EQ(identity("domain").as_int(), 2);

  // In difference mode the blend leaves every channel's maximum at zero.
  const json::value difference = run("blend", R"({"mode":"difference"})");
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(difference("channels")[c]("max").as_double(), 0.0);

  // Sharpening raises the red peak above the untouched frame's but keeps its mean within 1e-3.
  const json::value sharpened = run("sharpen", R"({"weights":[1,1,1],"onMask":7})");
  EXPECT_GT(sharpened("channels")[0]("max").as_double(), identity("channels")[0]("max").as_double());
  EXPECT_NEAR(mean(sharpened, 0), mean(identity, 0), 1e-3);
}

TEST_F(ToneProbeTest, RgbHistogramCountsEveryPixel) {
  const test::ProbeOutput out = test::runProbe("rgbhist '" + file + "' encode 2>&1");
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value counts = test::parseProbeJson(out.text);
  for (const char* channel : {"red", "green", "blue"}) {
    // Each channel has 256 bins, and their counts add up to the 256 x 256 = 65536 pixels.
    ASSERT_EQ(counts(channel).array().size(), 256u);
    int64_t total = 0;
    for (const json::value& bin : counts(channel).array()) total += bin.as_int64();
    EXPECT_EQ(total, 256 * 256) << channel;
  }
}

TEST_F(ToneProbeTest, BadArgumentsFail) {
  // Empty sharpen settings are refused with code 1 and name the three weights.
  const test::ProbeOutput settings = test::runProbe("tone sharpen '{}' '" + file + "' 2>&1");
  EXPECT_EQ(settings.code, 1);
  EXPECT_NE(settings.text.find("sharpen settings must contain three weights"), std::string::npos) << settings.text;
  // Stretch is refused as a tone node, and malformed JSON such as '{' also gives code 1.
  EXPECT_EQ(test::runProbe("tone stretch '{}' '" + file + "' 2>/dev/null").code, 1);
  EXPECT_EQ(test::runProbe("tone adjustments '{' '" + file + "' 2>/dev/null").code, 1);
  // Without the file argument the probe exits with the usage code 2.
  EXPECT_EQ(test::runProbe("tone adjustments '{}' 2>/dev/null").code, 2);
}

}  // namespace
}  // namespace kelvo
