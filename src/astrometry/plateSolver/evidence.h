#pragma once
// How likely a plate solution's star pairs are to have arisen by chance: were the
// image placed on some other sky, how many of the catalogue stars falling on it would
// find an image star within the match radius, given how densely the image's stars lie
// around each of them. Pure functions; any thread.
#include <cstddef>
#include <vector>

#include "astrometry/plateSolver/coords.h"
#include "astrometry/plateSolver/detect.h"

namespace kelvo::plateSolver::detail {

// The expected number of catalogue stars (tangent plane, arcseconds) that the constants
// place on the width x height image and that have an image star within radius pixels
// by chance. The image stars' density is taken over a coarse mesh of the image, so
// that a cluster or the Milky Way's band counts as dense where it lies.
double chancePairs(const std::vector<Star>& imageStars, const std::vector<Star>& catalogStars,
                   const PlateConstants& constants, double radius, int width, int height);

// log10 of the chance that a Poisson count of mean expected reaches count or more; 0
// when count is not above the mean.
double log10PoissonTail(double expected, size_t count);

}  // namespace kelvo::plateSolver::detail
