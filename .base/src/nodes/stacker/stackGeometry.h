#pragma once
// How the integrated frames sit on the stack's grid and what the stack says about
// itself: the placement of a frame for the kappa-sigma integrator, the reference WCS
// moved onto the stack's grid, and the exposure summary of the integrated frames.
// Pixels are FITS 1-based throughout. Plain functions; any thread.
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "common/vecmath.h"

namespace kelvo {

// The offset of the stack's grid from the reference's: the median of how far the
// frames' centres land from the reference's centre (T maps a frame's pixels onto the
// reference's, frames of width x height), rounded to whole pixels so that a frame
// registered at a whole-pixel offset, the reference first, is copied and not
// resampled. The centre, not the translation, so that a frame turned by 180° (the
// translation then holds the frame's width and height) sits where it does on the sky.
// A frame whose centre lands nowhere (a projective w of 0) is left out; (0, 0) for none.
vec2 stackBias(const std::vector<mat3>& transforms, int width, int height);

// inverse(T) · translation(bias), mapping a stack pixel onto the frame; the inverse is
// taken by cofactors and is the identity when |det T| <= 1e-12.
mat3 stackPlacement(const mat3& transform, vec2 bias);

// The share of the stack's pixels that no frame covers: a stack `scale` times finer
// than the frames (width x height) on the reference's grid moved by `bias`, frame k
// holding the pixels whose centres T_k⁻¹ maps inside it. Sampled on at most 256 x 256
// of the stack's pixels; 1 for no frames or no size.
double stackUncovered(const std::vector<mat3>& transforms, vec2 bias, int width, int height, int scale);

// Whether so much of the stack holds no frame that the stack must say so: beyond the
// thin edges that dithering leaves, a tenth of the field empty means the frames were
// placed apart.
bool largelyUncovered(double uncovered);

// The reference frame's astrometry on a stack of width x height whose grid is the
// reference's moved by `bias` and `scale` times finer: CRPIX = (CRPIX - bias - 0.5) ×
// scale + 0.5, CD / scale, SIP terms A_ij × scale^(1-i-j), and the hint taken from the
// WCS. Without a valid WCS or size the astrometry is returned as it was.
FrameAstrometry stackAstrometry(const FrameAstrometry& reference, int width, int height, vec2 bias, int scale);

// Total exposure of the frames (flagged, positive, finite), the frame count and the
// sub-exposure when every frame shares one whole-second exposure; written into `into`.
void summariseExposure(const std::vector<const FrameAstrometry*>& frames, FrameAstrometry& into);

}  // namespace kelvo
