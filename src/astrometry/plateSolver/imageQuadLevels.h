#pragma once
// The image quads a search matches against the catalogue, one set per depth of the
// catalogue. Quads of faint stars the database does not hold match nothing: where the
// database holds few stars over a field, the quads are built from about as many of
// the image's brightest stars as it holds there. Depths are rounded to steps of
// kDepthStep, so that places of about the same depth share one set; besides them, the
// set of exactly as many stars as the depth around the hint asks for. Each set is
// built on first use and kept as long as this. Borrows the image stars; any thread
// may ask for a set.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "astrometry/plateSolver/quads.h"

namespace kelvo::plateSolver::detail {

// Image stars quads are built from per catalogue star the field holds.
constexpr double kBrightestPerCatalogStar = 1.5;
// The ratio between neighbouring depths that get sets of their own.
constexpr double kDepthStep = 1.25;

// Quads of the brightest image stars and how a cell's catalogue is read to match them.
struct ImageQuads {
  ImageQuads(std::vector<Star> starsUsed, size_t step, int maxStars, double tolerance);

  size_t step = 0;   // of depth, from the fewest stars
  size_t stars = 0;  // image stars the quads are built from
  std::vector<Quad> quads;
  QuadShapeIndex shapes;  // of quads
  double spacing = 1;     // catalogue field / image field
  size_t catalogStars = 0;
  size_t minMatches = 3;
};

class ImageQuadLevels {
public:
  // fewest: the fewest stars a set is built from, when the image has as many;
  // hintStars: about how many catalogue stars a field holds around the hint, or where
  // the search reaches stars when there are none around it (not a positive finite
  // count: unknown).
  ImageQuadLevels(const std::vector<Star>& stars, size_t fewest, int maxStars, double tolerance,
                  double hintStars);
  ImageQuadLevels(const ImageQuadLevels&) = delete;
  ImageQuadLevels& operator=(const ImageQuadLevels&) = delete;

  // The set for a field that holds about catalogueStars; every image star when that
  // is not a positive finite count or when the database holds as many as they are.
  const ImageQuads& forCatalogue(double catalogueStars);
  // The same for a count known to within spread: current where it is the set for
  // some count in that range, so that a count that differs by chance changes nothing.
  const ImageQuads& forCatalogue(double catalogueStars, double spread, const ImageQuads& current);
  // The set of exactly as many of the brightest stars as hintStars asks for, not
  // rounded to a step (every image star where that is unknown or asks for as many);
  // the step's own set where the counts agree.
  const ImageQuads& exactlyAtHint();

private:
  struct Level {
    std::once_flag built;
    std::unique_ptr<ImageQuads> quads;
  };

  // The depth step for a count: the fewest stars' for a count of none or less, every
  // image star's for an infinite one.
  size_t stepFor(double catalogueStars) const;
  // The stars of a step's set: every image star's for the last.
  size_t countAt(size_t step) const;
  const ImageQuads& atStep(size_t step);
  // The set of level, of count stars, built on first use.
  const ImageQuads& built(Level& level, size_t step, size_t count);

  const std::vector<Star>& stars_;
  std::vector<Star> brightest_;  // by signal to noise, brightest first
  size_t fewest_;
  int maxStars_;
  double tolerance_;
  std::vector<Level> levels_;  // by depth step from the fewest; the last holds every star
  size_t hintStep_;   // the step exactlyAtHint's count is nearest
  size_t hintCount_;  // the stars of exactlyAtHint's set
  Level atHint_;      // that set, where no step's holds as many
};

}  // namespace kelvo::plateSolver::detail
