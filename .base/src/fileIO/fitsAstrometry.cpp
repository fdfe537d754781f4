/*
 * Reads FITS header keyword text into a FrameAstrometry. fillAstrometry first resets the record.
 * It then fills a sky-field hint from the target coordinates, exposure, frame count and optics
 * keywords, and builds a gnomonic WCS model from CRVAL and CRPIX plus a CD matrix. When CD is
 * unusable, the matrix comes from CDELT with a PC matrix or a CROTA rotation. A valid model
 * replaces the hint's position and scale. All numbers pass through lookup, which accepts only
 * finite leading numbers.
 */
#include "fileIO/fitsAstrometry.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>

#include "fileIO/fitsNumbers.h"

namespace kelvo {

namespace {

std::string trimBlanks(const std::string& text) {
  // Only spaces and tabs count as blanks; an all-blank text gives an empty string.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The keyword's value text when present and non-empty, else null.
const std::string* valueOf(const FitsKeywords& keywords, const char* keyword) {
  const auto it = keywords.find(keyword);
  if (it == keywords.end() || it->second.empty()) return nullptr;
  return &it->second;
}

// True for a finite leading number. A present, non-empty value is written to
// out even when it is then refused (0 for text that is no number).
bool lookup(const FitsKeywords& keywords, const char* keyword, double& out) {
  const std::string* text = valueOf(keywords, keyword);
  if (!text) return false;
  const bool consumed = fitsLeadingDouble(*text, out);
  return consumed && std::isfinite(out);
}

struct Target {
  const char* keyword;
  double* out;
};

bool lookupAll(const FitsKeywords& keywords, std::initializer_list<Target> targets) {
  bool all = true;
  for (const Target& target : targets) {
    // There is no early exit, so later targets are still written after one fails; the result is
    // false if any lookup fails.
    if (!lookup(keywords, target.keyword, *target.out)) all = false;
  }
  return all;
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    // Only ASCII a-z is changed, independent of the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The model is the gnomonic projection of equatorial coordinates; a header that
// names another sky system or projection must not be read as one.
bool axisTypeFits(const FitsKeywords& keywords, const char* keyword, const char* tan,
                  const char* tanSip) {
  const auto it = keywords.find(keyword);
  if (it == keywords.end()) return true;  // no CTYPE: taken as TAN
  const std::string type = upperAscii(it->second);
  // The value must exactly equal one of the two names after upper-casing: "ra---tan" passes, and
  // "RA---SIN" is refused.
  return type == tan || type == tanSip;
}

// The PC matrix element keywords: PCi_j, and the older PC00i00j that some
// archives still carry.
constexpr const char* kPcNames[2][2][2] = {{{"PC1_1", "PC001001"}, {"PC1_2", "PC001002"}},
                                           {{"PC2_1", "PC002001"}, {"PC2_2", "PC002002"}}};

bool hasPcMatrix(const FitsKeywords& keywords) {
  for (const auto& row : kPcNames) {
    for (const auto& names : row) {
      // Any one of the eight keywords present with a non-empty value selects the PC path.
      if (valueOf(keywords, names[0]) || valueOf(keywords, names[1])) return true;
    }
  }
  return false;
}

// CD from CDELT and the PC matrix (missing elements from the identity); false
// when a present PC value is no number.
bool cdFromPc(const FitsKeywords& keywords, double cdelt1, double cdelt2, WCSModel& wcs) {
  double pc[2][2] = {{1, 0}, {0, 1}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      // The PCi_j name is tried first. The first name present decides, so a present but
      // non-numeric value fails the whole matrix instead of falling back to the older name.
      for (const char* name : kPcNames[i][j]) {
        if (!valueOf(keywords, name)) continue;
        if (!lookup(keywords, name, pc[i][j])) return false;
        break;
      }
    }
  }
  // Row i is scaled by CDELTi; for example, CDELT1 = -0.0002 with PC1_1 = 1 gives cd11 = -0.0002.
  wcs.cd11 = cdelt1 * pc[0][0];
  wcs.cd12 = cdelt1 * pc[0][1];
  wcs.cd21 = cdelt2 * pc[1][0];
  wcs.cd22 = cdelt2 * pc[1][1];
  return true;
}

void cdFromCrota(const FitsKeywords& keywords, double cdelt1, double cdelt2, WCSModel& wcs) {
  double rotation = 0;
  // CROTA1 is read only when CROTA2 is missing or not a finite number; if neither is usable, the
  // angle is 0.
  const bool rotated = lookup(keywords, "CROTA2", rotation) || lookup(keywords, "CROTA1", rotation);
  const float angle =
      rotated ? static_cast<float>(static_cast<float>(rotation) * (std::numbers::pi / 180.0)) : 0.0f;
  const double c = std::cos(static_cast<double>(angle));
  const double s = std::sin(static_cast<double>(angle));
  // Example: CROTA2 = 90 with both CDELTs at 1 gives cd11 ≈ 0, cd12 = -1, cd21 = 1, cd22 ≈ 0.
  wcs.cd11 = cdelt1 * c;
  wcs.cd12 = -cdelt2 * s;
  wcs.cd21 = cdelt1 * s;
  wcs.cd22 = cdelt2 * c;
}

}  // namespace

bool parseSexagesimal(const std::string& input, double& value) {
  std::string text = trimBlanks(input);
  if (text.empty()) return false;
  for (char& c : text) {
    if (c == ':' || c == ',') c = ' ';
  }
  double sign = 1;
  // The sign is removed first and applied to the total. Otherwise "-00:30" would read -0 and then
  // add 0.5, giving +0.5 instead of -0.5.
  if (text[0] == '+' || text[0] == '-') {
    sign = text[0] == '-' ? -1 : 1;
    text = trimBlanks(text.substr(1));
  }
  double d = 0, m = 0, s = 0;
  const int read = std::sscanf(text.c_str(), "%lf %lf %lf", &d, &m, &s);
  // A read count below 1 covers both no number and empty text; anything after the third number is
  // ignored, and "12 x" reads as 12.
  if (read < 1) return false;
  double result = d;
  if (read >= 2) result += m / 60.0;
  if (read >= 3) result += s / 3600.0;
  // Example: "-12:30:36" gives 12 + 0.5 + 0.01, so the value is -12.51.
  value = sign * result;
  return std::isfinite(value);
}

void fillAstrometry(const FitsKeywords& keywords, int width, int height, FrameAstrometry& record) {
  // The reset means a keyword that is not found leaves the default, not a value from an earlier
  // frame.
  record = FrameAstrometry{};
  SkyFieldHint& hint = record.hint;

  bool hasRa = false;
  double angle = 0;
  // OBJCTRA is in hours, 0 up to but not including 24. When it is present and non-empty, RA is not
  // consulted even if OBJCTRA is refused.
  if (const std::string* text = valueOf(keywords, "OBJCTRA")) {
    if (parseSexagesimal(*text, angle) && angle >= 0 && angle < 24) {
      hint.raHours = angle;
      hasRa = true;
    }
  } else if (const std::string* ra = valueOf(keywords, "RA")) {
    if (parseSexagesimal(*ra, angle) && std::fabs(angle) <= 360) {
      // RA is in degrees: 180 becomes 12 hours.
      hint.raHours = angle / 15.0;
      hasRa = true;
    }
  }
  bool hasDec = false;
  const std::string* decText = valueOf(keywords, "OBJCTDEC");
  // DEC is used only when OBJCTDEC is missing or empty; neither value is range-checked.
  if (!decText) decText = valueOf(keywords, "DEC");
  if (decText && parseSexagesimal(*decText, angle)) {
    hint.decDeg = angle;
    hasDec = true;
  }
  hint.hasRaDec = hasRa && hasDec;

  const bool exposure = lookup(keywords, "EXPTIME", record.exposureSec) ||
                        lookup(keywords, "EXPOSURE", record.exposureSec);
  // A negative exposure stays in exposureSec but leaves hasExposure false.
  record.hasExposure = exposure && record.exposureSec >= 0;

  if (const std::string* text = valueOf(keywords, "OBJECT")) record.object = *text;
  if (const std::string* text = valueOf(keywords, "DATE-OBS")) record.dateObs = *text;

  double count = 0;
  if (lookup(keywords, "NCOMBINE", count) && count >= 1 && count < 100000000.0) {
    // The value is rounded: 9.6 gives 10. The upper bound keeps the count within int32_t.
    record.frameCount = static_cast<int32_t>(std::round(count));
  }
  double subExposure = 0;
  // SUBEXP is read only after a usable frame count has been found.
  if (record.frameCount >= 1 && lookup(keywords, "SUBEXP", subExposure) && subExposure > 0) {
    record.subExposureSec = subExposure;
    record.hasSubExposure = true;
  }

  const bool focal = lookup(keywords, "FOCALLEN", hint.focalLengthMm) ||
                     lookup(keywords, "FOCALLENGTH", hint.focalLengthMm);
  const bool pixel = lookup(keywords, "XPIXSZ", hint.pixelSizeUm) ||
                     lookup(keywords, "PIXSIZE1", hint.pixelSizeUm) ||
                     lookup(keywords, "PIXSIZE", hint.pixelSizeUm);
  hint.hasOptics = focal && pixel;
  if (hint.hasOptics && hint.focalLengthMm > 0 && hint.pixelSizeUm > 0) {
    hint.hasScale = true;
    // Example: a pixel size of 3.76 and a focal length of 500 give 3.76 * 206.265 / 500 / 3600 ≈
    // 0.000431 degrees per pixel.
    hint.scaleDegPerPixel = hint.pixelSizeUm * 206.265 / hint.focalLengthMm / 3600.0;
  }

  WCSModel& wcs = record.wcs;
  // Every keyword is looked up (no short cut): each lands in the model as read.
  const bool reference = lookupAll(keywords, {{"CRVAL1", &wcs.crval1},
                                              {"CRVAL2", &wcs.crval2},
                                              {"CRPIX1", &wcs.crpix1},
                                              {"CRPIX2", &wcs.crpix2}});
  bool matrix = lookupAll(keywords, {{"CD1_1", &wcs.cd11},
                                     {"CD1_2", &wcs.cd12},
                                     {"CD2_1", &wcs.cd21},
                                     {"CD2_2", &wcs.cd22}});
  // The CD keywords take priority. Partly read CD values are overwritten on the CDELT path; if
  // CDELT is missing, the model is refused.
  if (!matrix) {
    double cdelt1 = 0, cdelt2 = 0;
    if (lookupAll(keywords, {{"CDELT1", &cdelt1}, {"CDELT2", &cdelt2}})) {
      // PCi_j scales by CDELTi (CD = CDELT x PC) and takes precedence over CROTA.
      if (hasPcMatrix(keywords)) {
        matrix = cdFromPc(keywords, cdelt1, cdelt2, wcs);
      } else {
        cdFromCrota(keywords, cdelt1, cdelt2, wcs);
        matrix = true;
      }
    }
  }
  wcs.width = width;
  wcs.height = height;
  const bool tan = axisTypeFits(keywords, "CTYPE1", "RA---TAN", "RA---TAN-SIP") &&
                   axisTypeFits(keywords, "CTYPE2", "DEC--TAN", "DEC--TAN-SIP");
  // A missing CTYPE counts as TAN, so the model needs the reference, the matrix and no conflicting
  // axis type.
  wcs.ok = reference && matrix && tan;

  if (wcs.ok) {
    hint.hasRaDec = true;
    hint.hasScale = true;
    // CRVAL1 is in degrees, so dividing by 15 gives hours.
    hint.raHours = wcs.crval1 / 15.0;
    hint.decDeg = wcs.crval2;
    hint.scaleDegPerPixel = wcs.pixelScaleDeg();
    hint.hasRadius = true;
    hint.radiusDeg = wcs.radiusDeg();
  } else if (hint.hasScale) {
    hint.hasRadius = true;
    // The search radius is half the image diagonal times the scale: 4000 x 3000 at 0.000431 gives
    // 2500 * 0.000431 ≈ 1.08 degrees.
    hint.radiusDeg = std::sqrt(static_cast<double>(width) * width +
                               static_cast<double>(height) * height) *
                     0.5 * hint.scaleDegPerPixel;
  }
}

}  // namespace kelvo
