#pragma once
// The frame's FWHM from the star detector's fits: the width of the optics' star
// image, as the isolated, unsaturated single stars show it. A saturated star is
// measured on its wings (where its own diffraction spikes add light), and a star with
// a bright neighbour, or a pair too close to resolve, fits wider than one star; in a
// crowded field these are most of the bright stars. Plain functions; any thread.
#include <vector>

namespace kelvo {

struct Star;

// One fit as the frame's FWHM reads it.
struct StarFit {
  float x = 0, y = 0;             // pixels
  float fwhm = 0, fwhmMinor = 0;  // wide and narrow axis, pixels
  float amplitude = 0;            // peak over the background
  bool saturated = false;
  bool accepted = false;  // kept as a star; a rejected fit still lights its neighbours
};

// The median wide-axis FWHM of the accepted, unsaturated fits without a neighbouring
// fit (saturated, or at least a tenth of their height) closer than three FWHM of the
// two, and as round as the frame's such stars (a roundness within 10 % of their
// median: an unresolved pair is not). 0 when no fit qualifies.
float frameFwhm(const std::vector<StarFit>& fits);

// The median of the stars' positive, finite wide-axis FWHMs (the mean of the two
// middle values for an even count); 0 when there is none.
float medianStarFwhm(const std::vector<Star>& stars);

}  // namespace kelvo
