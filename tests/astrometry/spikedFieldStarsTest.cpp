// Star detection on crowded fields whose brightest stars carry the four diffraction
// spikes of a reflector's spider, against the truth the field was rendered from: the
// spikes' light is not kept as stars, the stars off the spikes are, and the frame's
// FWHM is that of its stars, however many of the stars kept are saturated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nearestStar.h"
#include "syntheticStars.h"

namespace kelvo {
namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kSigma = 1.5;
constexpr float kSky = 0.1f, kNoise = 0.002f;
// The spikes of a saturated star: along each arm its peak times kSpikeGain, falling
// with the square of the distance in star sigmas, as the diffraction of a straight
// vane does; across the arm as wide as the star. Fainter stars' spikes are lost in the
// noise and left out.
constexpr double kSpikeGain = 0.6;

struct Field {
  const char* name;
  int stars;
  bool spikes;
  double angleDeg;  // of the first arm, from +x towards +y
};

struct Rendered {
  std::vector<test::TrueStar> stars;
  std::vector<float> spikeLight;  // per pixel, beyond the cores of the spikes' stars
  std::vector<float> rgba;
};

// Three times as many stars in each fainter magnitude, from 100 times the full well
// down to 10 noise sigmas, and four stars 3000 times over it whose spikes cross the
// frame.
std::vector<test::TrueStar> crowd(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(0.5, kWidth + 0.5), down(0.5, kHeight + 0.5), uniform(0, 1);
  const double top = 100, faint = 0.02, perMagnitude = 0.4;
  const double span = 2.5 * std::log10(top / faint);
  std::vector<test::TrueStar> stars(count);
  for (size_t k = 0; k < stars.size(); ++k) {
    test::TrueStar& s = stars[k];
    s.x = across(random);
    s.y = down(random);
    const double magnitude =
        std::log10(1 + uniform(random) * (std::pow(10.0, perMagnitude * span) - 1)) / perMagnitude;
    s.amplitude = k < 4 ? 3000 : top * std::pow(10.0, -0.4 * magnitude);
    s.sigma = s.sigmaMinor = kSigma;
  }
  return stars;
}

// The light of the star's spikes at pixel (i, j); with `beyondCore`, none within
// three sigmas of the star.
double spikeAt(const test::TrueStar& s, double angle, int i, int j, bool beyondCore) {
  const double dx = i + 1 - s.x, dy = j + 1 - s.y;
  double light = 0;
  for (const double arm : {angle, angle + M_PI / 2}) {
    const double along = std::abs(dx * std::cos(arm) + dy * std::sin(arm));
    if (beyondCore && along < 3 * kSigma) continue;
    const double acrossArm = -dx * std::sin(arm) + dy * std::cos(arm);
    const double falloff = kSigma / std::max(along, kSigma);
    light += s.amplitude * kSpikeGain * falloff * falloff *
             std::exp(-acrossArm * acrossArm / (2 * kSigma * kSigma));
  }
  return light;
}

Rendered render(const Field& field) {
  Rendered r;
  r.stars = crowd(field.stars, 31);
  r.rgba = test::renderField(kWidth, kHeight, r.stars, kSky, kNoise, 32);
  r.spikeLight.assign(size_t(kWidth) * kHeight, 0.0f);
  std::vector<float> spikes(r.spikeLight.size(), 0.0f);
  if (field.spikes) {
    const double angle = field.angleDeg * M_PI / 180;
    for (const test::TrueStar& s : r.stars) {
      if (s.amplitude + kSky < 1) continue;
      // Out to where the arm falls to a quarter of the noise.
      const int reach = int(kSigma * std::sqrt(s.amplitude * kSpikeGain / (0.25 * kNoise))) + 1;
      const int cx = int(s.x), cy = int(s.y);
      for (int j = std::max(cy - reach, 0); j < std::min(cy + reach, kHeight); ++j) {
        for (int i = std::max(cx - reach, 0); i < std::min(cx + reach, kWidth); ++i) {
          spikes[size_t(j) * kWidth + i] += float(spikeAt(s, angle, i, j, false));
          r.spikeLight[size_t(j) * kWidth + i] += float(spikeAt(s, angle, i, j, true));
        }
      }
    }
  }
  for (size_t k = 0; k < spikes.size(); ++k) {
    for (int c = 0; c < 3; ++c) r.rgba[k * 4 + c] = std::min(r.rgba[k * 4 + c] + spikes[k], 1.0f);
  }
  return r;
}

// The stars' light at pixel (i, j).
double starLightAt(const std::vector<test::TrueStar>& stars, int i, int j) {
  double light = 0;
  for (const test::TrueStar& s : stars) {
    if (std::abs(s.x - (i + 1)) < 8 && std::abs(s.y - (j + 1)) < 8) light += test::starLight(s, i, j);
  }
  return light;
}

class SpikedFieldStarsTest : public ::testing::TestWithParam<Field> {};

TEST_P(SpikedFieldStarsTest, KeepsTheStarsAndNotTheSpikes) {
  const Field& field = GetParam();
  const Rendered r = render(field);
  GpuContext& context = test::gpu();
  Image image(context, kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(r.rgba.data());
  StarDetector detector(context);
  const StarDetection all = detector.extract(image);
  ASSERT_TRUE(all.ok);

  // Where a spike stands 50 noise sigmas over the sky and outshines every star, a star
  // kept is a piece of the spike.
  int pieces = 0;
  for (const Star& s : all.stars) {
    const int i = std::clamp(int(std::lround(s.x)) - 1, 0, kWidth - 1);
    const int j = std::clamp(int(std::lround(s.y)) - 1, 0, kHeight - 1);
    const float spike = r.spikeLight[size_t(j) * kWidth + i];
    if (spike >= 50 * kNoise && spike > starLightAt(r.stars, i, j)) {
      ++pieces;
      ADD_FAILURE() << "spike piece at " << s.x << ", " << s.y << " (fwhm " << s.fwhm << " / " << s.fwhmMinor << ")";
    }
  }
  EXPECT_EQ(pieces, 0);

  // Unsaturated stars 50 noise sigmas high, without a spike or a neighbour of a tenth
  // of their height within 8 pixels or a brighter one within 14, are kept where they
  // are.
  int clear = 0, found = 0;
  for (const test::TrueStar& t : r.stars) {
    if (t.amplitude < 50 * kNoise || t.amplitude + kSky > 0.9) continue;
    const int i = int(t.x), j = int(t.y);
    if (i < 8 || j < 8 || i >= kWidth - 8 || j >= kHeight - 8) continue;
    float spike = 0;
    for (int y = j - 8; y <= j + 8; ++y) {
      for (int x = i - 8; x <= i + 8; ++x) spike = std::max(spike, r.spikeLight[size_t(y) * kWidth + x]);
    }
    if (spike > 0.1 * t.amplitude) continue;
    const bool crowded = std::any_of(r.stars.begin(), r.stars.end(), [&](const test::TrueStar& n) {
      const double distance = std::hypot(n.x - t.x, n.y - t.y);
      return &n != &t && ((n.amplitude >= 0.1 * t.amplitude && distance < 8) ||
                          (n.amplitude >= t.amplitude && distance < 14));
    });
    if (crowded) continue;
    ++clear;
    found += test::nearestStar(all.stars, t.x, t.y, 1.0) != nullptr;
  }
  ASSERT_GE(clear, 50);
  EXPECT_GE(found, clear * 97 / 100) << found << " of " << clear;

  // The frame's FWHM, when the stars kept are mostly saturated ones fitted on their
  // wings, where their own spikes and neighbours widen them.
  detector.maxStars = 60;
  const StarDetection best = detector.extract(image);
  EXPECT_NEAR(best.fwhm, 2.35482 * kSigma, 0.1 * 2.35482 * kSigma);
  EXPECT_EQ(best.fwhm, all.fwhm);
}

INSTANTIATE_TEST_SUITE_P(Fields, SpikedFieldStarsTest,
                         ::testing::Values(Field{"crowded, spikes along the rows and columns", 2500, true, 0},
                                           Field{"crowded, spikes at 10 degrees", 2500, true, 10},
                                           Field{"crowded, spikes at 20 degrees", 2500, true, 20},
                                           Field{"crowded, spikes at 45 degrees", 2500, true, 45},
                                           Field{"crowded, no spikes", 2500, false, 0},
                                           Field{"sparse, spikes at 20 degrees", 600, true, 20}),
                         [](const ::testing::TestParamInfo<Field>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace kelvo
