// The scale a dark is subtracted in: its own where its numbers are certain of it;
// otherwise the one in which it is neither brighter than the lights' sky nor much
// noisier, when only one scale lets it be; failing that, a dark without structure
// whose values lie within the unit bounds is taken in the lights' scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errorOf.h"
#include "fileIO/valueScale.h"
#include "stacking/frameCalibration.h"

namespace kelvo {
namespace {

TEST(FrameCalibrationScaleTest, DarksOfAnOpenScaleAreWeighedAgainstTheLightsSky) {
  using Sky = FrameCalibration::LightSky;
  const Sky camera{ValueScale::Camera, 2500, 30}, unit{ValueScale::Unit, 0.03f, 0.0005f};
  const Sky unmeasured{ValueScale::Camera, 0, 0};
  const auto dark = [](ValueScale scale, ScaleGround ground, float level, float noise) {
    return ScaleEvidence{scale, ground, 0, level, noise, ValueStorage::FitsFloat};
  };
  const ValueScale U = ValueScale::Unit, C = ValueScale::Camera;
  const std::string takesUnit = "dark frame 2 has values in 0-1, expected values in camera units";
  const std::string takesCamera = "dark frame 2 has values in camera units, expected values in 0-1";
  const std::string none = "(no error)";
  struct Case {
    const char* name;
    Sky sky;
    ScaleEvidence evidence;
    std::string outcome;
  };
  const Case cases[] = {
      {"an amp-glow master near the boundary, 0-1 by its glow", camera, dark(U, ScaleGround::Structure, 0.3f, 0.05f), none},
      {"a master without its bias under 0-1 lights", unit, dark(U, ScaleGround::Bound, 0.5f, 0.03f), takesCamera},
      // A dark's level beside the lights' sky of 0.03 +- 0.0005, and its noise beside
      // the sky's 30 units: where either scale fits, a dark without structure takes
      // the lights' and one of structure keeps its own.
      {"as bright as the sky", unit, dark(U, ScaleGround::Bound, 0.0320f, 0.0004f), none},
      {"brighter than the sky", unit, dark(U, ScaleGround::Bound, 0.0330f, 0.0004f), takesCamera},
      {"a tenth of a count of noise in 0-1", camera, dark(U, ScaleGround::Structure, 0.01f, 0.0018f), takesUnit},
      {"three counts of it", camera, dark(U, ScaleGround::Structure, 0.01f, 0.0030f), none},
      // Numbers certain of their scale keep it, however well either scale fits.
      {"0-1 darks of a camera, by their noise", camera, dark(U, ScaleGround::Noise, 0.03f, 1.5e-4f), takesUnit},
      {"the same told by their largest value only", camera, dark(U, ScaleGround::Bound, 0.03f, 1.5e-4f), none},
      {"counts", unit, dark(C, ScaleGround::Counts, 0.03f, 0.0004f), takesCamera},
      // Without the sky's noise only the dark itself tells.
      {"no sky, a dark without structure", unmeasured, dark(U, ScaleGround::Bound, 0.5f, 0.03f), none},
      {"no sky, 0-1 structure", unmeasured, dark(U, ScaleGround::Structure, 0.5f, 0.03f), takesUnit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::errorOf([&] { FrameCalibration::validateScale("dark", 1, c.sky, c.evidence.scale, c.evidence); }),
              c.outcome)
        << c.name;
  }
}

}  // namespace
}  // namespace kelvo
