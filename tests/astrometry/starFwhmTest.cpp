// The frame's FWHM from the detector's fits: which fits it takes (isolated,
// unsaturated, as round as the frame's stars) on lists made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "astrometry/starFwhm.h"

namespace kelvo {
namespace {

// Isolated round stars of FWHM 3.5 on a grid 40 pixels apart.
std::vector<StarFit> grid(int count, float roundness = 1) {
  std::vector<StarFit> fits;
  for (int k = 0; k < count; ++k) {
    fits.push_back({40.0f * float(k % 10), 40.0f * float(k / 10), 3.5f, 3.5f * roundness, 0.5f, false, true});
  }
  return fits;
}

struct Case {
  std::string name;
  std::vector<StarFit> fits;
  float expected;
};

// Each case holds more fits that must be left out than fits to take, so taking them
// would move the median.
std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"isolated round stars", grid(9), 3.5f});
  {
    // Saturated stars, fitted wider on their wings.
    std::vector<StarFit> fits = grid(5);
    for (int k = 0; k < 20; ++k) fits.push_back({420.0f + 40 * k, 500, 5.0f, 5.0f, 40, true, true});
    all.push_back({"saturated stars left out", fits, 3.5f});
  }
  {
    // Pairs 6 pixels apart; a neighbour of a tenth of the height counts.
    std::vector<StarFit> fits = grid(5);
    for (int k = 0; k < 10; ++k) {
      fits.push_back({1000.0f + 40 * k, 1000, 4.5f, 4.5f, 0.5f, false, true});
      fits.push_back({1006.0f + 40 * k, 1000, 4.5f, 4.5f, 0.05f, false, true});
    }
    all.push_back({"pairs left out", fits, 3.5f});
  }
  {
    // A saturated star's wide fit reaches a star 20 pixels away; a rejected fit (a
    // piece of a spike) still lights the star beside it.
    std::vector<StarFit> fits = grid(5);
    for (int k = 0; k < 6; ++k) {
      fits.push_back({2000.0f + 60 * k, 2000, 5.0f, 5.0f, 0.5f, false, true});
      fits.push_back({2020.0f + 60 * k, 2000, 8.0f, 8.0f, 40, true, true});
      fits.push_back({2000.0f + 60 * k, 2200, 5.0f, 5.0f, 0.5f, false, true});
      fits.push_back({2006.0f + 60 * k, 2200, 3.0f, 1.0f, 0.5f, false, false});
    }
    all.push_back({"neighbours within three FWHM", fits, 3.5f});
  }
  {
    // Unresolved pairs, as elongated as 0.6, among round stars of two widths.
    std::vector<StarFit> fits = grid(9);
    for (int k = 0; k < 8; ++k) fits.push_back({1000.0f + 40 * k, 1000, 5.5f, 3.3f, 0.5f, false, true});
    for (int k = 0; k < 2; ++k) fits.push_back({1000.0f + 40 * k, 1200, 6.0f, 6.0f, 0.5f, false, true});
    all.push_back({"elongated among round stars", fits, 3.5f});
  }
  all.push_back({"a trailed frame: every star elongated", grid(9, 0.6f), 3.5f});
  {
    std::vector<StarFit> fits = grid(3);
    for (StarFit& f : fits) f.saturated = true;
    all.push_back({"only saturated stars", fits, 0});
  }
  {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<StarFit> fits = grid(3);
    for (int k = 0; k < 4; ++k) {
      fits.push_back({nan, 1000.0f + 40 * k, 9, 9, 0.5f, false, true});
      fits.push_back({1000.0f + 40 * k, 300, nan, 9, 0.5f, false, true});
      fits.push_back({1000.0f + 40 * k, 500, 9, 0, 0.5f, false, true});
    }
    all.push_back({"fits that measured nothing", fits, 3.5f});
  }
  all.push_back({"no fits", {}, 0});
  return all;
}

TEST(StarFwhmTest, MedianOfTheIsolatedUnsaturatedSingleStars) {
  for (const Case& c : cases()) EXPECT_FLOAT_EQ(frameFwhm(c.fits), c.expected) << c.name;
}

}  // namespace
}  // namespace kelvo
