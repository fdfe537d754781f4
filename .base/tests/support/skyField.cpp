/*
 * Builds test images of a synthetic sky. tanWcs fills a WCSModel's TAN terms so that the image
 * centre lands on the given RA and Dec, at a given scale, rotation and mirroring. renderSkyField
 * keeps the catalogue stars that lie in front of the tangent point and near the frame, turns each
 * magnitude into a peak amplitude, and hands them to renderField. luminance and writeSkyFieldFits
 * only read the field that renderSkyField returns.
 */
#include "skyField.h"

#include <cmath>

#include "fileIO/fitsWriter.h"

namespace kelvo::test {

WCSModel tanWcs(double raDeg, double decDeg, double arcsecPerPixel, double rotationDeg,
                bool mirrored, int width, int height) {
  // s is degrees per pixel and t is the rotation in radians; for example, 1.5 arcsec per pixel
  // gives s ≈ 0.000417.
  const double s = arcsecPerPixel / 3600, t = rotationDeg * M_PI / 180;
  // flip negates only cd11 and cd21, the terms multiplied by the column, so mirroring reverses x
  // and leaves y alone.
  const double flip = mirrored ? -1 : 1;
  WCSModel wcs;
  wcs.ok = true;
  wcs.crval1 = raDeg;
  wcs.crval2 = decDeg;
  // The centre in 1-based pixel coordinates: a width of 100 gives 50.5, midway between pixels 50
  // and 51.
  wcs.crpix1 = (width + 1) / 2.0;
  wcs.crpix2 = (height + 1) / 2.0;
  // Rows run downwards: north (rising Dec) is towards row 1.
  wcs.cd11 = -s * std::cos(t) * flip;
  // At t = 0, cd12 and cd21 vanish, so x moves only RA and y moves only Dec.
  wcs.cd12 = s * std::sin(t);
  wcs.cd21 = -s * std::sin(t) * flip;
  wcs.cd22 = -s * std::cos(t);
  wcs.width = width;
  wcs.height = height;
  return wcs;
}

std::vector<float> SkyField::luminance() const {
  std::vector<float> out(size_t(width) * height);
  for (size_t k = 0; k < out.size(); ++k) {
    // Each pixel is four floats; only the first three are averaged, and the fourth is ignored.
    out[k] = (rgba[4 * k] + rgba[4 * k + 1] + rgba[4 * k + 2]) / 3;
  }
  return out;
}

SkyField renderSkyField(const std::vector<SkyStar>& sky, const WCSModel& wcs,
                        const FieldLook& look) {
  SkyField field;
  field.width = wcs.width;
  field.height = wcs.height;
  // Stars up to 4 sigma outside the frame are kept, so the Gaussian tails that spill over the edge
  // still reach the image.
  const double reach = 4 * look.sigma;
  // Cosine of the largest accepted angular distance, 1.5 times the model's radiusDeg() plus 0.01
  // degrees; c below it means the star is farther away.
  const double cosMax = std::cos((wcs.radiusDeg() * 1.5 + 0.01) * M_PI / 180);
  const double ra0 = wcs.crval1 * M_PI / 180, dec0 = wcs.crval2 * M_PI / 180;
  for (const SkyStar& s : sky) {
    const double ra = s.raDeg * M_PI / 180, dec = s.decDeg * M_PI / 180;
    // Only the near side of the tangent plane projects.
    const double c = std::sin(dec0) * std::sin(dec) + std::cos(dec0) * std::cos(dec) * std::cos(ra - ra0);
    if (c < cosMax) continue;
    const vec2 p = wcs.skyToPixelDeg(s.raDeg, s.decDeg);
    if (p.x < 1 - reach || p.y < 1 - reach || p.x > field.width + reach ||
        p.y > field.height + reach) {
      continue;
    }
    TrueStar star;
    star.x = p.x;
    star.y = p.y;
    // Each magnitude brighter multiplies the peak by 10^0.4 ≈ 2.512: with the default amplitude13
    // of 200, magnitude 13 gives 200 and magnitude 8 gives 20000.
    star.amplitude = look.amplitude13 * std::pow(10, -0.4 * (s.mag - 13));
    // The star is round: both axes share the look's sigma.
    star.sigma = star.sigmaMinor = look.sigma;
    field.truth.push_back(star);
    // truthMag runs parallel to truth, so index k of each describes the same star.
    field.truthMag.push_back(s.mag);
  }
  field.rgba = renderField(field.width, field.height, field.truth, look.background, look.noise,
                           look.seed);
  return field;
}

void writeSkyFieldFits(const std::string& path, const SkyField& field) {
  writeFits(path, field.width, field.height, field.rgba, FrameAstrometry{}, nullptr, nullptr);
}

}  // namespace kelvo::test
