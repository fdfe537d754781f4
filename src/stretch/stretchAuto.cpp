#include "stretch/stretchAuto.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "analyzers/unitRange.h"
#include "common/log.h"
#include "stretch/stretchAsinh.h"
#include "stretch/stretchClamp.h"
#include "stretch/stretchGHS.h"
#include "stretch/stretchLevels.h"
#include "stretch/stretchMTF.h"
#include "stretch/stretchTone.h"

namespace kelvo::stretch {

namespace {

// A tone below half the first 8-bit code shows black, one above half the last white.
constexpr float kBlackest = 0.5f / 255;
constexpr float kWhitest = 254.5f / 255;

}  // namespace

bool autoUsable(const LumaRange& luma, const BackgroundStats& background) {
  const float range = luma.max - luma.min;
  const bool backgroundOk = background.ok && std::isfinite(background.level) &&
                            std::isfinite(background.spread) && std::isfinite(background.noise);
  if (range > 1e-20f && std::isfinite(range) && backgroundOk) return true;
  log_file::global().warning("[stretch] auto skipped: range=%.6g min=%.6f max=%.6f median=%.6f bgOk=%d",
                             range, luma.min, luma.max, luma.median, backgroundOk ? 1 : 0);
  return false;
}

bool fitAuto(Settings& settings, const LumaRange& luma, const BackgroundStats& background, float maxWB,
             float whiteP, const UnitRange& range) {
  if (!autoUsable(luma, background)) return false;
  // Solved on the unit scale, whose limits the fits are made for (the MTF white point's
  // [0.1, 1] above all) and on which the pass applies the points; logged in the frame's
  // values.
  const float bg = typicalLevel(background);
  const float sigma = std::max(toneSpread(background) * range.scale, 1e-7f);
  const Levels levels = solveLevels(range.toUnit(luma.min), range.toUnit(luma.max), range.toUnit(maxWB),
                                    range.toUnit(whiteP), range.toUnit(bg), sigma);
  const float sigmaShown = sigma / range.scale;
  log_file& log = log_file::global();
  if (!levels.ok) {
    log.warning("[stretch] auto skipped: solve failed | min=%.6f maxL=%.6f maxWB=%.6f whiteP=%.6f bg=%.6f "
                "sigma=%.6f",
                luma.min, luma.max, maxWB, whiteP, bg, sigmaShown);
    return false;
  }

  const Settings before = settings;
  Settings& s = settings;
  if (s.pointsOnFrameValues) {
    // The other curves' points move onto the unit scale with the fitted ones.
    for (float* point : {&s.black, &s.white, &s.asinhBlack, &s.asinhWhite, &s.ghsBlack, &s.ghsWhite})
      *point = range.toUnit(*point);
    s.pointsOnFrameValues = false;
  }
  if (s.mode == kModeGhs) {
    const ghs::AutoResult r = ghs::solveAuto(levels);
    s.ghsSymmetry = r.symmetry;
    s.ghsLowProtect = 0;
    s.ghsHighProtect = r.highProtect;
    s.ghsBlack = r.black;
    s.ghsWhite = r.white;
    s.ghsStretch = r.stretch;
    s.ghsLocal = r.local;
    log.message("[stretch] auto GHS | bg=%.6f sigma=%.6f black=%.6f white=%.6f target=%.3f strength=%.3f "
                "b=%.3f sp=%.6f hp=%.3f",
                bg, sigmaShown, range.fromUnit(s.ghsBlack), range.fromUnit(s.ghsWhite), ghs::kTargetBackground, s.ghsStretch, s.ghsLocal,
                s.ghsSymmetry, s.ghsHighProtect);
  } else if (s.mode == kModeAsinh) {
    const asinh::AutoResult r = asinh::solveAuto(levels);
    s.asinhBlack = r.black;
    s.asinhWhite = r.white;
    s.asinhStretch = r.stretch;
    s.asinhMidtone = r.midtone;
    log.message("[stretch] auto Asinh | bg=%.6f sigma=%.6f black=%.6f white=%.6f bgNorm=%.6f target=%.6f "
                "asinh=%.3f",
                bg, sigmaShown, range.fromUnit(s.asinhBlack), range.fromUnit(s.asinhWhite), r.bgNorm, r.target, s.asinhStretch);
  } else {
    // The midtone is fitted to the background's place below the white point used,
    // which is held to [0.1, 1]: one raised there would otherwise leave it dark.
    Levels held = levels;
    held.white = clampTo(levels.white, 0.1f, 1.0f);
    held.bgNorm = clampTo((levels.bg - levels.black) / std::max(held.white - levels.black, 1e-6f), 1e-6f, 0.999999f);
    const mtf::AutoResult r = mtf::solveAuto(held);
    s.black = levels.black;
    s.white = held.white;
    s.midtone = r.midtone;
    log.message("[stretch] auto MTF | bg=%.6f sigma=%.6f black=%.6f white=%.6f bgNorm=%.6f target=%.3f "
                "mid=%.6f",
                bg, sigmaShown, range.fromUnit(s.black), range.fromUnit(s.white), held.bgNorm, r.target, s.midtone);
  }
  // A fit is a picture: a sky with noise must not land, noise and all, in the first
  // 8-bit code, as it does when a few far values squeeze the frame's own into it, nor
  // all in the last. A sky without noise (a synthetic frame on exact zero) shows as
  // it is.
  const Tone tone = toneOf(s, range);
  const float spread = 3 * toneSpread(background);
  const float darkest = map(bg - spread, tone);
  const float brightest = map(bg + spread, tone);
  if (background.noise > 0 && !(brightest >= kBlackest && darkest <= kWhitest)) {
    log.warning("[stretch] auto skipped: the fit leaves the sky black or white | sky from %.6f to %.6f, "
                "bg=%.6g sigma=%.6g",
                darkest, brightest, bg, sigmaShown);
    settings = before;
    return false;
  }
  return true;
}

}  // namespace kelvo::stretch
