#pragma once
// WCSModel: the world coordinate system of one image, the gnomonic (TAN)
// projection with a CD matrix and optional SIP distortion polynomials.
// A plain copyable value; const members may be called from any thread at once.
// Pixels are FITS pixels: 1-based, the first pixel's centre is (1, 1). A model
// held by a frame refers to its rows as stored in memory (top row first).
// Sky-side results are rounded to single precision on purpose: every caller
// works in floats and the rounding is part of the model's contract.
#include <array>
#include <cstdint>
#include <vector>

#include "common/vecmath.h"

namespace kelvo {

// A catalogue cone in degrees.
struct WCSField {
  double raDeg = 0;
  double decDeg = 0;
  double radiusDeg = 0;

  // Each field within 1e-7 of the larger magnitude (at least 1) of the two.
  bool same(const WCSField& other) const;
};

struct WCSModel {
  bool ok = false;
  double crval1 = 0, crval2 = 0;  // degrees
  double crpix1 = 0, crpix2 = 0;  // FITS 1-based pixels
  double cd11 = 0, cd12 = 0, cd21 = 0, cd22 = 0;  // degrees per pixel
  int32_t width = 0, height = 0;  // 0 or less: size unknown
  bool hasSip = false;
  std::array<int32_t, 4> sipOrders{};  // A, B, AP, BP
  // Coefficient of u^p v^q of an order-n polynomial at p * (n + 1) + q.
  std::vector<double> sipA, sipB, sipAp, sipBp;

  // (RA, Dec) in degrees; (0, 0) when invalid.
  vec2 pixelToSkyDeg(double x, double y) const;
  // FITS pixel; (-1, -1) when invalid or not projectable.
  vec2 skyToPixelDeg(double ra, double dec) const;
  // The pixel of this model's pixel p in other; (-1, -1) unless both are valid.
  vec2 mapPixelTo(const WCSModel& other, vec2 p) const;

  // Mean length of the CD matrix's columns; ignores ok.
  double pixelScaleDeg() const;
  // Half the image diagonal in degrees; 0 when invalid or the size is unknown.
  double radiusDeg() const;
  WCSField toField() const;
  // Factor by which the field cone must grow to reach the frame's corners (at least 1).
  float catalogConeScaleForFullFrame() const;

  // Inverse CD matrix; false (outputs untouched) when singular.
  bool invert(double& out11, double& out12, double& out21, double& out22) const;

  // Converts between bottom-up and top-down rows of an image of height h;
  // applying it twice with the same h restores the model exactly.
  void flipVertical(int32_t h);

  // Terms with 2 <= p + q <= order; 0 for order < 1 or a short vector.
  static double evalSipPoly(int32_t order, const std::vector<double>& coefficients, double u,
                            double v);
};

}  // namespace kelvo
