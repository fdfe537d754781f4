/*
 * Implements WCSModel's TAN projection in both directions. pixelToSkyDeg subtracts the reference
 * pixel, adds the forward SIP offsets (A, B), applies the CD matrix and deprojects about (crval1,
 * crval2). skyToPixelDeg projects onto the tangent plane, inverts the CD matrix, adds the reverse
 * SIP offsets (AP, BP) and adds the reference pixel back. Angle conversions pass through float.
 * The field helpers derive a catalogue cone from the model. flipVertical rewrites crpix2, the CD
 * column for v and the SIP coefficients for reversed rows.
 */
#include "astrometry/wcsModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvo {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

// Degrees rounded to float, converted, rounded again: the precision the model promises.
float radiansF(double degrees) { return static_cast<float>(static_cast<float>(degrees) * kDegToRad); }
float degreesF(double radians) { return static_cast<float>(static_cast<float>(radians) * kRadToDeg); }

// Into [0, 360); fmod rather than repeated steps so that absurd inputs cannot spin.
float wrapRa(float ra) {
  // fmod keeps the sign: −30 stays −30 and then becomes 330.
  ra = std::fmod(ra, 360.0f);
  if (ra < 0) ra += 360.0f;
  // −1e-6 + 360 rounds to 360.0f in float; this folds it to 0.
  if (ra >= 360.0f) ra -= 360.0f;
  return ra;
}

// Into [-180, 180].
double wrapDelta(double delta) {
  // Values already in range return unchanged. Example: 350 becomes −10.
  if (delta > 180.0 || delta < -180.0) {
    delta = std::fmod(delta, 360.0);
    if (delta > 180.0) delta -= 360.0;
    if (delta < -180.0) delta += 360.0;
  }
  return delta;
}

// The full (order + 1)² square is needed even though only p + q ≤ order is read. The 64-bit
// product cannot overflow.
bool sipUsable(int32_t order, const std::vector<double>& coefficients) {
  if (order < 1) return false;
  const uint64_t n = static_cast<uint64_t>(order) + 1;
  return coefficients.size() >= n * n;
}

// Changes the sign of the coefficients whose power of v has the given parity.
void negateByVParity(int32_t order, std::vector<double>& coefficients, int parity) {
  // Here q is the power of v.
  if (!sipUsable(order, coefficients)) return;
  const size_t n = static_cast<size_t>(order) + 1;
  for (size_t p = 0; p < n; ++p) {
    for (size_t q = 0; q < n; ++q) {
      if (static_cast<int>(q % 2) == parity) coefficients[p * n + q] = -coefficients[p * n + q];
    }
  }
}

}  // namespace

bool WCSField::same(const WCSField& other) const {
  auto close = [](double a, double b) {
    // Example: 200 against 200.00001 differ by 1e-5, under the bound of 2e-5, so they count as the
    // same.
    return std::fabs(a - b) < 1e-7 * std::max({std::fabs(a), std::fabs(b), 1.0});
  };
  return close(raDeg, other.raDeg) && close(decDeg, other.decDeg) &&
         close(radiusDeg, other.radiusDeg);
}

// Powers of u and v are built up step by step. Terms with p + q < 2 are skipped, as are
// coefficients of magnitude 1e-18 or less. For order 2, u², uv and v² are read at indices 6, 4 and
// 2.
double WCSModel::evalSipPoly(int32_t order, const std::vector<double>& coefficients, double u,
                             double v) {
  if (!sipUsable(order, coefficients)) return 0;
  const int32_t n = order + 1;
  double sum = 0;
  double up = 1;  // u^p
  for (int32_t p = 0; p <= order; ++p) {
    double vq = 1;  // v^q
    for (int32_t q = 0; p + q <= order; ++q) {
      const double c = coefficients[static_cast<size_t>(p) * n + q];
      if (p + q >= 2 && std::fabs(c) > 1e-18) sum += c * up * vq;
      vq *= v;
    }
    up *= u;
  }
  return sum;
}

vec2 WCSModel::pixelToSkyDeg(double x, double y) const {
  // (0, 0) is also a real sky position, so callers must check ok first.
  if (!ok) return {0, 0};
  const double u = x - crpix1;
  const double v = y - crpix2;
  double us = u, vs = v;
  if (hasSip) {
    us = u + evalSipPoly(sipOrders[0], sipA, u, v);
    vs = v + evalSipPoly(sipOrders[1], sipB, u, v);
  }
  // xi and eta are the tangent-plane coordinates in radians.
  const double xi = radiansF(cd11 * us + cd12 * vs);
  const double eta = radiansF(cd21 * us + cd22 * vs);
  const double alpha0 = radiansF(crval1);
  const double delta0 = radiansF(crval2);

  const double d = std::cos(delta0) - eta * std::sin(delta0);
  const double alpha = std::atan2(xi, d) + alpha0;
  const double delta =
      std::atan2(eta * std::cos(delta0) + std::sin(delta0), std::sqrt(xi * xi + d * d));
  return {wrapRa(degreesF(alpha)), degreesF(delta)};
}

vec2 WCSModel::skyToPixelDeg(double ra, double dec) const {
  // (-1, -1) lies outside any image, whose pixels start at 0.5.
  if (!ok) return {-1, -1};
  // Keeps the RA difference small across 0/360: ra = 1 with crval1 = 359 gives −358, wrapped to 2.
  const float deltaRa = radiansF(wrapDelta(ra - crval1));
  const float alpha0 = radiansF(crval1);
  const float delta0f = radiansF(crval2);
  const float deltaF = radiansF(dec);
  // Float arithmetic on purpose: the difference carries alpha0's rounding.
  const double dAlpha = (alpha0 + deltaRa) - alpha0;
  const double delta0 = delta0f;
  const double delta = deltaF;

  // h is the cosine of the angle from the tangent point. Near 90° the projection diverges, as it
  // does for a singular CD matrix, so the sentinel is returned.
  const double h = std::sin(delta) * std::sin(delta0) +
                   std::cos(delta) * std::cos(delta0) * std::cos(dAlpha);
  const double det = cd11 * cd22 - cd12 * cd21;
  if (std::fabs(h) <= 1e-18 || std::fabs(det) <= 1e-18) return {-1, -1};

  const double xi = degreesF(std::cos(delta) * std::sin(dAlpha) / h);
  const double eta = degreesF(
      (std::sin(delta) * std::cos(delta0) - std::cos(delta) * std::sin(delta0) * std::cos(dAlpha)) /
      h);
  // Inverse CD by Cramer's rule, as in invert.
  const double u = (cd22 * xi - cd12 * eta) / det;
  const double v = (-cd21 * xi + cd11 * eta) / det;
  double us = u, vs = v;
  if (hasSip) {
    // The reverse SIP terms are evaluated at the undistorted u and v.
    us = u + evalSipPoly(sipOrders[2], sipAp, u, v);
    vs = v + evalSipPoly(sipOrders[3], sipBp, u, v);
  }
  return {static_cast<float>(us + crpix1), static_cast<float>(vs + crpix2)};
}

vec2 WCSModel::mapPixelTo(const WCSModel& other, vec2 p) const {
  if (!ok || !other.ok) return {-1, -1};
  const vec2 sky = pixelToSkyDeg(p.x, p.y);
  return other.skyToPixelDeg(sky.x, sky.y);
}

double WCSModel::pixelScaleDeg() const {
  // Example: cd11 = cd22 = 0.001 with zero cross terms gives 0.001 degrees per pixel.
  return 0.5 * (std::sqrt(cd11 * cd11 + cd21 * cd21) + std::sqrt(cd12 * cd12 + cd22 * cd22));
}

double WCSModel::radiusDeg() const {
  if (!ok || width <= 0 || height <= 0) return 0;
  const double scale = std::max(pixelScaleDeg(), 0.0);
  const double w = width, h = height;
  // Example: 3000 × 4000 pixels at 0.001 gives 0.5 × 5000 × 0.001 = 2.5 degrees.
  return 0.5 * std::sqrt(w * w + h * h) * scale;
}

WCSField WCSModel::toField() const { return {crval1, crval2, radiusDeg()}; }

// Measures the true angle from the reference point to the four outer corners, 0.5 and size + 0.5.
// Off-centre reference pixels and distortion can push these past radiusDeg. Example: a farthest
// corner of 3.0 against 2.5 gives 1.2.
float WCSModel::catalogConeScaleForFullFrame() const {
  if (!ok || width <= 0 || height <= 0) return 1;
  const double alpha0 = radiansF(crval1);
  const double delta0 = radiansF(crval2);
  const double corners[4][2] = {{0.5, 0.5},
                                {width + 0.5, 0.5},
                                {0.5, height + 0.5},
                                {width + 0.5, height + 0.5}};
  float farthest = 0;
  for (const auto& corner : corners) {
    const vec2 sky = pixelToSkyDeg(corner[0], corner[1]);
    const double alpha = radiansF(sky.x);
    const double delta = radiansF(sky.y);
    // Rounded to float, as in skyToPixelDeg.
    const double dAlpha = static_cast<float>(alpha - alpha0);
    // The clamp keeps rounding from pushing acos outside [−1, 1].
    const double c = std::clamp(std::sin(delta0) * std::sin(delta) +
                                    std::cos(delta0) * std::cos(delta) * std::cos(dAlpha),
                                -1.0, 1.0);
    farthest = std::max(farthest, static_cast<float>(std::acos(c) * kRadToDeg));
  }
  const double scale = farthest / std::max(radiusDeg(), 1e-12);
  return static_cast<float>(std::max(scale, 1.0));
}

bool WCSModel::invert(double& out11, double& out12, double& out21, double& out22) const {
  const double det = cd11 * cd22 - cd12 * cd21;
  if (std::fabs(det) <= 1e-18) return false;
  out11 = cd22 / det;
  out12 = -cd12 / det;
  out21 = -cd21 / det;
  out22 = cd11 / det;
  return true;
}

void WCSModel::flipVertical(int32_t h) {
  if (h <= 0 || !ok) return;
  // Maps y to h + 1 − y: with h = 100, 30 becomes 71, and a second flip gives back 30.
  crpix2 = (static_cast<double>(h) + 1.0) - crpix2;
  // Negating the CD column that multiplies v absorbs the sign change of v.
  cd12 = -cd12;
  cd22 = -cd22;
  // v changes sign: A and AP (u offsets) flip their odd powers of v, B and BP
  // (v offsets, which flip themselves) their even powers.
  negateByVParity(sipOrders[0], sipA, 1);
  negateByVParity(sipOrders[2], sipAp, 1);
  negateByVParity(sipOrders[1], sipB, 0);
  negateByVParity(sipOrders[3], sipBp, 0);
  height = h;
}

}  // namespace kelvo
