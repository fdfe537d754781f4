#include "astrometry/starFwhm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analyzers/median.h"
#include "astrometry/star.h"

namespace kelvo {

namespace {

// A neighbour this close, in FWHM of the wider of the two, shares the star's fit region.
constexpr float kIsolationFwhms = 3;
// A neighbour fainter than this share of the star's height hardly moves its fit.
constexpr float kNeighbourShare = 0.1f;
constexpr float kRoundnessTolerance = 0.9f;

bool measured(const StarFit& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.fwhm) && f.fwhm > 0 &&
         std::isfinite(f.fwhmMinor) && f.fwhmMinor > 0 && std::isfinite(f.amplitude);
}

float roundness(const StarFit& f) { return std::min(f.fwhmMinor / f.fwhm, 1.0f); }

// The fits in square cells, for the neighbours of a point.
class FitGrid {
public:
  FitGrid(const std::vector<StarFit>& fits, float cell) : cell_(cell) {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (const StarFit& f : fits) {
      if (!measured(f)) continue;
      minX = first ? f.x : std::min(minX, f.x);
      minY = first ? f.y : std::min(minY, f.y);
      maxX = first ? f.x : std::max(maxX, f.x);
      maxY = first ? f.y : std::max(maxY, f.y);
      first = false;
    }
    originX_ = minX;
    originY_ = minY;
    columns_ = int((maxX - minX) / cell_) + 1;
    rows_ = int((maxY - minY) / cell_) + 1;
    start_.assign(size_t(columns_) * rows_ + 1, 0);
    for (const StarFit& f : fits) {
      if (measured(f)) ++start_[cellOf(f.x, f.y) + 1];
    }
    for (size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    members_.resize(start_.back());
    std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
    for (uint32_t i = 0; i < fits.size(); ++i) {
      if (measured(fits[i])) members_[next[cellOf(fits[i].x, fits[i].y)]++] = i;
    }
  }

  // Calls visit(index) for every fit in the cells within `radius` of (x, y).
  template <typename Visit>
  void around(float x, float y, float radius, Visit visit) const {
    const int x0 = std::max(int((x - radius - originX_) / cell_), 0);
    const int x1 = std::min(int((x + radius - originX_) / cell_), columns_ - 1);
    const int y0 = std::max(int((y - radius - originY_) / cell_), 0);
    const int y1 = std::min(int((y + radius - originY_) / cell_), rows_ - 1);
    for (int r = y0; r <= y1; ++r) {
      for (int c = x0; c <= x1; ++c) {
        const size_t cell = size_t(r) * columns_ + c;
        for (uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) visit(members_[k]);
      }
    }
  }

private:
  size_t cellOf(float x, float y) const {
    const int c = std::clamp(int((x - originX_) / cell_), 0, columns_ - 1);
    const int r = std::clamp(int((y - originY_) / cell_), 0, rows_ - 1);
    return size_t(r) * columns_ + c;
  }

  float cell_;
  float originX_ = 0, originY_ = 0;
  int columns_ = 1, rows_ = 1;
  std::vector<uint32_t> start_;
  std::vector<uint32_t> members_;
};

}  // namespace

float frameFwhm(const std::vector<StarFit>& fits) {
  std::vector<float> widths;
  for (const StarFit& f : fits) {
    if (measured(f)) widths.push_back(f.fwhm);
  }
  if (widths.empty()) return 0;
  // Cells of about the isolation distance of a typical fit.
  const FitGrid grid(fits, std::max(kIsolationFwhms * median_inplace(widths), 1.0f));
  const auto candidate = [&](const StarFit& f) { return f.accepted && !f.saturated && measured(f); };
  const auto disturbs = [](const StarFit& neighbour, const StarFit& star) {
    return neighbour.saturated || neighbour.amplitude >= kNeighbourShare * star.amplitude;
  };

  // A pair closer than three FWHM of the wider: found from the wider one's side. A
  // rejected fit's width may be that of no star, and reaches only as far as the
  // star's own.
  std::vector<bool> crowded(fits.size(), false);
  for (uint32_t i = 0; i < fits.size(); ++i) {
    const StarFit& a = fits[i];
    if (!a.accepted || !measured(a)) continue;
    const float reach = kIsolationFwhms * a.fwhm;
    grid.around(a.x, a.y, reach, [&](uint32_t j) {
      const StarFit& b = fits[j];
      if (j == i || std::hypot(b.x - a.x, b.y - a.y) >= reach) return;
      if (candidate(a) && disturbs(b, a)) crowded[i] = true;
      if (candidate(b) && disturbs(a, b)) crowded[j] = true;
    });
  }

  std::vector<float> roundnesses;
  for (uint32_t i = 0; i < fits.size(); ++i) {
    if (candidate(fits[i]) && !crowded[i]) roundnesses.push_back(roundness(fits[i]));
  }
  const float typical = median_inplace(roundnesses);
  widths.clear();
  for (uint32_t i = 0; i < fits.size(); ++i) {
    const StarFit& f = fits[i];
    if (candidate(f) && !crowded[i] && roundness(f) >= kRoundnessTolerance * typical) {
      widths.push_back(f.fwhm);
    }
  }
  return median_inplace(widths);
}

float medianStarFwhm(const std::vector<Star>& stars) {
  std::vector<float> widths;
  widths.reserve(stars.size());
  for (const Star& star : stars) {
    if (star.fwhm > 0 && std::isfinite(star.fwhm)) widths.push_back(star.fwhm);
  }
  return median_inplace(widths);
}

}  // namespace kelvo
