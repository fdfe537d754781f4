// The scale a dark is subtracted in: its own where its numbers are certain of it;
// otherwise the one the lights' sky shows in the units the dark is applied in: above
// that sky or much noisier, camera units under 0-1 lights; far quieter than any dark
// of camera units, 0-1 under camera lights; else the lights'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errorOf.h"
#include "fileIO/valueScale.h"
#include "stacking/frameCalibration.h"

namespace kelvo {
namespace {

using Sky = FrameCalibration::LightSky;

ScaleEvidence dark(ValueScale scale, ScaleGround ground, float level, float noise) {
  return ScaleEvidence{scale, ground, 0, level, noise, ValueStorage::FitsFloat};
}

std::string outcome(const Sky& sky, const ScaleEvidence& evidence) {
  return test::errorOf([&] { FrameCalibration::validateScale("dark", 1, sky, evidence.scale, evidence); });
}

const std::string takesUnit = "dark frame 2 has values in 0-1, expected values in camera units";
const std::string takesCamera = "dark frame 2 has values in camera units, expected values in 0-1";
const std::string none = "(no error)";

// Lights in camera units over a pedestal (sky 2500 +- 30), bias-subtracted (30 +- 3),
// background-subtracted (0.3 +- 0.3), and 16-bit lights over a pedestal of 2000.
const Sky camera{ValueScale::Camera, 2500, 30}, biasFree{ValueScale::Camera, 30, 3};
const Sky backgroundFree{ValueScale::Camera, 0.3f, 0.3f}, sixteenBit{ValueScale::Unit, 0.0305f, 0.00046f};

TEST(FrameCalibrationScaleTest, DarksAreWeighedInTheUnitsTheyAreAppliedIn) {
  const ValueScale U = ValueScale::Unit, C = ValueScale::Camera;
  const Sky unmeasured{ValueScale::Camera, 0, 0};
  struct Case {
    const char* name;
    Sky sky;
    ScaleEvidence evidence;
    std::string outcome;
  };
  const Case cases[] = {
      // A camera-unit master with its bias removed, quiet as a 0-1 frame: subtracted as
      // 0.5 units where it fits under the sky, never as 32 768 units of 16-bit lights.
      {"0.5 +- 0.005 under bias-subtracted camera lights", biasFree, dark(U, ScaleGround::Bound, 0.5f, 0.005f), none},
      {"0.5 +- 0.005 under 16-bit lights", sixteenBit, dark(U, ScaleGround::Bound, 0.5f, 0.005f), takesCamera},
      {"0.5 +- 0.03 under 16-bit lights", sixteenBit, dark(U, ScaleGround::Bound, 0.5f, 0.03f), takesCamera},
      {"an amp-glow master near the boundary, 0-1 by its glow", camera, dark(U, ScaleGround::Structure, 0.3f, 0.05f),
       none},
      // Numbers certain of their scale keep it, however well the other would fit.
      {"a constant 0-1 dark under camera lights", camera, dark(U, ScaleGround::Noise, 2000.3f / 65535, 0), takesUnit},
      {"0-1 darks of a camera, by their noise", camera, dark(U, ScaleGround::Noise, 0.03f, 1.5e-4f), takesUnit},
      {"counts under 0-1 lights", sixteenBit, dark(C, ScaleGround::Counts, 0.03f, 0.0004f), takesCamera},
      {"0-1 by the grid under bias-subtracted lights", biasFree, dark(U, ScaleGround::Grid, 0.5f, 0.005f), takesUnit},
      // Told by their largest value only, 0-1 darks of a camera are far quieter than it.
      {"0-1 darks by their largest value", camera, dark(U, ScaleGround::Bound, 0.03f, 1.5e-4f), takesUnit},
      // Above a sky in camera units a dark is of no scale of the lights': its own.
      {"above a background-subtracted sky, 0-1 by its structure", backgroundFree,
       dark(U, ScaleGround::Structure, 1.9f, 0.05f), takesUnit},
      {"above it, camera units by its largest value", backgroundFree, dark(C, ScaleGround::Bound, 1.9f, 0.05f), none},
      // Without the sky's noise only the dark itself tells.
      {"no sky, a dark without structure", unmeasured, dark(U, ScaleGround::Bound, 0.5f, 0.03f), none},
      {"no sky, 0-1 structure", unmeasured, dark(U, ScaleGround::Structure, 0.5f, 0.03f), takesUnit},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.sky, c.evidence), c.outcome) << c.name;
}

// Each rule on both sides of where it turns: a dark's level 5 sky sigmas above 0-1
// lights' sky, its noise 4 times theirs, and under camera lights a noise of a
// 20 000th of theirs.
TEST(FrameCalibrationScaleTest, EachRuleOnBothSides) {
  for (const float f : {0.5f, 0.9f, 1.1f, 2.0f}) {
    const bool beyond = f > 1;
    const float sigma = sixteenBit.noise;
    EXPECT_EQ(outcome(sixteenBit, dark(ValueScale::Unit, ScaleGround::Bound, sixteenBit.level + 5 * sigma * f, sigma)),
              beyond ? takesCamera : none)
        << "level " << f;
    EXPECT_EQ(outcome(sixteenBit, dark(ValueScale::Unit, ScaleGround::Bound, 0.01f, 4 * sigma * f)),
              beyond ? takesCamera : none)
        << "noise " << f;
    EXPECT_EQ(outcome(camera, dark(ValueScale::Unit, ScaleGround::Bound, 0.03f, camera.noise / 20000 / f)),
              beyond ? takesUnit : none)
        << "quiet " << f;
  }
}

}  // namespace
}  // namespace kelvo
