// The frame register's matching on rendered frames: the detector's stars of a frame
// shifted and turned by 0.7 degrees, matched against the reference frame's, give the
// rendering's transform and astroalign's at the frame corners.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "astrometry/starDetector.h"
#include "python.h"
#include "requireInput.h"
#include "stacking/dsoRegister.h"
#include "stackingTestFrames.h"
#include "testData.h"

namespace kelvo {
namespace {

constexpr int kW = 480, kH = 360;

// Both calls seed the generator with 7 and draw the same 90 positions and amplitudes, so the
// second frame's stars are exactly the reference's moved by `place`, and each one has a true
// counterpart.
std::vector<test::TrueStar> field(const mat3& place) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> x(20, kW - 20), y(20, kH - 20), amplitude(0.05, 0.8);
  std::vector<test::TrueStar> stars;
  for (int i = 0; i < 90; ++i) {
    test::TrueStar s;
    const vec2 p = place.map({float(x(random)), float(y(random))});
    s.x = p.x;
    s.y = p.y;
    s.amplitude = amplitude(random);
    s.sigma = s.sigmaMinor = 1.4;
    stars.push_back(s);
  }
  return stars;
}

// Writes one "x y flux" line per detected star, the form the astroalign script reads.
void writeStars(const std::filesystem::path& path, const std::vector<Star>& stars) {
  std::ofstream out(path);
  for (const Star& s : stars) out << s.x << ' ' << s.y << ' ' << s.flux << '\n';
}

// Measures two transforms against each other as the largest distance, in pixels, between the
// images they give of the four frame corners; the corners sit at the 0.5 pixel-centre offset.
float cornerError(const mat3& a, const mat3& b) {
  float worst = 0;
  for (vec2 c : {vec2{0.5f, 0.5f}, vec2{kW + 0.5f, 0.5f}, vec2{0.5f, kH + 0.5f}, vec2{kW + 0.5f, kH + 0.5f}}) {
    const vec2 p = a.map(c), q = b.map(c);
    worst = std::max(worst, std::hypot(p.x - q.x, p.y - q.y));
  }
  return worst;
}

TEST(RegisterMatchTest, ShiftAndRotationOfRenderedFrames) {
  // Reference pixel -> frame pixel: 0.7 degrees about the centre, then a shift.
  const mat3 toFrame = test::turnAbout(0.7, kW / 2.0 + 0.5, kH / 2.0 + 0.5, 12.3, -7.6);
  // The registration maps frame pixels onto the reference, so the expected transform is the
  // inverse of the rendering's.
  const mat3 truth = inverseOrIdentity(toFrame);  // frame pixel -> reference pixel

  StarDetector detector(test::gpu());
  DsoRegister reg;
  reg.reset(2);
  std::vector<Star> lists[2];
  for (int i = 0; i < 2; ++i) {
    const std::vector<float> pixels =
        test::renderField(kW, kH, field(i == 0 ? mat3::identity() : toFrame), 0.1f, 0.003f, 11 + i);
    ImageRef image = test::uploadFrame(kW, kH, pixels);
    StarDetection found = detector.extract(*image);
    ASSERT_TRUE(found.ok);
    lists[i] = found.stars;
    reg.setDetection(i, found.stars, int(found.candidates), found.sigma, found.fwhm, {0.1f, 0.1f, 0.1f}, 0.003f, false, false,
                     0, 0);
  }
  // With all thresholds at zero, no frame is rejected on quality before matching.
  reg.setQualityThresholds({0, 0, 0, 0});
  reg.setReferenceIndex(0);
  const DSORegMatch match = reg.computeRegistrationMatch(1);
  ASSERT_TRUE(match.ok) << match.error;
  EXPECT_GE(match.matches, 40);
  EXPECT_LT(cornerError(match.transform, truth), 0.1f);
  // Commits the match so the record's state can be checked; frame 1 has the same amplitudes as the
  // reference, so its photometric scale should come out near 1.
  reg.commitRegistrationMatch(1, match);
  EXPECT_TRUE(reg.record(1)->state.regOk);
  EXPECT_NEAR(reg.record(1)->state.photoScale, 1.0f, 0.05f);

  // Everything above is still checked when astroalign is absent.
  REQUIRE_INPUT(test::pythonHas({"astroalign", "numpy"}), "astroalign missing");
  test::TempDir dir;
  writeStars(dir.path() / "frame.txt", lists[1]);
  writeStars(dir.path() / "reference.txt", lists[0]);
  std::istringstream printed(test::runPython(KELVO_SOURCE_DIR "/tests/stacking/astroalign_transform.py",
                                             {(dir.path() / "frame.txt").string(),
                                              (dir.path() / "reference.txt").string()}));
  mat3 astroalign;
  // Fills every element of `m` in storage order from the script's output; a short or unreadable
  // output sets `fail()`.
  for (float& v : astroalign.m) printed >> v;
  ASSERT_FALSE(printed.fail());
  EXPECT_LT(cornerError(match.transform, astroalign), 0.1f);
}

}  // namespace
}  // namespace kelvo
