#pragma once
// The fences beyond which a minority of a frame's values lie far from all the others,
// as calibration defects do (pixels of 50 or 900 in a frame in [0, 1] divided by a
// flat with dead pixels, of 1e7 or -1e6 in one in ADU, hot pixels, a corner divided by
// a flat near zero): the ranges the display, the Stretch node and the export take
// leave such values out and clamp them, so that they cannot squeeze the frame's own
// values into a few codes.
//
// Read from a coarse histogram of the values' order keys (their 12 leading bits: 4096
// bins, each an eighth of an octave wide at any magnitude): the span from the 10th to
// the 90th percentile is the frame's body (from the 1st to the 99th where that span
// holds only zeros), widened over every further value that lies no more than kGap
// times the span's magnitude beyond it. Values past such a gap are outside the
// fences: at most a tenth of them on either side, so a few percent of far pixels are
// left out as a handful are. A real frame has no such gap (its noise, star profiles
// and gradients fill every magnitude between the sky and the brightest star, and even
// a star of 1.5 pixels FWHM falls by only about three times from one pixel to the
// next), so it keeps its whole range; so does a frame whose body is all zeros, which
// has no scale to judge its values by (nor a single value).
// A histogram of a sample of the pixels may miss the few pixels that bridge such a
// gap: fences read from one are only a hint, to be read again from all of them.
// Plain value; any thread.
#include <cstdint>

namespace kelvo {

struct ValueFences {
  static constexpr int kBins = 4096;
  // How many times the magnitude of the values kept a gap must exceed.
  static constexpr double kGap = 4;

  // No value lies below lowest or above highest except those left out; infinite on
  // a side without such values.
  float lowest;
  float highest;

  // `counts`: kBins counts of (a sample of) the finite values by the 12 leading bits
  // of their order key; min and max: the exact extremes of all of them, counted in.
  static ValueFences of(const uint32_t* counts, float min, float max);
  // Fences that leave nothing out.
  static ValueFences open();

  bool leavesOut(float min, float max) const { return min < lowest || max > highest; }
};

// The order key of a finite float (a < b exactly when key(a) < key(b)) and the value
// of a key, as the histogram's shaders take them.
uint32_t orderKey(float v);
float orderKeyValue(uint32_t key);

}  // namespace kelvo
