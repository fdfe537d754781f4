/*
 * Level k holds the fewest count times kDepthStep to the k, rounded, and the last level holds
 * every image star. stepFor maps a catalogue count to a level, countAt maps a level to its stars,
 * and built makes each set once under its level's once_flag.
 */
#include "astrometry/plateSolver/imageQuadLevels.h"

#include <algorithm>
#include <cmath>

namespace kelvo::plateSolver::detail {
namespace {

std::vector<Quad> quadsOf(const std::vector<Star>& stars) {
  std::vector<Quad> quads;
  buildQuads(stars, stars.size(), quads);
  return quads;
}

// The stars of depth step k above the fewest.
size_t starsAtStep(size_t fewest, size_t k) {
  return size_t(std::lround(double(fewest) * std::pow(kDepthStep, double(k))));
}

// The depth steps whose sets hold fewer stars than the image.
size_t stepsBelow(size_t fewest, size_t imageStars) {
  // With fewest 20 and 40 image stars, steps 0 to 3 hold 20, 25, 31 and 39, and step 4 would hold
  // 49, so 4 is returned.
  size_t steps = 0;
  while (starsAtStep(fewest, steps) < imageStars) ++steps;
  return steps;
}

}  // namespace

ImageQuads::ImageQuads(std::vector<Star> starsUsed, size_t step, int maxStars, double tolerance)
    : step(step), stars(starsUsed.size()), quads(quadsOf(starsUsed)), shapes(quads, tolerance) {
  // Fewer image stars make sparser quads: the catalogue is read over a wider field.
  spacing = stars > 140 ? 1 : stars < 35 ? 2 : 2 * std::sqrt(35.0 / double(stars));
  // spacing falls from 2 at 35 stars to 1 at 140 with no jump; at 70 stars it is 1.41, and
  // catalogStars is twice maxStars.
  catalogStars = size_t(std::lround(spacing * spacing * maxStars));
  minMatches = stars / 140 + 3;
}

// fewest_ must stay declared before levels_, which is sized from it; a fewest of 0 becomes 1,
// which keeps stepFor's logarithm finite.
ImageQuadLevels::ImageQuadLevels(const std::vector<Star>& stars, size_t fewest, int maxStars, double tolerance,
                                 double hintStars)
    : stars_(stars),
      brightest_(stars),
      fewest_(std::max<size_t>(fewest, 1)),
      maxStars_(maxStars),
      tolerance_(tolerance),
      levels_(stepsBelow(fewest_, stars.size()) + 1),
      hintStep_(levels_.size() - 1),
      hintCount_(stars.size()) {
  // The sort is stable, so stars of equal signal keep their given order and a count picks the same
  // stars each time.
  std::stable_sort(brightest_.begin(), brightest_.end(), [](const Star& a, const Star& b) { return a.snr > b.snr; });
  if (hintStars > 0 && std::isfinite(hintStars)) {
    const size_t wanted = std::max(size_t(std::lround(kBrightestPerCatalogStar * hintStars)), fewest_);
    if (wanted < stars.size()) {
      hintStep_ = stepFor(hintStars);
      hintCount_ = wanted;
    }
  }
}

const ImageQuads& ImageQuadLevels::forCatalogue(double catalogueStars) {
  return atStep(catalogueStars > 0 ? stepFor(catalogueStars) : levels_.size() - 1);
}

const ImageQuads& ImageQuadLevels::forCatalogue(double catalogueStars, double spread, const ImageQuads& current) {
  // The current set stays while any count within spread would pick its step.
  if (current.step >= stepFor(catalogueStars - spread) && current.step <= stepFor(catalogueStars + spread)) {
    return current;
  }
  return atStep(stepFor(catalogueStars));
}

size_t ImageQuadLevels::stepFor(double catalogueStars) const {
  const size_t every = levels_.size() - 1;
  if (!std::isfinite(catalogueStars)) return every;
  const double wanted = std::max(kBrightestPerCatalogStar * catalogueStars, double(fewest_));
  // With fewest 20 and a count of 20, wanted is 30, and log 1.5 / log 1.25 = 1.82 rounds to step
  // 2.
  return std::min(size_t(std::lround(std::log(wanted / double(fewest_)) / std::log(kDepthStep))), every);
}

const ImageQuads& ImageQuadLevels::exactlyAtHint() {
  if (countAt(hintStep_) == hintCount_) return atStep(hintStep_);
  return built(atHint_, hintStep_, hintCount_);
}

size_t ImageQuadLevels::countAt(size_t step) const {
  return step + 1 == levels_.size() ? stars_.size() : starsAtStep(fewest_, step);
}

const ImageQuads& ImageQuadLevels::atStep(size_t step) { return built(levels_[step], step, countAt(step)); }

const ImageQuads& ImageQuadLevels::built(Level& level, size_t step, size_t count) {
  std::call_once(level.built, [&] {
    // Below the full count this takes the brightest count stars; otherwise it takes the stars in
    // their given order.
    std::vector<Star> used =
        count >= stars_.size() ? stars_ : std::vector<Star>(brightest_.begin(), brightest_.begin() + long(count));
    level.quads = std::make_unique<ImageQuads>(std::move(used), step, maxStars_, tolerance_);
  });
  return *level.quads;
}

}  // namespace kelvo::plateSolver::detail
