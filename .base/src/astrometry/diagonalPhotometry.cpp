/*
 * Estimates per-channel colour gains by comparing catalogue star colours with measured aperture
 * fluxes. solve projects catalogue stars through the WCS and pairs each with the nearest free
 * detected star. It forms catalogue-over-flux ratios, drops outliers by their median/MAD distance,
 * and takes a robust mean per channel, scaling so the largest gain is 1. The spread of the
 * max-normalised samples gives the reported deviations and the confidence.
 */
#include "astrometry/diagonalPhotometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/format.h"

namespace kelvo {

namespace {

float medianOf(std::vector<float> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // An odd count returns the middle value. An even count returns the mean of the two middle
  // values, so {1, 3, 4, 8} gives 3.5.
  return n % 2 ? values[n / 2] : 0.5f * (values[n / 2 - 1] + values[n / 2]);
}

float maxOf(vec3 v) { return std::max({v.x, v.y, v.z}); }

bool allFinite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Matching is greedy: brighter catalogue stars (lower mag) choose first, and each detected star is
// used at most once. The cost is quadratic in the star counts.
std::vector<PccCandidate> match_catalog_to_detected(const WCSModel& wcs, const std::vector<CatalogObject>& catalog,
                                                    const std::vector<Star>& stars, int32_t width, int32_t height) {
  struct Entry {
    const CatalogObject* object;
    vec2 pixel;
  };
  std::vector<Entry> entries;
  for (const CatalogObject& object : catalog) {
    if (object.kind != kCatalogStar) continue;
    const vec2 p = wcs.skyToPixelDeg(object.ra, object.dec);
    if (p.x >= 0 && p.x < width && p.y >= 0 && p.y < height) entries.push_back({&object, p});
  }
  // The stable sort keeps catalogue order among equal magnitudes.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.object->mag < b.object->mag; });
  // The search radius is 1% of the shorter side, with a floor of 10 pixels, so 4000x3000 gives 30.
  const float radius = std::max(0.01f * static_cast<float>(std::min(width, height)), 10.0f);
  std::vector<bool> taken(stars.size(), false);
  std::vector<PccCandidate> candidates;
  candidates.reserve(entries.size());
  for (const Entry& entry : entries) {
    // The comparison is strict, so a star exactly at the radius is not matched.
    float best = radius * radius;
    int64_t found = -1;
    for (size_t i = 0; i < stars.size(); ++i) {
      if (taken[i]) continue;
      const float dx = stars[i].x - entry.pixel.x;
      const float dy = stars[i].y - entry.pixel.y;
      const float d2 = dx * dx + dy * dy;
      if (d2 < best) {
        best = d2;
        found = static_cast<int64_t>(i);
      }
    }
    PccCandidate candidate;
    candidate.r = entry.object->r;
    candidate.g = entry.object->g;
    candidate.b = entry.object->b;
    if (found >= 0) {
      taken[static_cast<size_t>(found)] = true;
      candidate.brightness = stars[static_cast<size_t>(found)].flux;
      candidate.distance = std::sqrt(best);
      candidate.star = found;
      candidate.matched = true;
    } else {
      // Unmatched candidates carry the radius as their distance and keep the default brightness.
      candidate.distance = radius;
    }
    candidates.push_back(candidate);
  }
  // Matched candidates come first, then higher flux, then smaller distance.
  std::stable_sort(candidates.begin(), candidates.end(), [](const PccCandidate& a, const PccCandidate& b) {
    if (a.matched != b.matched) return a.matched;
    if (a.brightness != b.brightness) return a.brightness > b.brightness;
    return a.distance < b.distance;
  });
  return candidates;
}

ChannelSamples split_channels(const std::vector<vec3>& samples) {
  ChannelSamples channels;
  for (const vec3& s : samples) {
    channels.r.push_back(s.x);
    channels.g.push_back(s.y);
    channels.b.push_back(s.z);
  }
  return channels;
}

// values is overwritten with absolute deviations, so callers pass a copy when they still need the
// originals.
float mad_inplace(std::vector<float>& values, float centre) {
  for (float& v : values) v = std::fabs(v - centre);
  return medianOf(values);
}

// Expects ascending input. c values are cut from each end, at most n/2 of them.
float trimmed_mean_sorted(const std::vector<float>& sorted, float fraction) {
  const size_t n = sorted.size();
  if (n == 0) return 0;
  const size_t c = std::min(n / 2, static_cast<size_t>(std::floor(static_cast<double>(n) * fraction)));
  // When the cuts meet, the middle element is returned. For example, n = 2 with fraction 0.5 gives
  // c = 1 and returns sorted[1].
  if (c >= n - c) return sorted[n / 2];
  double sum = 0;
  for (size_t i = c; i < n - c; ++i) sum += sorted[i];
  return static_cast<float>(sum / static_cast<double>(n - 2 * c));
}

// The scale is the k-th smallest pairwise difference times 2.2219, with h = n/2 and k = h(h+1)/2.
// For n = 4 that is the 3rd smallest of 6 differences. The mean is then taken over values within
// median ± 3 scales.
float DiagonalPhotometry::pccRobustMean(std::vector<float> values, const Config& config) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const float m = medianOf(values);
  const size_t n = values.size();
  float s = 0;
  if (n >= 2) {
    std::vector<float> differences;
    differences.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) differences.push_back(std::fabs(values[i] - values[j]));
    }
    const size_t h = n / 2;
    const size_t k = std::min(h * (h + 1) / 2, differences.size());
    std::nth_element(differences.begin(), differences.begin() + static_cast<ptrdiff_t>(k - 1), differences.end());
    s = 2.2219f * differences[k - 1];
  }
  // With fewer than two values, or a scale that is not finite or is at most 1e-6, 1.4826 times the
  // MAD is used instead.
  if (n < 2 || !std::isfinite(s) || !(s > 1e-6f)) {
    std::vector<float> copy = values;
    s = 1.4826f * mad_inplace(copy, m);
  }
  if (s > 1e-6f && std::isfinite(s)) {
    double sum = 0;
    size_t kept = 0;
    for (const float v : values) {
      if (v >= m - 3 * s && v <= m + 3 * s) {
        sum += v;
        ++kept;
      }
    }
    // Too few survivors, below smallestClippedCount with a floor of 1, fall back to the trimmed
    // mean. So does a scale that is still tiny (below).
    if (kept < static_cast<size_t>(std::max(config.smallestClippedCount, 1))) {
      return trimmed_mean_sorted(values, config.trimFraction);
    }
    return static_cast<float>(sum / static_cast<double>(kept));
  }
  return trimmed_mean_sorted(values, config.trimFraction);
}

DiagonalPhotometry::Deviation DiagonalPhotometry::relativeChannelDeviation(const std::vector<float>& values,
                                                                           float median, const Config& config) {
  std::vector<float> copy = values;
  Deviation result;
  result.smallestMedian = config.smallestMedian;
  // The denominator is floored at smallestMedian so a median near zero does not inflate the
  // deviation.
  result.denominator = std::max(std::fabs(median), config.smallestMedian);
  result.deviation = 1.4826f * mad_inplace(copy, median) / result.denominator;
  return result;
}

vec3 DiagonalPhotometry::normalizeGainScale(vec3 gains, const Config& config) {
  const float n = maxOf(gains);
  // A largest gain that is not above degenerateLevel, including NaN, gives unit gains.
  if (!(n > config.degenerateLevel)) return {1, 1, 1};
  return {gains.x / n, gains.y / n, gains.z / n};
}

DiagonalPhotometry::Result DiagonalPhotometry::solve(const WCSModel& wcs, const std::vector<Star>& stars,
                                                     const std::vector<CatalogObject>& catalog) const {
  Result result;
  if (!wcs.ok) {
    result.message = "Diagonal photometry needs valid WCS";
    return result;
  }
  // More than five detected stars are needed before any matching.
  if (stars.size() <= 5) {
    result.message = format_string("Too few detected stars (%zu)", stars.size());
    return result;
  }
  if (wcs.width < 1 || wcs.height < 1) {
    result.message = "Bad image size";
    return result;
  }
  std::vector<vec3> samples;
  size_t saturated = 0;
  for (const PccCandidate& candidate : match_catalog_to_detected(wcs, catalog, stars, wcs.width, wcs.height)) {
    if (!candidate.matched || candidate.star < 0 || static_cast<size_t>(candidate.star) >= stars.size()) continue;
    const Star& star = stars[static_cast<size_t>(candidate.star)];
    if (!star.photometryValid) continue;
    if (star.saturated) {
      ++saturated;
      continue;
    }
    const float* flux = star.apertureFlux;
    // All three aperture fluxes must exceed smallestFlux. The negated form also drops NaN.
    if (!(flux[0] > config_.smallestFlux && flux[1] > config_.smallestFlux && flux[2] > config_.smallestFlux)) {
      continue;
    }
    // Each sample is the catalogue value over the measured flux, per channel.
    const vec3 sample{candidate.r / flux[0], candidate.g / flux[1], candidate.b / flux[2]};
    if (allFinite(sample)) samples.push_back(sample);
  }
  // The required sample count rises from 3 to 5 when any matched star was saturated.
  const size_t required = saturated > 0 ? 5 : 3;
  if (samples.size() < required) {
    result.message = saturated > 0 ? format_string("Too few unsaturated stars for PCC (%zu clean, %zu saturated)",
                                                   samples.size(), saturated)
                                   : format_string("Too few photometry samples (%zu)", samples.size());
    return result;
  }

  const ChannelSamples channels = split_channels(samples);
  const std::vector<float>* lists[3] = {&channels.r, &channels.g, &channels.b};
  float medians[3], mads[3];
  for (int c = 0; c < 3; ++c) {
    medians[c] = medianOf(*lists[c]);
    std::vector<float> copy = *lists[c];
    // The MAD is floored at smallestMad so a channel with identical samples does not divide by
    // zero below.
    mads[c] = std::max(mad_inplace(copy, medians[c]), config_.smallestMad);
  }
  std::vector<vec3> kept;
  for (const vec3& s : samples) {
    const float values[3] = {s.x, s.y, s.z};
    float distance = 0;
    // The distance is the largest per-channel |v − median| / MAD. For example, medians (1, 1, 1),
    // MADs 0.1 and sample (1.05, 1.3, 1) give 3.
    for (int c = 0; c < 3; ++c) distance = std::max(distance, std::fabs(values[c] - medians[c]) / mads[c]);
    if (distance <= config_.filterLimit) kept.push_back(s);
  }
  if (kept.size() < required) {
    result.message = saturated > 0
                         ? format_string("Too few unsaturated stars for PCC after filter (%zu clean, %zu saturated)",
                                         kept.size(), saturated)
                         : format_string("Too few stars after robust filter (%zu)", kept.size());
    return result;
  }

  // Each kept sample is scaled so its largest channel is 1. These values feed only the deviations,
  // not the gains.
  std::vector<vec3> normalized;
  for (const vec3& s : kept) {
    const float n = maxOf(s);
    normalized.push_back(n > config_.degenerateLevel ? vec3{s.x / n, s.y / n, s.z / n} : vec3{1, 1, 1});
  }
  const ChannelSamples keptChannels = split_channels(kept);
  const vec3 means{pccRobustMean(keptChannels.r, config_), pccRobustMean(keptChannels.g, config_),
                   pccRobustMean(keptChannels.b, config_)};
  // The gains are the means over their largest, so means (2, 4, 3) give (0.5, 1, 0.75) before the
  // smallestGain floor.
  const float n = maxOf(means);
  if (!(n > config_.degenerateLevel)) {
    result.message = "Degenerate gains";
    return result;
  }
  result.ok = true;
  result.gainR = std::max(means.x / n, config_.smallestGain);
  result.gainG = std::max(means.y / n, config_.smallestGain);
  result.gainB = std::max(means.z / n, config_.smallestGain);
  result.samplesUsed = kept.size();

  const ChannelSamples norm = split_channels(normalized);
  result.deviationR = relativeChannelDeviation(norm.r, medianOf(norm.r), config_).deviation;
  result.deviationG = relativeChannelDeviation(norm.g, medianOf(norm.g), config_).deviation;
  result.deviationB = relativeChannelDeviation(norm.b, medianOf(norm.b), config_).deviation;
  const float worst = std::max({result.deviationR, result.deviationG, result.deviationB});
  // confidence = min(kept/30, 1) / (1 + worst/deviationScale). For example, 15 stars with the
  // worst deviation equal to deviationScale give 0.5 / 2 = 0.25.
  result.confidence = std::min(static_cast<float>(kept.size()) / 30.0f, 1.0f) / (worst / config_.deviationScale + 1);
  result.message = format_string("PCC: %zu stars, %zu saturated excluded (aperture, direct gain, dev=(%.3f, %.3f, %.3f))",
                                 kept.size(), saturated, static_cast<double>(result.deviationR),
                                 static_cast<double>(result.deviationG), static_cast<double>(result.deviationB));
  return result;
}

}  // namespace kelvo
