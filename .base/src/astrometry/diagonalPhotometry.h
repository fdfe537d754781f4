#pragma once
// DiagonalPhotometry: three color gains from a plate-solved image's measured stars
// and the catalogue stars of its field. Each detected star matched to a catalogue
// star gives the ratio of reference color to measured flux per channel; robust
// statistics over those ratios give gains scaled so the largest is 1, a spread, a
// confidence and a report. Holds only its configuration; const calls on any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "astrometry/catalogObject.h"
#include "astrometry/star.h"
#include "astrometry/wcsModel.h"
#include "common/vecmath.h"

namespace kelvo {

// One catalogue star and the detected star it was matched to.
struct PccCandidate {
  float brightness = 0;  // the matched star's flux; 0 when unmatched
  float distance = 0;    // pixels; the search radius when unmatched
  float r = 1, g = 1, b = 1;
  int64_t star = -1;  // index of the matched detected star
  bool matched = false;
};

struct ChannelSamples {
  std::vector<float> r, g, b;
};

class DiagonalPhotometry {
public:
  struct Config {
    float smallestFlux = 1e-14f;
    float smallestMedian = 1e-6f;
    float smallestMad = 1e-4f;
    float degenerateLevel = 1e-12f;
    float smallestGain = 1e-4f;
    float filterLimit = 4.5f;
    float deviationScale = 0.15f;
    float trimFraction = 0.3f;
    int32_t smallestClippedCount = 5;
  };

  struct Result {
    bool ok = false;
    float gainR = 1, gainG = 1, gainB = 1;
    float deviationR = 0, deviationG = 0, deviationB = 0;
    float confidence = 0;
    uint64_t samplesUsed = 0;
    std::string message;
  };

  struct Deviation {
    float deviation = 0;
    float denominator = 0;  // max(|median|, smallest median)
    float smallestMedian = 0;
  };

  DiagonalPhotometry() = default;
  explicit DiagonalPhotometry(const Config& config) : config_(config) {}

  // Never throws for bad input: a failure is a message with ok false.
  Result solve(const WCSModel& wcs, const std::vector<Star>& stars, const std::vector<CatalogObject>& catalog) const;

  static float pccRobustMean(std::vector<float> values, const Config& config);
  static Deviation relativeChannelDeviation(const std::vector<float>& values, float median, const Config& config);
  static vec3 normalizeGainScale(vec3 gains, const Config& config);

  const Config& config() const { return config_; }

private:
  Config config_;
};

// Catalogue stars inside the frame, brightest first, each given the nearest free
// detected star within max(1 % of the shorter side, 10) pixels; matched first, then
// by brightness and distance.
std::vector<PccCandidate> match_catalog_to_detected(const WCSModel& wcs, const std::vector<CatalogObject>& catalog,
                                                    const std::vector<Star>& stars, int32_t width, int32_t height);
ChannelSamples split_channels(const std::vector<vec3>& samples);
// Median of |v - centre|; reorders values.
float mad_inplace(std::vector<float>& values, float centre);
float trimmed_mean_sorted(const std::vector<float>& sorted, float fraction);

}  // namespace kelvo
