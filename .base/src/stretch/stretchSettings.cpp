/*
 * Sanitises a stretch's settings and picks the black and white points of its mode; the tone and
 * the GPU pass read the points through blackOf and whiteOf only after sanitising.
 */
#include "stretch/stretchSettings.h"

#include <initializer_list>

#include "stretch/stretchClamp.h"

namespace kelvo::stretch {

Settings sanitized(const Settings& settings) {
  Settings s = settings;
  // Any other mode, such as 7 or -1, falls back to MTF, the same case the default branches of
  // blackOf and whiteOf take.
  if (s.mode != kModeAsinh && s.mode != kModeGhs) s.mode = kModeMtf;
  for (float* v : {&s.black, &s.midtone, &s.white, &s.asinhStretch, &s.asinhBlack, &s.asinhWhite,
                   &s.asinhMidtone, &s.ghsBlack, &s.ghsWhite, &s.ghsStretch, &s.ghsLocal,
                   &s.ghsSymmetry, &s.ghsLowProtect, &s.ghsHighProtect}) {
    *v = finiteOrZero(*v);
  }
  // Runs after the finite check, so a NaN midtone has already become 0 and stays 0 here.
  s.midtone = clampTo(s.midtone, 0, 1);
  s.asinhMidtone = clampTo(s.asinhMidtone, 0, 1);
  return s;
}

float blackOf(const Settings& settings) {
  switch (settings.mode) {
    case kModeAsinh: return settings.asinhBlack;
    case kModeGhs: return settings.ghsBlack;
    default: return settings.black;
  }
}

float whiteOf(const Settings& settings) {
  switch (settings.mode) {
    case kModeAsinh: return settings.asinhWhite;
    case kModeGhs: return settings.ghsWhite;
    default: return settings.white;
  }
}

}  // namespace kelvo::stretch
