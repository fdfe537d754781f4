#pragma once
// The plate solver's own star detection on the CPU: the luminance is stretched into a
// fixed range and flattened by a local background surface, the background and noise
// come from a histogram, and up to four passes
// from a high threshold down to a low one accept candidates whose half-flux diameter
// and signal-to-noise ratio look like a star. Stateless; runs on the caller's thread.
#include <cstddef>
#include <vector>

namespace kelvo::plateSolver::detail {

struct Background {
  double background = 0;  // histogram mode
  double noise = 0;       // robust standard deviation of the background
  double starLevel = 0, starLevel2 = 0;  // detection levels above the background
};

// A detected star (pixel centres at integer coordinates, row 0 at the top), or a
// catalogue star projected on the tangent plane (arcseconds, snr 1, hfd 2).
struct Star {
  double x = 0, y = 0;
  double snr = 0;
  double hfd = 0;  // half-flux diameter in pixels, at least 0.7
};

// Replaces non-finite values by the finite minimum; a range below 4096 is stretched
// so that the minimum becomes 100 and the 99.9th percentile 20100.
void normalizeForDetection(std::vector<float>& pixels);

// Takes away the sky's slopes and glows, keeping its level: the median of each cell of
// a mesh about 64 pixels on a side (each then the median of it and its neighbours),
// interpolated between cell centres. Non-finite values are left as they are.
void flattenBackground(std::vector<float>& pixels, int width, int height);

// All zero for missing pixels or a size below 1.
Background getBackground(const std::vector<float>& pixels, int width, int height, int maxStars);

// Candidates measured per pass, per star wanted: a pass measures its brightest peaks
// up to that many, however low noise or nebulosity puts its level.
constexpr size_t kMeasuredPerStar = 10;

// At most maxStars stars (the highest snr when more are found); found = the number
// detected before that cap; measured, when given, = the candidates measured in all
// passes. Nothing for missing pixels or a size of 2 or less.
void findStars(const std::vector<float>& pixels, int width, int height, const Background& background,
               double minHfd, int maxStars, std::vector<Star>& stars, size_t& found,
               size_t* measured = nullptr);

}  // namespace kelvo::plateSolver::detail
