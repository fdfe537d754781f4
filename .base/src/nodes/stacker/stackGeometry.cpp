/*
 * Places the integrated frames on the stack's grid and derives what the stack reports about
 * itself. stackBias picks a whole-pixel offset from where the frames' centres land, and
 * stackPlacement turns each frame's transform into a stack-to-frame mapping. stackUncovered
 * samples how much of the stack no such placement reaches. stackAstrometry and summariseExposure
 * rewrite the reference's WCS, hint and exposure fields for the stack. stackUncovered and
 * stackAstrometry must get the same bias and scale, or the coverage and the WCS describe different
 * grids.
 */
#include "nodes/stacker/stackGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analyzers/median.h"

namespace kelvo {

vec2 stackBias(const std::vector<mat3>& transforms, int width, int height) {
  // In double, so that a pure translation gives back its translation to the bit.
  const double cx = (width + 1) / 2.0, cy = (height + 1) / 2.0;
  std::vector<float> xs, ys;
  for (const mat3& t : transforms) {
    // The centre is mapped homogeneously; w is 1 for an affine T, and a w of 0 makes x or y
    // infinite or NaN, which is skipped below.
    const double w = t.m[2] * cx + t.m[5] * cy + t.m[8];
    const double x = (t.m[0] * cx + t.m[3] * cy + t.m[6]) / w - cx;
    const double y = (t.m[1] * cx + t.m[4] * cy + t.m[7]) / w - cy;
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    xs.push_back(static_cast<float>(x));
    ys.push_back(static_cast<float>(y));
  }
  if (xs.empty()) return {0, 0};
  // median_inplace reorders xs and ys; the two medians are taken independently, so the bias's x
  // and y may come from different frames.
  return {std::round(median_inplace(xs)), std::round(median_inplace(ys))};
}

mat3 stackPlacement(const mat3& t, vec2 bias) {
  // Column-major: element (row r, column c) at m[c * 3 + r].
  const auto at = [&t](int r, int c) { return static_cast<double>(t.m[c * 3 + r]); };
  const double c00 = at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
  const double c01 = at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2);
  const double c02 = at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0);
  const double det = at(0, 0) * c00 + at(0, 1) * c01 + at(0, 2) * c02;
  mat3 inverse;
  // Below the threshold `inverse` stays as constructed.
  if (std::abs(det) > 1e-12) {
    double inv[3][3];
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = (at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2)) / det;
    inv[1][1] = (at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0)) / det;
    inv[2][1] = (at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1)) / det;
    inv[0][2] = (at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1)) / det;
    inv[1][2] = (at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2)) / det;
    inv[2][2] = (at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)) / det;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) inverse.m[c * 3 + r] = static_cast<float>(inv[r][c]);
    }
  }
  // inverse · translation(bias): the third column gains inverse · (bias, 0).
  mat3 placement = inverse;
  for (int r = 0; r < 3; ++r) {
    // Example: with an identity inverse and bias (3, -2), the third column becomes (3, -2, 1), so
    // stack pixel (1, 1) maps to frame pixel (4, -1).
    placement.m[6 + r] = inverse.m[r] * bias.x + inverse.m[3 + r] * bias.y + inverse.m[6 + r];
  }
  return placement;
}

namespace {

void scaleSip(std::vector<double>& coefficients, int order, double scale) {
  // Coefficients form an (order+1)² table indexed i·(order+1)+j; a non-positive order or a short
  // table is left unchanged.
  if (order <= 0 || coefficients.size() < static_cast<size_t>((order + 1) * (order + 1))) return;
  for (int i = 0; i <= order; ++i) {
    for (int j = 0; j <= order - i; ++j) {
      // Terms of total degree below 2 keep their values.
      if (i + j < 2) continue;
      // Example: at scale 2, a term with i+j = 2 is multiplied by 0.5 and one with i+j = 3 by
      // 0.25.
      coefficients[static_cast<size_t>(i * (order + 1) + j)] *= std::pow(scale, 1 - i - j);
    }
  }
}

}  // namespace

double stackUncovered(const std::vector<mat3>& transforms, vec2 bias, int width, int height, int scale) {
  if (transforms.empty() || width <= 0 || height <= 0 || scale <= 0) return 1;
  std::vector<mat3> placements;
  for (const mat3& t : transforms) placements.push_back(stackPlacement(t, bias));
  const int stackWidth = width * scale, stackHeight = height * scale;
  // The step keeps each axis to about 256 samples: a 6000-pixel side gives (6000+255)/256 = 24, so
  // every 24th pixel is sampled.
  const int step = std::max(1, (std::max(stackWidth, stackHeight) + 255) / 256);
  const double r = scale;
  int64_t samples = 0, uncovered = 0;
  for (int j = 1 + step / 2; j <= stackHeight; j += step) {
    for (int i = 1 + step / 2; i <= stackWidth; i += step) {
      // The pixel's centre on the reference's scale, 1-based.
      const vec2 p{static_cast<float>((i - 0.5) / r + 0.5), static_cast<float>((j - 0.5) / r + 0.5)};
      const bool covered = std::any_of(placements.begin(), placements.end(), [&](const mat3& placement) {
        const vec2 f = placement.map(p);
        // A frame spans 0.5 to size+0.5, the outer edges of its 1-based pixels.
        return f.x >= 0.5f && f.y >= 0.5f && f.x <= width + 0.5f && f.y <= height + 0.5f;
      });
      ++samples;
      if (!covered) ++uncovered;
    }
  }
  return static_cast<double>(uncovered) / static_cast<double>(samples);
}

bool largelyUncovered(double uncovered) { return uncovered > 0.1; }

FrameAstrometry stackAstrometry(const FrameAstrometry& reference, int width, int height, vec2 bias, int scale) {
  FrameAstrometry a = reference;
  WCSModel& w = a.wcs;
  if (width <= 0 || height <= 0 || !w.ok) return a;
  const double r = scale;
  w.width = width;
  w.height = height;
  // Example: CRPIX1 100.5, bias 10, scale 2 gives (100.5-10-0.5)·2+0.5 = 180.5.
  w.crpix1 = (w.crpix1 - bias.x - 0.5) * r + 0.5;
  w.crpix2 = (w.crpix2 - bias.y - 0.5) * r + 0.5;
  w.cd11 /= r;
  w.cd12 /= r;
  w.cd21 /= r;
  w.cd22 /= r;
  // At scale 1 every SIP factor would be 1, so only the finer grid has its terms rescaled.
  if (scale == 2 && w.hasSip) {
    scaleSip(w.sipA, w.sipOrders[0], r);
    scaleSip(w.sipB, w.sipOrders[1], r);
    scaleSip(w.sipAp, w.sipOrders[2], r);
    scaleSip(w.sipBp, w.sipOrders[3], r);
  }
  // CRVAL1 is in degrees; dividing by 15 gives hours.
  a.hint.raHours = w.crval1 / 15.0;
  a.hint.decDeg = w.crval2;
  a.hint.scaleDegPerPixel = w.pixelScaleDeg();
  a.hint.radiusDeg = w.radiusDeg();
  a.hint.hasRaDec = a.hint.hasScale = a.hint.hasRadius = true;
  return a;
}

void summariseExposure(const std::vector<const FrameAstrometry*>& frames, FrameAstrometry& into) {
  const auto usable = [](const FrameAstrometry* f) {
    return f && f->hasExposure && std::isfinite(f->exposureSec) && f->exposureSec > 0;
  };
  double sum = 0;
  // `all` starts false for an empty list, so front() below is reached only when every frame is
  // usable and at least one exists.
  bool any = false, all = !frames.empty();
  for (const FrameAstrometry* f : frames) {
    if (usable(f)) {
      sum += f->exposureSec;
      any = true;
    } else {
      all = false;
    }
  }
  into.exposureSec = sum;
  into.hasExposure = any;
  into.frameCount = static_cast<int32_t>(frames.size());
  into.subExposureSec = 0;
  into.hasSubExposure = false;
  if (!all) return;
  const double first = frames.front()->exposureSec;
  // The tolerance is 0.1% of the first exposure, at least 1 ms: 300 s frames may differ by 0.3 s.
  const double tolerance = std::max(0.001 * std::abs(first), 0.001);
  for (const FrameAstrometry* f : frames) {
    if (std::abs(f->exposureSec - first) > tolerance) return;
  }
  const double rounded = std::round(first);
  // Example: three frames of 120.02 s round to 120 (off by 0.02) and sum to 360.06, within 1 s of
  // 360, so the sub-exposure is 120.
  if (std::abs(first - rounded) > 0.05 || std::abs(sum - rounded * static_cast<double>(frames.size())) > 1) return;
  into.subExposureSec = rounded;
  into.hasSubExposure = true;
}

}  // namespace kelvo
