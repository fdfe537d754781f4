#pragma once
// stretch::Settings: the parameters of a stretch as the user sets them: the curve (MTF,
// asinh or GHS) and each curve's own values and black and white points, with their
// defaults. A plain record; any thread.
#include <cstdint>

namespace kelvo::stretch {

inline constexpr int32_t kModeMtf = 0;
inline constexpr int32_t kModeAsinh = 1;
inline constexpr int32_t kModeGhs = 2;

struct Settings {
  int32_t mode = kModeMtf;
  float black = 0;
  float midtone = 0.5f;
  float white = 1;
  float asinhStretch = 50;  // factor, 1 to 5000
  float asinhBlack = 0;
  float asinhWhite = 1;
  float asinhMidtone = 0.5f;
  float ghsBlack = 0;
  float ghsWhite = 1;
  float ghsStretch = 1;       // D, [0, 20]
  float ghsLocal = 5;         // b, [-5, 15]
  float ghsSymmetry = 0;      // SP, [LP, HP]
  float ghsLowProtect = 0;    // LP, [0, SP]
  float ghsHighProtect = 1;   // HP, [SP, 1]
  // Points stored before they were taken on the frame's unit scale apply to the frame's
  // own values, so such a stretch keeps its output; the next Auto puts them on the unit
  // scale.
  bool pointsOnFrameValues = false;
};

// The settings a pass may use: a mode other than asinh or GHS reads as MTF, a value that
// is not a finite number as a missing one (0), and the midtones are held to [0, 1],
// outside which the MTF has a pole inside the curve.
Settings sanitized(const Settings& settings);

// The black and white points of the current mode.
float blackOf(const Settings& settings);
float whiteOf(const Settings& settings);

}  // namespace kelvo::stretch
