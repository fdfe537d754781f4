// The Color Calibration node: settings, pass-through and the WCS it stamps, the
// "colorCalibration" pass against the host arithmetic, the output hash, the Auto
// button's queued state and a late result, and the GPU aperture photometry against
// photutils.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "colorCalibrationRig.h"
#include "nodeTestKit.h"
#include "gpu/image.h"
#include "gpu/imageRef.h"
#include "logCapture.h"
#include "nodes/colorCalibration/starPhotometry.h"
#include "python.h"
#include "requireInput.h"
#include "shownButton.h"
#include "testData.h"
#include "testNodes.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/slider.h"

namespace kelvo {
namespace {

using test::errorOf;

// A deterministic pattern with a different range per channel: red 0.05..0.17, green 0.3..0.38 and
// blue 0.62..0.8. Alpha is 0.5, so a pass that touches alpha is caught.
std::array<float, 4> texture(int x, int y) {
  return {0.05f + 0.01f * static_cast<float>((x * 7 + y * 3) % 13), 0.3f + 0.02f * static_cast<float>(x % 5),
          0.8f - 0.03f * static_cast<float>(y % 7), 0.5f};
}

class NodeColorCalibrationTest : public ::testing::Test {
protected:
  // A small, odd-sized frame, so every pixel can be checked on the host.
  static constexpr int kWidth = 29, kHeight = 17;

  // 0xc0101 is the hash the pass-through check expects back unchanged.
  void setInput(uint64_t hash = 0xc0101) {
    node().input(0).frame = test::imageFrame(test::gpu(), kWidth, kHeight,
                                              test::pixelsOf(kWidth, kHeight, texture), hash);
  }
  NodeColorCalibration& node() { return *rig.node; }

  test::ColorCalibrationRig rig;
};

TEST_F(NodeColorCalibrationTest, SettingsReadClampAndRefuseBadShapes) {
  node().setGain(0, 2.5f);
  node().setGain(2, 0.5f);
  const json::value written = node().writeSettings();
  // Written compact, gain before backgroundMean, with unset gains at 1 and means at 0.
  EXPECT_STREQ(written.to_string(json::serialize_options{.pretty = false}),
               R"({"gain":[2.5,1,0.5],"backgroundMean":[0,0,0]})");

  json::value settings(json::type::object);
  settings("gain") = json::value{5, int64_t{0}, "x"};
  json::value means(json::type::object);  // three members count as three elements
  means("r") = 0.01;
  means("g") = std::numeric_limits<double>::quiet_NaN();
  means("b") = -0.5;
  settings("backgroundMean") = means;
  node().readSettings(settings);
  // Gains are clamped to 0.25..4; an integer 0 and a text both read as 0.25.
  EXPECT_EQ(node().gains(), (std::array<float, 3>{4, 0.25f, 0.25f})) << "5 reads as 4, 0 and a text as 0.25";
  EXPECT_EQ(node().backgroundMeans(), (std::array<float, 3>{0.01f, 0, -0.5f})) << "NaN reads as 0";
  // Beyond the float range reads as the range's end, an infinity as missing.
  settings("gain") = json::value{1e300, -1e300, std::numeric_limits<double>::infinity()};
  settings("backgroundMean") = json::value{1e300, 0.5, -1e300};
  node().readSettings(settings);
  // 1e300 reaches the top of the gain range, while -1e300 and the infinity read as 0.25; the means
  // keep negative values and are limited only by the float range.
  EXPECT_EQ(node().gains(), (std::array<float, 3>{4, 0.25f, 0.25f}));
  constexpr float kFloatMax = std::numeric_limits<float>::max();
  EXPECT_EQ(node().backgroundMeans(), (std::array<float, 3>{kFloatMax, 0.5f, -kFloatMax}));

  json::value two = settings;
  two("gain") = json::value{1, 1};
  json::value noMeans(json::type::object);
  noMeans("gain") = json::value{1, 1, 1};
  // Each bad shape is refused with the same message: a two-element gain, no backgroundMean, a null
  // value and an empty array.
  for (const json::value& bad : {two, noMeans, json::value(), json::value(json::type::array)})
    EXPECT_EQ(errorOf([&] { node().readSettings(bad); }), "color calibration settings are invalid");
}

TEST_F(NodeColorCalibrationTest, IdentityGainsPassThroughAndTheWcsIsStamped) {
  setInput();
  json::value settings(json::type::object);
  settings("gain") = json::value{1, 1, 1};
  settings("backgroundMean") = json::value{0.1, 0.2, 0.3};
  node().readSettings(settings);
  // Counts GPU submissions, which shows the pass-through does no GPU work at all.
  test::SubmitCounter submits(test::gpu());
  node().evaluate();
  EXPECT_EQ(node().output(0).frame.hash, 0xc0101u);
  // Unit gains skip the pass: the output keeps the input's hash and image even with nonzero means
  // set.
  EXPECT_EQ(node().output(0).frame.image.image(), node().input(0).frame.image.image());
  EXPECT_EQ(submits.take(), 0);
  EXPECT_FALSE(node().output(0).frame.astrometry.wcs.ok);

  WCSModel wcs = test::tanWcs(150, 30, 3, 0, false, kWidth, kHeight);
  // A WCS set on the node marks it dirty and is stamped on the output, with its reference value
  // 150 read back.
  node().setWcs(wcs);
  EXPECT_TRUE(node().takeParametersDirty());
  node().evaluate();
  EXPECT_TRUE(node().output(0).frame.astrometry.wcs.ok);
  EXPECT_EQ(node().output(0).frame.astrometry.wcs.crval1, 150);

  node().setGain(1, 2);
  node().evaluate();
  EXPECT_TRUE(node().output(0).frame.astrometry.wcs.ok) << "and on the calibrated frame";
  node().setEnabled(false);
  node().evaluate();
  // Disabling drops both the stamped WCS and the result image.
  EXPECT_FALSE(node().output(0).frame.astrometry.wcs.ok) << "a disabled node passes its input as it is";
  EXPECT_FALSE(node().resultImage());
}

TEST_F(NodeColorCalibrationTest, ThePassMatchesTheHostArithmeticAndTheHashCoversGainsAndBackground) {
  setInput();
  json::value settings(json::type::object);
  settings("gain") = json::value{1.5, 0.75, 3.25};
  settings("backgroundMean") = json::value{0.04, 0.3, -0.2};  // a negative level counts as 0
  node().readSettings(settings);
  node().evaluate();
  const std::vector<float> out = test::outputPixels(node());
  const std::vector<float> in = test::pixelsOf(kWidth, kHeight, texture);
  ASSERT_EQ(out.size(), in.size());
  // The expected result on the host is (in - bg) * gain plus the geometric mean of the levels;
  // with the blue level read as 0, that mean, and so the added grey, is 0.
  const float gain[3] = {1.5f, 0.75f, 3.25f}, bg[3] = {0.04f, 0.3f, 0};
  const float grey = std::cbrt(bg[0] * bg[1] * bg[2]);
  for (size_t p = 0; p < in.size(); p += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[p + c], (in[p + c] - bg[c]) * gain[c] + grey, 1e-6) << p;
    ASSERT_EQ(out[p + 3], in[p + 3]);
  }
  const uint64_t first = node().output(0).frame.hash;
  // resultHash recomputes the output hash from the input hash.
  EXPECT_EQ(first, node().resultHash(0xc0101));

  // Gains unchanged, background changed: other pixels, so another hash.
  settings("backgroundMean") = json::value{0.05, 0.3, -0.2};
  node().readSettings(settings);
  node().evaluate();
  EXPECT_NE(node().output(0).frame.hash, first);
  EXPECT_NE(test::outputPixels(node()), out);
}

TEST_F(NodeColorCalibrationTest, AutoWaitsBehindAnotherOperationAndItsCancelRestoresTheButton) {
  ui::View box;
  // Building the view creates the Auto button and the sliders; the one at index 2 is labelled B.
  node().buildView(box);
  ASSERT_NE(node().button(), nullptr);
  EXPECT_EQ(test::shown(node().button()).idleLabel, "Auto");
  ASSERT_NE(node().slider(2), nullptr);
  EXPECT_EQ(node().slider(2)->label, "B");

  test::CountingNode other({}, {});
  // Another node holds the operation queue first, so Auto can only wait: its button shows as
  // running with the status Waiting.
  ASSERT_TRUE(rig.operations.enqueue(&other, [] {}, [] {}));
  node().startAuto();
  EXPECT_TRUE(test::shown(node().button()).running);
  EXPECT_EQ(test::shown(node().button()).status, "Waiting");
  EXPECT_EQ(node().viewportStatus(), "Waiting");
  EXPECT_TRUE(node().viewportBusy());

  // Cancelling while queued brings the button back to its idle Auto label and clears the busy
  // state.
  node().cancel();
  EXPECT_FALSE(test::shown(node().button()).running);
  EXPECT_EQ(test::shown(node().button()).idleLabel, "Auto");
  EXPECT_FALSE(node().viewportBusy());
  // Releases the other node's turn in the queue.
  rig.operations.finish(&other);
}

TEST_F(NodeColorCalibrationTest, AResultForAnEarlierInputIsNotKept) {
  setInput(0x1111);
  // With a WCS on the input, Auto starts at the catalogue step rather than a plate solve.
  node().input(0).frame.astrometry.wcs = test::tanWcs(150, 30, 3, 0, false, kWidth, kHeight);
  node().startAuto();
  ASSERT_TRUE(node().running());
  EXPECT_EQ(node().progressText(), "Loading catalog");
  // The input changes before the result arrives, so finishAuto must drop the gains, log it and
  // still end the run.
  setInput(0x2222);
  test::LogCapture log;
  node().finishAuto(true, "PCC", {0.5f, 1, 0.7f}, {0.1f, 0.1f, 0.1f});
  EXPECT_EQ(log.count("[color-cal] result not kept"), 1);
  EXPECT_EQ(node().gains(), (std::array<float, 3>{1, 1, 1}));
  EXPECT_FALSE(node().running());
}

TEST(StarPhotometryItem, WordsLandInTheirFields) {
  uint32_t words[20];
  // Words 0..16 hold the floats 100..116, so each field's value shows which word it came from.
  for (uint32_t i = 0; i < 20; ++i) {
    const float v = 100.0f + static_cast<float>(i);
    std::memcpy(&words[i], &v, 4);
  }
  struct Case {
    uint32_t status, valid, saturated;
    uint8_t statusRead;
  };
  // Traced from the expectations: channelPhotometry rows are 4 words wide starting at word 4, so
  // [1][2] is word 10. A status of 17 reads as 4, and valid and saturated are tested for nonzero.
  for (const Case& c : {Case{2, 1, 0, 2}, Case{17, 0, 5, 4}, Case{4, 7, 1, 4}}) {
    words[17] = c.status;
    words[18] = c.valid;
    words[19] = c.saturated;
    Star star;
    readPhotometryItem(words, star);
    EXPECT_EQ(star.apertureFlux[0], 100);
    EXPECT_EQ(star.apertureFlux[2], 102);
    EXPECT_EQ(star.channelPhotometry[0][0], 104);
    EXPECT_EQ(star.channelPhotometry[1][2], 110);
    EXPECT_EQ(star.photometry[0], 112);
    EXPECT_EQ(star.photometry[3], 115);
    EXPECT_EQ(star.photometryExtra, 116);
    EXPECT_EQ(star.photometryStatus, c.statusRead);
    EXPECT_EQ(star.photometryValid, c.valid != 0);
    EXPECT_EQ(star.saturated, c.saturated != 0);
  }
}

TEST_F(NodeColorCalibrationTest, PhotometryAgreesWithPhotutilsAndFlagsClippedStars) {
  // Skipped unless Python with photutils, astropy and numpy is available.
  REQUIRE_INPUT(test::pythonHas({"photutils", "astropy", "numpy"}), "photutils");
  const test::ColorFieldSpec spec;
  const test::ColorField field = test::renderColorField(spec);
  // Isolated stars away from the edges, and every clipped star.
  std::vector<Star> stars;
  std::vector<bool> clipped;
  for (size_t i = 0; i < field.inField.size(); ++i) {
    const vec2 p = field.wcs.skyToPixelDeg(field.inField[i].raDeg, field.inField[i].decDeg);
    // Left out are stars within 20 pixels of an edge and stars with a neighbour within 20 pixels
    // that is not at least 4 magnitudes fainter.
    if (p.x < 20 || p.y < 20 || p.x > spec.width - 20 || p.y > spec.height - 20) continue;
    bool isolated = true;
    for (size_t j = 0; j < field.inField.size(); ++j) {
      const vec2 q = field.wcs.skyToPixelDeg(field.inField[j].raDeg, field.inField[j].decDeg);
      if (j != i && std::hypot(p.x - q.x, p.y - q.y) < 20 && field.inField[j].mag < field.inField[i].mag + 4)
        isolated = false;
    }
    if (!isolated) continue;
    // This follows the renderer's amplitude law: a magnitude 13 star peaks at 0.02 and each
    // magnitude brighter multiplies that by 10^0.4, about 2.5. Fainter stars are dropped.
    const float peak = spec.amplitude13 * std::pow(10.0f, -0.4f * static_cast<float>(field.inField[i].mag - 13));
    if (peak < 0.02f) continue;
    // The brightest value within the aperture: 1 where the rendering clipped the star.
    float brightest = 0;
    for (int y = static_cast<int>(p.y) - 8; y <= static_cast<int>(p.y) + 8; ++y)
      for (int x = static_cast<int>(p.x) - 8; x <= static_cast<int>(p.x) + 8; ++x)
        if (std::hypot(x + 1 - p.x, y + 1 - p.y) <= 6)
          for (int c = 0; c < 3; ++c)
            brightest = std::max(brightest, field.rgba[(static_cast<size_t>(y) * spec.width + x) * 4 + c]);
    if (brightest < 1 && brightest > 0.95f) continue;  // too near the saturation level to tell
    Star star;
    star.x = p.x;
    star.y = p.y;
    stars.push_back(star);
    clipped.push_back(brightest >= 1);
  }
  ASSERT_GE(stars.size(), 5u);
  ASSERT_TRUE(std::count(clipped.begin(), clipped.end(), true) >= 1) << "the field holds a clipped star";

  ImageRef image = test::uploadedImage(test::gpu(), spec.width, spec.height, field.rgba);
  // The node's GPU photometry fills the Star entries that are checked below.
  ASSERT_TRUE(node().measurePhotometry(*image, stars));

  test::TempDir dir;
  const auto raw = dir.path() / "field.raw";
  // Raw float32 RGBA at 4 bytes a value, passed to the script with the width, the height and one
  // x,y argument per star.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(field.rgba.data()), static_cast<std::streamsize>(field.rgba.size() * 4));
  std::vector<std::string> args{raw.string(), std::to_string(spec.width), std::to_string(spec.height)};
  for (const Star& star : stars) args.push_back(std::to_string(star.x) + "," + std::to_string(star.y));
  std::istringstream reference(test::runPython(KELVO_SOURCE_DIR "/tests/nodes/colorCalibration/aperture_photometry.py", args));
  for (size_t i = 0; i < stars.size(); ++i) {
    SCOPED_TRACE(i);
    double expected[3];
    // The script prints three channel fluxes per star, in the order the stars were passed.
    ASSERT_TRUE(reference >> expected[0] >> expected[1] >> expected[2]);
    EXPECT_EQ(stars[i].saturated, clipped[i]);
    EXPECT_TRUE(stars[i].photometryValid);
    EXPECT_EQ(stars[i].photometryStatus, 0);
    // Fluxes must agree within 2%, and the saturation flag must match what the rendering clipped.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(stars[i].apertureFlux[c], expected[c], 0.02 * std::fabs(expected[c]));
  }
}

}  // namespace
}  // namespace kelvo
