/*
 * Turns a frame register's measurements into decisions through stateless functions that read only
 * their arguments. These cover the rounded step and median/MAD fence of each metric's automatic
 * limit, a FWHM penalty for frames short of stars, a frame's first failed threshold, the reference
 * choice, a match's acceptance, and the photometric scale and integration weight. photometricScale
 * reports its pair count, which usablePhotoScale checks again.
 */
#include "stacking/registerRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analyzers/median.h"
#include "common/format.h"
#include "stacking/dsoRegister.h"

namespace kelvo {

float thresholdStep(const std::vector<float>& sample, float floor) {
  float span = floor;
  if (!sample.empty()) {
    const auto [low, high] = std::minmax_element(sample.begin(), sample.end());
    span = *high - *low;
    // A sample with no spread (all equal, or a NaN span) uses a tenth of its largest magnitude
    // instead, at least floor; an empty sample starts from floor.
    if (!(span > 0)) span = std::max(floor, 0.1f * std::max(std::abs(*low), std::abs(*high)));
  }
  const double c = std::max(static_cast<double>(span) / 24.0, static_cast<double>(floor));
  const double p = std::pow(10.0, std::floor(std::log10(c)));
  const double m = c / p;
  // m lies in [1, 10). Example: span 12 and floor 0.01 give c = 0.5, p = 0.1 and m = 5, so the
  // step is 0.5.
  const double round = m < 1.5 ? 1 : (m < 3 ? 2 : (m < 7 ? 5 : 10));
  return std::max(static_cast<float>(p * round), floor);
}

bool thresholdFence(std::vector<float> sample, float step, bool lower, float share, float& fence) {
  if (sample.empty() || !(step > 0)) return false;
  const float median = median_inplace(sample);
  for (float& v : sample) v = std::abs(v - median);
  const float mad = median_inplace(sample);
  // Near-equal frames have no spread to measure (MAD 0): without a floor the fence sits
  // on the median and rounding alone rejects frames equal to it.
  const double spread = std::max({5.1891 * mad, 0.1 * std::abs(static_cast<double>(median)), static_cast<double>(step)});
  // Example: median 10, MAD 0.1, step 0.5, lower. The spread is a tenth of the median, 1, so the
  // fence rounds to 9; a share of 0.25 then lowers it to 7.5.
  const double raw = lower ? median - spread : median + spread;
  double rounded = std::round(raw / step) * step;
  if (share > 0) {
    // Rounded outward, so that a frame within the share always passes.
    const double margin = share * std::abs(static_cast<double>(median));
    // The 1e-3 keeps a bound that already sits on a step multiple from being pushed one more step
    // outward by rounding error.
    rounded = lower ? std::min(rounded, std::floor((median - margin) / step + 1e-3) * step)
                    : std::max(rounded, std::ceil((median + margin) / step - 1e-3) * step);
  }
  if (!std::isfinite(rounded)) return false;
  fence = static_cast<float>(rounded);
  return true;
}

float penalisedFwhm(float fwhm, int stars, float enough) {
  if (!std::isfinite(fwhm) || !(fwhm > 0)) return 0;
  if (!(enough > 0)) return fwhm;
  // A negative count counts as 0. Example: fwhm 3 with 50 of enough 100 stars gives 3 x (1 + 2 x
  // 0.5) = 6.
  const float missing = std::max(enough - static_cast<float>(std::max(stars, 0)), 0.0f);
  return fwhm * (1.0f + 2.0f * missing / enough);
}

std::string gradeReason(int stars, float background, float weightedFwhm, float roundness,
                        const DSOQualityThresholds& t) {
  // The first failed check names the reason, in the order stars, background, FWHM, roundness. The
  // background and FWHM limits apply only when positive, and a non-finite metric skips its check.
  if (static_cast<float>(stars) < t.minStars) return format_string("stars %d < %.4g", stars, t.minStars);
  if (t.maxBackground > 0 && std::isfinite(background) && background > t.maxBackground) {
    return format_string("%s %.2f > %.2f", "background", background, t.maxBackground);
  }
  if (t.maxWeightedFwhm > 0 && std::isfinite(weightedFwhm) && weightedFwhm > t.maxWeightedFwhm) {
    return format_string("%s %.2f > %.2f", "weightedFwhm", weightedFwhm, t.maxWeightedFwhm);
  }
  if (std::isfinite(roundness) && roundness < t.minRoundness) {
    return format_string("%s %.3f < %.3f", "roundness", roundness, t.minRoundness);
  }
  return {};
}

namespace {

// Each key decides only when the two differ by more than its tolerance. A full tie is not better,
// so the earlier candidate stays.
bool better(const ReferenceCandidate& c, const ReferenceCandidate& best) {
  if (c.fwhm < best.fwhm - 0.0001f) return true;
  if (std::abs(c.fwhm - best.fwhm) > 0.0001f) return false;
  if (c.roundness > best.roundness + 0.0001f) return true;
  if (std::abs(c.roundness - best.roundness) > 0.0001f) return false;
  if (c.background < best.background - 0.000001f) return true;
  if (std::abs(c.background - best.background) > 0.000001f) return false;
  return c.stars > best.stars;
}

int scan(const std::vector<ReferenceCandidate>& candidates, double floor) {
  const ReferenceCandidate* best = nullptr;
  for (const ReferenceCandidate& c : candidates) {
    if (static_cast<double>(c.stars) < floor) continue;
    if (!best || better(c, *best)) best = &c;
  }
  // Returns the candidate's index field, not its position.
  return best ? best->index : -1;
}

}  // namespace

int chooseReference(const std::vector<ReferenceCandidate>& candidates) {
  double floor = 0;
  if (candidates.size() >= 5) {
    std::vector<double> stars;
    for (const ReferenceCandidate& c : candidates) stars.push_back(c.stars);
    std::sort(stars.begin(), stars.end());
    // The 25th percentile, linearly interpolated: stars 10, 20, 30, 40, 50 give q = 20. The 1e-6
    // keeps an integral q that rounding nudged up from rising to the next count.
    const double position = 0.25 * static_cast<double>(stars.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, stars.size() - 1);
    const double q = stars[below] + (position - static_cast<double>(below)) * (stars[above] - stars[below]);
    floor = std::ceil(q - 0.000001);
    if (!std::isfinite(floor) || floor < 0) floor = 0;
  }
  const int chosen = scan(candidates, floor);
  return chosen >= 0 ? chosen : scan(candidates, 0);
}

void acceptMatch(DSORegMatch& match, int minPairs, float maxRms) {
  match.ok = false;
  if (match.matches < minPairs) {
    match.error = format_string("%s %.2f < %.2f", "pairs", static_cast<double>(match.matches),
                                static_cast<double>(minPairs));
  } else if (std::isfinite(match.rms) && match.rms <= maxRms) {
    match.ok = true;
    match.error.clear();
  } else {
    match.error = format_string("%s %.2f > %.2f", "rms", match.rms, maxRms);
  }
}

float brightnessRatio(float reference, float target) {
  if (!(reference > 0.000001f) || !(target > 0.000001f)) return std::numeric_limits<float>::quiet_NaN();
  return reference / target;
}

PhotometricScale photometricScale(const std::vector<float>& ratios) {
  std::vector<float> usable;
  for (float r : ratios) {
    if (std::isfinite(r) && r >= 0.1f && r <= 10.0f) usable.push_back(r);
  }
  PhotometricScale result;
  result.pairs = static_cast<int>(usable.size());
  // With fewer than four usable ratios the scale stays 1, while pairs still counts them.
  if (usable.size() >= 4) result.scale = std::clamp(median_inplace(usable), 0.1f, 10.0f);
  return result;
}

float usablePhotoScale(float scale, int pairs) {
  return pairs >= 4 && std::isfinite(scale) && scale > 0.000001f ? scale : 1.0f;
}

float integrationWeight(float refRms, float bgRms, float photoScale) {
  if (!(refRms > 0)) return 1;
  const float scale = std::isfinite(photoScale) && photoScale > 0.000001f ? photoScale : 1.0f;
  const float noise = std::isfinite(bgRms) && bgRms > 1e-8f ? bgRms * scale : 0.0f;
  if (!(noise > 0)) return 1;
  // Example: refRms 2 and bgRms 0.1 at scale 1 give 400, held to 50.
  const float w = refRms * refRms / (noise * noise);
  return std::isfinite(w) && w > 0 ? std::clamp(w, 0.02f, 50.0f) : 1.0f;
}

}  // namespace kelvo
