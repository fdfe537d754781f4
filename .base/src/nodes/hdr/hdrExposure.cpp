/*
 * Computes the host-side numbers for HDR composing: a star brightness level for each exposure, the
 * order that picks the base and its donors, and each donor's flux scale from its matched stars. It
 * also holds the fixed star-match parameters. Each function depends only on its arguments.
 */
#include "nodes/hdr/hdrExposure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/error.h"

namespace kelvo {

float hdrStarLevel(const std::vector<Star>& stars) {
  std::vector<float> fluxes;
  for (const Star& star : stars) {
    if (std::isfinite(star.flux) && star.flux > 1e-5f) fluxes.push_back(star.flux);
  }
  if (fluxes.size() < 4) return 0;
  std::sort(fluxes.begin(), fluxes.end());
  // For example, with 8 fluxes the result is index 2, the third faintest.
  return fluxes[fluxes.size() / 4];
}

std::vector<int> hdrInputOrder(const std::vector<HdrInputKey>& inputs) {
  if (inputs.empty()) return {};
  const auto [lowest, highest] = std::minmax_element(
      inputs.begin(), inputs.end(),
      [](const HdrInputKey& a, const HdrInputKey& b) { return a.luminanceBackground < b.luminanceBackground; });
  const float largest = highest->luminanceBackground;
  // For example, backgrounds of 0.01 and 0.02 give 0.02 > 0.012, so they are ordered by
  // background; 0.010 and 0.011 fall back to star level.
  const bool byBackground = largest > 1.2f * lowest->luminanceBackground && largest > 1e-4f;
  // A NaN key sorts last, which keeps the order strict.
  const auto key = [byBackground](const HdrInputKey& k) {
    const float v = byBackground ? k.luminanceBackground : k.starLevel;
    return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v;
  };

  std::vector<HdrInputKey> ordered = inputs;
  std::stable_sort(ordered.begin(), ordered.end(), [&key](const HdrInputKey& a, const HdrInputKey& b) {
    // Brighter keys come first, and equal keys put the lower input index first.
    if (key(a) != key(b)) return key(a) > key(b);
    return a.input < b.input;
  });
  std::vector<int> order;
  for (const HdrInputKey& k : ordered) order.push_back(k.input);
  return order;
}

float exposureScale(const std::vector<Star>& donor, const std::vector<Star>& base,
                    const global_star_match::Result& match) {
  std::vector<std::pair<float, float>> samples;  // (base flux, base / donor)
  for (const auto& [d, b] : match.matches) {
    // Pairs whose indices fall outside either star list are skipped.
    if (d < 0 || b < 0 || static_cast<size_t>(d) >= donor.size() || static_cast<size_t>(b) >= base.size()) continue;
    const float baseFlux = base[b].flux;
    const float donorFlux = donor[d].flux;
    if (!(baseFlux > 1e-5f && donorFlux > 1e-5f)) continue;
    const float ratio = baseFlux / donorFlux;
    if (!std::isfinite(ratio) || ratio < 0.05f || ratio > 50.0f) continue;
    samples.emplace_back(baseFlux, ratio);
  }
  const int m = static_cast<int>(samples.size());
  if (m < 4) throw error_t("HDR: not enough star pairs for scale (%d)", m);
  // The pairs sort by base flux ascending, so the top quarter sits at the end.
  std::sort(samples.begin(), samples.end());
  // The brightest base stars may be saturated in the base: leave out the top quarter.
  const int n = m < 6 ? m : 3 * m / 4;
  std::vector<float> ratios;
  for (int i = 0; i < n; ++i) ratios.push_back(samples[i].second);
  std::sort(ratios.begin(), ratios.end());
  return ratios[n / 2];
}

global_star_match::Params hdrMatchParams() {
  global_star_match::Params p;
  p.brightest = 20;
  p.widerBrightest = 70;
  p.triangleTolerance = 0.002f;
  p.scaleMin = 0.9f;
  p.scaleMax = 1.1f;
  p.mutualRadius = 8;
  p.ransacThreshold = 3;
  p.minInliers = 10;
  p.minInlierRatio = 0.3f;
  return p;
}

}  // namespace kelvo
