#pragma once
// How the integrated frames sit on the stack's grid and what the stack says about
// itself: the placement of a frame for the kappa-sigma integrator, the reference WCS
// moved onto the stack's grid, and the exposure summary of the integrated frames.
// Pixels are FITS 1-based throughout. Plain functions; any thread.
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "common/vecmath.h"

namespace kelvo {

// The offset of the stack's grid from the reference's: the median of the frames'
// translations (xs, ys), rounded to whole pixels so that a frame registered at a
// whole-pixel offset, the reference first, is copied and not resampled. (0, 0) for none.
vec2 stackBias(std::vector<float> xs, std::vector<float> ys);

// inverse(T) · translation(bias), mapping a stack pixel onto the frame; the inverse is
// taken by cofactors and is the identity when |det T| <= 1e-12.
mat3 stackPlacement(const mat3& transform, vec2 bias);

// The reference frame's astrometry on a stack of width x height whose grid is the
// reference's moved by `bias` and `scale` times finer: CRPIX = (CRPIX - bias - 0.5) ×
// scale + 0.5, CD / scale, SIP terms A_ij × scale^(1-i-j), and the hint taken from the
// WCS. Without a valid WCS or size the astrometry is returned as it was.
FrameAstrometry stackAstrometry(const FrameAstrometry& reference, int width, int height, vec2 bias, int scale);

// Total exposure of the frames (flagged, positive, finite), the frame count and the
// sub-exposure when every frame shares one whole-second exposure; written into `into`.
void summariseExposure(const std::vector<const FrameAstrometry*>& frames, FrameAstrometry& into);

}  // namespace kelvo
