#include "astrometry/plateSolver/solve.h"

#include "astrometry/plateSolver/cellSearch.h"
#include "astrometry/plateSolver/evidence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace kelvo::plateSolver {
namespace detail {
namespace {

constexpr double kDeg = M_PI / 180;

// The 0-based pixel where the constants put tangent-plane point (xi, eta); false when
// they are singular.
bool toPixel(const PlateConstants& k, double xi, double eta, double& x, double& y) {
  const double det = k.a * k.e - k.b * k.d;
  if (std::fabs(det) < 1e-12) return false;
  const double u = xi - k.c, v = eta - k.f;
  x = (k.e * u - k.b * v) / det;
  y = (k.a * v - k.d * u) / det;
  return true;
}

void project(const std::vector<CatalogStar>& catalog, double ra, double dec, std::vector<Star>& stars) {
  stars.clear();
  stars.reserve(catalog.size());
  for (const CatalogStar& s : catalog) {
    Star p;
    equatorialStandard(ra, dec, s.ra, s.dec, 1, p.x, p.y);
    p.snr = 1;
    p.hfd = 2;
    stars.push_back(p);
  }
}

std::vector<Star> project(const std::vector<CatalogStar>& catalog, double ra, double dec) {
  std::vector<Star> stars;
  project(catalog, ra, dec, stars);
  return stars;
}

// Image stars listed in square cells of 6 pixels over their bounding box.
class StarGrid {
public:
  static constexpr double kCell = 6;

  explicit StarGrid(const std::vector<Star>& stars) {
    minX_ = maxX_ = stars[0].x;
    minY_ = maxY_ = stars[0].y;
    for (const Star& s : stars) {
      minX_ = std::min(minX_, s.x);
      maxX_ = std::max(maxX_, s.x);
      minY_ = std::min(minY_, s.y);
      maxY_ = std::max(maxY_, s.y);
    }
    nx_ = int(std::ceil((maxX_ - minX_) / kCell)) + 1;
    ny_ = int(std::ceil((maxY_ - minY_) / kCell)) + 1;
    cells_.resize(size_t(nx_) * size_t(ny_));
    for (size_t k = 0; k < stars.size(); ++k) cells_[cellOf(stars[k].x, stars[k].y)].push_back(k);
  }

  bool inside(double x, double y, double margin) const {
    return x >= minX_ - margin && x <= maxX_ + margin && y >= minY_ - margin && y <= maxY_ + margin;
  }

  // The nearest unused star within radius of (x, y) among the 3 x 3 cells around it.
  long nearest(const std::vector<Star>& stars, const std::vector<uint8_t>& used, double x, double y,
               double radius) const {
    const int cx = column(x), cy = row(y);
    long best = -1;
    double bestD = radius * radius;
    for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, ny_ - 1); ++j) {
      for (int i = std::max(cx - 1, 0); i <= std::min(cx + 1, nx_ - 1); ++i) {
        for (const size_t k : cells_[size_t(j) * size_t(nx_) + size_t(i)]) {
          if (used[k]) continue;
          const double d = (stars[k].x - x) * (stars[k].x - x) + (stars[k].y - y) * (stars[k].y - y);
          if (d < bestD) {
            bestD = d;
            best = long(k);
          }
        }
      }
    }
    return best;
  }

private:
  int column(double x) const { return std::clamp(int(std::floor((x - minX_) / kCell)), 0, nx_ - 1); }
  int row(double y) const { return std::clamp(int(std::floor((y - minY_) / kCell)), 0, ny_ - 1); }
  size_t cellOf(double x, double y) const { return size_t(row(y)) * size_t(nx_) + size_t(column(x)); }

  double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
  int nx_ = 1, ny_ = 1;
  std::vector<std::vector<size_t>> cells_;
};

// The centre (radians) of the spiral's cell (x, y) around the hint, cells fov apart;
// false for a cell the search skips: turned past the pole's reach, or farther from the
// hint than the search radius and half a field.
bool cellCentre(const SolveInput& input, double fov, int x, int y, double& ra, double& dec) {
  dec = input.hint.decDeg * kDeg + y * fov;
  double turn = 0;
  if (dec > M_PI / 2) {
    dec = M_PI - dec;
    turn = M_PI;
  } else if (dec < -M_PI / 2) {
    dec = -M_PI - dec;
    turn = M_PI;
  }
  const double o = x * fov / std::cos(dec > 0 ? dec - fov / 2 : dec + fov / 2);
  if (o > M_PI / 2 + fov / 2 || o < -M_PI / 2) return false;
  ra = std::fmod(input.hint.raHours * 15 * kDeg + turn + o, 2 * M_PI);
  if (ra < 0) ra += 2 * M_PI;
  const double hintRa = input.hint.raHours * 15 * kDeg, hintDec = input.hint.decDeg * kDeg;
  return angSep(ra, dec, hintRa, hintDec) <= fov / 2 + input.searchRadiusDeg * kDeg;
}

// The side of the window catalogue stars are counted over for a field: its width, or
// half a degree for a smaller one.
double countingWindow(double fov, double aspect) { return std::max(fov * std::max(aspect, 1.0), 0.5 * kDeg); }

// The catalogue stars over the whole image where the constants put it. The cell's own
// window is centred on the cell, not on the field, and may cut off much of the field:
// a sparse field then lacks the stars to verify. The density is the cell window's.
bool readAroundCandidate(const SearchSettings& settings, double ra, double dec, const PlateConstants& k,
                         std::vector<CatalogStar>& catalog, std::string& error) {
  const SolveInput& input = *settings.input;
  const double l = (input.width - 1) / 2.0, m = (input.height - 1) / 2.0;
  double centreRa = 0, centreDec = 0;
  standardEquatorial(ra, dec, k.c + k.a * l + k.b * m, k.f + k.d * l + k.e * m, 1, centreRa, centreDec);
  // Square enough for the image turned any way.
  const double reach = std::hypot(double(input.width), double(input.height)) / input.height;
  const auto stars = size_t(std::lround(reach * reach * input.maxStars));
  return readCatalogStars(input.catalogDir, settings.database, centreRa, centreDec, settings.fov * reach, stars,
                          *settings.areaFiles, catalog, error) &&
         !catalog.empty();
}

}  // namespace

bool verifyAndRefit(const std::vector<Star>& imageStars, const std::vector<Star>& catalogStars,
                    const PlateConstants& constants, int width, int height, Verified& verified) {
  if (imageStars.empty() || catalogStars.empty()) return false;
  for (const Star& s : imageStars) {
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return false;
  }
  const StarGrid grid(imageStars);
  const double halfDiagonal = 0.5 * std::sqrt(double(width) * width + double(height) * height);
  PlateConstants current = constants;
  bool any = false;
  Verified last;
  size_t lastPairs = 0;
  double lastSpread = 0;
  for (const double radius : {6.0, 3.0, 2.0}) {
    if (std::fabs(current.a * current.e - current.b * current.d) < 1e-12) return false;
    std::vector<uint8_t> used(imageStars.size(), 0);
    Points image, catalog;
    for (const Star& c : catalogStars) {
      double px = 0, py = 0;
      toPixel(current, c.x, c.y, px, py);
      if (!grid.inside(px, py, radius)) continue;
      const long k = grid.nearest(imageStars, used, px, py, radius);
      if (k < 0) continue;
      used[size_t(k)] = 1;
      image.push_back({imageStars[size_t(k)].x, imageStars[size_t(k)].y});
      catalog.push_back({c.x, c.y});
    }
    PlateConstants refit;
    if (image.size() < 4 || !solvePlateConstants(image, catalog, refit)) break;
    const size_t n = image.size();
    double residual = 0, mx = 0, my = 0;
    for (size_t k = 0; k < n; ++k) {
      const auto [x, y] = image[k];
      const double dxi = refit.a * x + refit.b * y + refit.c - catalog[k].first;
      const double deta = refit.d * x + refit.e * y + refit.f - catalog[k].second;
      residual += dxi * dxi + deta * deta;
      mx += x;
      my += y;
    }
    mx /= double(n);
    my /= double(n);
    double spread = 0;
    for (const auto& [x, y] : image) spread += (x - mx) * (x - mx) + (y - my) * (y - my);
    current = refit;
    last = {refit, std::sqrt(residual / double(n)), std::move(image), std::move(catalog), radius};
    lastPairs = n;
    lastSpread = std::sqrt(spread / double(n)) / halfDiagonal;
    any = true;
  }
  if (!any || lastPairs < kMinVerifiedPairs || lastSpread < 0.2) return false;
  verified = std::move(last);
  return true;
}

bool beyondChance(const Verified& verified, const std::vector<Star>& imageStars, const std::vector<Star>& catalogStars,
                  int width, int height, double hintScaleDeg, double hypotheses) {
  const PlateConstants& k = verified.constants;
  // As the world coordinates will give it: the mean length of the two pixel axes.
  const double arcsecPerPixel = 0.5 * (std::hypot(k.a, k.d) + std::hypot(k.b, k.e));
  const double ratio = arcsecPerPixel / 3600 / hintScaleDeg;
  if (!(ratio >= 1 / kScaleTolerance && ratio <= kScaleTolerance)) return false;
  if (!(verified.rms <= kResidualShare * verified.radius * arcsecPerPixel)) return false;
  const double expected = chancePairs(imageStars, catalogStars, k, verified.radius, width, height);
  return log10PoissonTail(expected, verified.imagePoints.size()) + std::log10(std::max(hypotheses, 1.0)) <=
         std::log10(kFalseAlarms);
}

int spiralLimit(double searchRadiusDeg, double fov) {
  return int(std::min(searchRadiusDeg * kDeg / fov + 2, double(kMaxSpiralLimit)));
}

double catalogStarsInField(const std::string& folder, const std::string& database, double ra, double dec,
                           double fov, double aspect, AreaFiles& files, double& spread, std::string& error) {
  constexpr size_t kCounted = 100000;
  const double window = countingWindow(fov, aspect);
  std::vector<CatalogStar> stars;
  spread = 0;
  if (!readCatalogStars(folder, database, ra, dec, window, kCounted, files, stars, error)) return 0;
  if (stars.size() >= kCounted) return INFINITY;
  // The reader's window is a square of side 1.05 x window.
  const double share = fov * fov * aspect / (1.05 * window * 1.05 * window);
  spread = std::sqrt(double(stars.size())) * share;
  return double(stars.size()) * share;
}

ReachedField densestReachedField(const SolveInput& input, const std::string& database, double fov, int limit,
                                 double enough, AreaFiles& files) {
  const double aspect = double(input.width) / input.height;
  // Windows half a window apart overlap enough that a dense patch of the field's size
  // falls mostly within one of them.
  const int stride = std::max(1, int(countingWindow(fov, aspect) / (2 * fov)));
  SpiralSearch spiral;
  spiral.limit = limit;
  ReachedField reached;
  for (int x = 0, y = 0; spiral.next(x, y) && reached.stars < enough;) {
    double ra = 0, dec = 0;
    if (x % stride != 0 || y % stride != 0 || !cellCentre(input, fov, x, y, ra, dec)) continue;
    std::string error;
    double spread = 0;
    const double stars =
        catalogStarsInField(input.catalogDir, database, ra, dec, fov, aspect, files, spread, error);
    // A place that cannot be read may hold any number: the search will say why it cannot.
    if (!error.empty()) return {INFINITY, true};
    reached.stars = std::max(reached.stars, stars - spread);
    reached.any = reached.any || stars > 0;
  }
  return reached;
}

bool tryPosition(const SearchSettings& settings, int x, int y, CellWorkspace& workspace,
                 const std::atomic<bool>& abandon, CellSolution& solution, std::string& error) {
  error.clear();
  const SolveInput& input = *settings.input;
  double ra = 0, dec = 0;
  if (!cellCentre(input, settings.fov, x, y, ra, dec)) return false;

  std::vector<CatalogStar>& catalog = workspace.catalog;
  const ImageQuads* image = settings.firstQuads;
  const auto read = [&] {
    return readCatalogStars(input.catalogDir, settings.database, ra, dec, settings.fov * image->spacing,
                            image->catalogStars, *settings.areaFiles, catalog, error) &&
           !catalog.empty() && !abandon.load();
  };
  if (!read()) return false;
  if (settings.quadLevels) {
    // The image quads are matched to how deep the database goes here. A window that
    // gives fewer stars than were asked for holds no more, and their count says so,
    // give or take twice its Poisson spread; one that gives as many goes as deep as
    // every image star.
    double fieldStars = INFINITY, spread = 0;
    if (catalog.size() < image->catalogStars) {
      const double window = 1.05 * image->spacing;  // the reader's square, in fields
      const double share = double(input.width) / input.height / (window * window);
      fieldStars = double(catalog.size()) * share;
      spread = 2 * std::sqrt(double(catalog.size())) * share;
    }
    const ImageQuads& here = settings.quadLevels->forCatalogue(fieldStars, spread, *image);
    if (&here != image) {
      image = &here;
      settings.otherQuads->store(true, std::memory_order_relaxed);
      if (!read()) return false;
    }
  }
  std::vector<Star>& sorted = workspace.sorted;
  project(catalog, ra, dec, sorted);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Star& a, const Star& b) { return a.x < b.x; });
  std::vector<Quad>& catalogQuads = workspace.catalogQuads;
  buildQuadsPresorted(sorted, settings.imageStars->size(), catalogQuads, workspace.quadScratch);
  if (catalogQuads.empty() || abandon.load()) return false;
  sortCatalogQuads(catalogQuads, workspace.quadScratch);

  const std::vector<Quad>& imageQuads = image->quads;
  std::vector<QuadMatch>& all = workspace.all;
  std::vector<QuadMatch>& matches = workspace.matches;
  image->shapes.match(catalogQuads, all, workspace.quadScratch);
  // Quads of another scale than the hint's can only be chance matches; they are left
  // out before the vote, so that none outvotes the field's own. Those a vote's scale
  // bin beyond are kept: the field's own quads scatter that far about its scale.
  const double hintScale = 1 / (input.hint.scaleDegPerPixel * 3600);  // pixels per arcsecond
  const double reach = kScaleTolerance * 1.05;
  std::erase_if(all, [&](const QuadMatch& m) {
    return !(m.scale >= hintScale / reach && m.scale <= hintScale * reach);
  });
  voteFilter(imageQuads, catalogQuads, all, input.quadTolerance, matches);
  if (matches.size() < image->minMatches) {
    std::vector<QuadMatch>& byScale = workspace.byScale;
    filterByScale(all, input.quadTolerance, byScale);
    if (byScale.size() > matches.size()) matches.swap(byScale);
  }
  if (matches.size() < image->minMatches || abandon.load()) return false;

  Points imagePoints, catalogPoints;
  extractStarPairs(imageQuads, catalogQuads, matches, imagePoints, catalogPoints);
  PlateConstants constants;
  Verified verified;
  // One false match among the quads would pull the fit far off: it is dropped when it
  // lies more than a couple of pixels from the rest.
  const double pixelArcsec = input.hint.scaleDegPerPixel * 3600;
  if (!fitMatchedCentres(imagePoints, catalogPoints, 2 * pixelArcsec, image->minMatches, constants) ||
      !readAroundCandidate(settings, ra, dec, constants, catalog, error)) {
    return false;
  }
  std::vector<Star>& projected = workspace.projected;
  project(catalog, ra, dec, projected);
  if (!verifyAndRefit(*settings.imageStars, projected, constants, input.width, input.height, verified)) {
    return false;
  }

  // Re-centre the tangent point on the image centre, pairing stars afresh around it.
  const double l = (input.width - 1) / 2.0, m = (input.height - 1) / 2.0;
  for (int round = 0; round < 2; ++round) {
    const PlateConstants& k = verified.constants;
    const double xiC = k.c + k.a * l + k.b * m, etaC = k.f + k.d * l + k.e * m;
    if (std::hypot(xiC, etaC) < 0.001 || std::fabs(k.a * k.e - k.b * k.d) < 1e-12) break;
    double newRa = 0, newDec = 0;
    standardEquatorial(ra, dec, xiC, etaC, 1, newRa, newDec);
    const std::vector<Star> reprojected = project(catalog, newRa, newDec);
    std::vector<uint8_t> used(settings.imageStars->size(), 0);
    Points image, recentred;
    for (size_t c = 0; c < catalog.size(); ++c) {
      double px = 0, py = 0;
      toPixel(k, projected[c].x, projected[c].y, px, py);
      long best = -1;
      double bestD = 36;
      for (size_t i = 0; i < settings.imageStars->size(); ++i) {
        if (used[i]) continue;
        const Star& s = (*settings.imageStars)[i];
        const double d = (s.x - px) * (s.x - px) + (s.y - py) * (s.y - py);
        if (d < bestD) {
          bestD = d;
          best = long(i);
        }
      }
      if (best < 0) continue;
      used[size_t(best)] = 1;
      image.push_back({(*settings.imageStars)[size_t(best)].x, (*settings.imageStars)[size_t(best)].y});
      recentred.push_back({reprojected[c].x, reprojected[c].y});
    }
    PlateConstants refit;
    Verified again;
    if (!solvePlateConstants(image, recentred, refit) ||
        !verifyAndRefit(*settings.imageStars, reprojected, refit, input.width, input.height, again)) {
      break;
    }
    verified = std::move(again);
    ra = newRa;
    dec = newDec;
    projected = reprojected;
  }
  // The search tried as many hypotheses as cells and image quads: a verification
  // that some of them would give by chance is no solution.
  if (!beyondChance(verified, *settings.imageStars, projected, input.width, input.height,
                    input.hint.scaleDegPerPixel, settings.cellsSearched * double(image->quads.size()))) {
    return false;
  }
  solution = {std::move(verified), ra, dec, imagePoints.size(), image};
  return true;
}

}  // namespace detail

namespace {

// The solve of input on pixels, which are input.pixels or the same values handed over;
// owned, when given, is that buffer, free to be rescaled for detection.
SolveResult solveImage(const SolveInput& input, const std::vector<float>& pixels, std::vector<float>* owned,
                       const std::atomic<bool>& cancel) {
  using namespace detail;
  const auto start = std::chrono::steady_clock::now();
  SolveResult result;
  SolveDiagnostics& diag = result.diagnostics;
  const auto finish = [&](const char* error) {
    diag.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.error = error;
    return result;
  };
  const auto cancelled = [&] {
    result.cancelled = true;
    return finish("Cancelled");
  };

  const SkyFieldHint& hint = input.hint;
  if (input.width <= 0 || input.height <= 0 ||
      pixels.size() != size_t(input.width) * size_t(input.height)) {
    result.error = "Invalid pixel buffer";
    return result;
  }
  // A non-finite hint is as good as none.
  if (!hint.hasRaDec || !hint.hasScale || !(hint.scaleDegPerPixel > 0) ||
      !std::isfinite(hint.raHours) || !std::isfinite(hint.decDeg) ||
      !std::isfinite(hint.scaleDegPerPixel)) {
    result.error = "Hinted solve requires RA, Dec, and pixel scale";
    return result;
  }
  if (input.catalogDir.empty()) {
    result.error = "Catalog directory is empty";
    return result;
  }
  const double fov = hint.scaleDegPerPixel * input.height * kDeg;
  if (!(fov > 0) || !std::isfinite(fov)) {
    result.error = "Field of view must be positive";
    return result;
  }
  if (!(input.searchRadiusDeg == 0 || (input.searchRadiusDeg > 0 && std::isfinite(input.searchRadiusDeg)))) {
    result.error = "Search radius must be non-negative";
    return result;
  }
  std::string database = input.database;
  if (database.empty()) database = selectDbForFov(input.catalogDir, hint.scaleDegPerPixel * input.height);
  if (database.empty()) {
    result.error = "No ASTAP database found";
    return result;
  }
  diag.database = database;
  if (!catalogPresent(input.catalogDir, database)) {
    result.error = "Catalog database not found: " + database;
    return result;
  }
  if (cancel.load()) return cancelled();

  std::vector<float> detection = owned ? std::move(*owned) : pixels;
  normalizeForDetection(detection);
  flattenBackground(detection, input.width, input.height);
  const Background background = getBackground(detection, input.width, input.height, input.maxStars);
  std::vector<Star> stars;
  size_t found = 0;
  findStars(detection, input.width, input.height, background, input.minHfd, input.maxStars, stars, found);
  diag.detected = int(found);
  if (stars.size() < 5) {
    char text[64];
    std::snprintf(text, sizeof text, "Insufficient stars: %zu (need 5)", stars.size());
    return finish(text);
  }
  // About how many catalogue stars the field holds, from the database around the hint.
  std::string readError;
  const double hintRa = hint.raHours * 15 * kDeg, hintDec = hint.decDeg * kDeg;
  AreaFiles areaFiles;
  double spread = 0;
  const double expected = catalogStarsInField(input.catalogDir, database, hintRa, hintDec, fov,
                                              double(input.width) / input.height, areaFiles, spread, readError);
  if (readError.find("not supported") != std::string::npos) return finish(readError.c_str());
  // The field may lie anywhere the search reaches: the densest place there says how
  // many catalogue stars it can hold at most. Of many places, one counts more than
  // it holds by chance, so each is taken at its count less the count's spread.
  const int limit = spiralLimit(input.searchRadiusDeg, fov);
  const ReachedField reached =
      densestReachedField(input, database, fov, limit, double(kMinVerifiedPairs), areaFiles);

  // The image quads are matched to the database's depth cell by cell; the cells read
  // their catalogue first for its depth around the hint, or where the search reaches
  // stars when there are none around it. Verification still looks at every star.
  const double fieldStars = expected > 0 ? expected : reached.stars;
  ImageQuadLevels levels(stars, kMinVerifiedPairs, input.maxStars, input.quadTolerance, fieldStars);
  const ImageQuads& firstQuads = levels.forCatalogue(fieldStars);
  if (firstQuads.quads.empty()) return finish("Insufficient quads in image");

  std::atomic<bool> otherQuads = false;
  SearchSettings settings;
  settings.input = &input;
  settings.database = database;
  settings.imageStars = &stars;
  settings.quadLevels = &levels;
  settings.firstQuads = &firstQuads;
  settings.otherQuads = &otherQuads;
  settings.fov = fov;
  settings.areaFiles = &areaFiles;
  settings.cellsSearched = double(2 * limit + 1) * double(2 * limit + 1);

  // A field that holds fewer catalogue stars than verification needs cannot solve;
  // a database empty wherever the search reaches says nothing of its size. The count
  // is an estimate: a field with fewer than half that is refused at once, unless the
  // sky around the hint holds half (one place, taken at its count); one with fewer
  // than that is searched, and a failed search gives the same reason.
  const bool sparse = reached.any && reached.stars < double(kMinVerifiedPairs);
  const double half = 0.5 * double(kMinVerifiedPairs);
  const auto tooSmall = [&] {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Field too small for star database %s: about %.0f catalogue stars in %.1f' x %.1f', %zu needed",
                  database.c_str(), reached.stars, fov / kDeg * 60 * input.width / input.height, fov / kDeg * 60,
                  kMinVerifiedPairs);
    return finish(text);
  };
  if (sparse && reached.stars < half && !(expected >= half)) return tooSmall();

  const size_t threads = input.searchThreads > 0 ? size_t(input.searchThreads) : searchThreadsAvailable();
  SpiralOutcome outcome = searchSpiral(settings, limit, threads, cancel, input.progress);
  // Each cell's depth is an estimate and a step rounds it: where nothing verified, every
  // cell tries the quads of exactly as many stars as the depth around the hint asks for,
  // unless those are the quads every cell has just matched.
  if (!outcome.solved && !outcome.cancelled && outcome.error.empty()) {
    const ImageQuads& exact = levels.exactlyAtHint();
    if (&exact != &firstQuads || otherQuads.load()) {
      SearchSettings again = settings;
      again.quadLevels = nullptr;
      again.firstQuads = &exact;
      again.cellsSearched = 2 * settings.cellsSearched;
      const int tried = outcome.tried;
      outcome = searchSpiral(again, limit, threads, cancel, input.progress);
      outcome.tried += tried;
    }
  }
  diag.cells = outcome.tried;
  if (outcome.cancelled) return cancelled();
  if (!outcome.error.empty()) return finish(outcome.error.c_str());
  if (!outcome.solved) {
    if (sparse) return tooSmall();
    // A search cut short by the cell bound says how far it reached.
    const bool bounded = input.searchRadiusDeg * kDeg / fov + 2 > kMaxSpiralLimit;
    if (!bounded) return finish("No verified plate solution");
    const double reachDeg = (limit + 0.5) * fov / kDeg;
    char text[120];
    std::snprintf(text, sizeof text, "No verified plate solution within %.2f° of the hint", reachDeg);
    return finish(text);
  }
  const CellSolution& solution = outcome.solution;

  const WcsTerms t = deriveWcs(solution.ra, solution.dec, solution.verified.constants, input.width,
                               input.height);
  WCSModel& wcs = result.wcs;
  wcs.ok = true;
  wcs.crval1 = t.crval1;
  wcs.crval2 = t.crval2;
  wcs.crpix1 = t.crpix1;
  wcs.crpix2 = t.crpix2;
  wcs.cd11 = t.cd11;
  wcs.cd12 = t.cd12;
  wcs.cd21 = t.cd21;
  wcs.cd22 = t.cd22;
  wcs.width = input.width;
  wcs.height = input.height;
  diag.verified = int(solution.verified.imagePoints.size());
  diag.rms = solution.verified.rms;
  char summary[256];
  std::snprintf(summary, sizeof summary, "db=%s stars=%zu quads=%zu matched=%zu verified=%zu cells=%d",
                database.c_str(), solution.quads->stars, solution.quads->quads.size(), solution.matched,
                solution.verified.imagePoints.size(), diag.cells);
  diag.summary = summary;
  result.solved = true;
  return finish("");
}

}  // namespace

SolveResult solve(const SolveInput& input, const std::atomic<bool>& cancel) {
  return solveImage(input, input.pixels, nullptr, cancel);
}

SolveResult solve(SolveInput&& input, const std::atomic<bool>& cancel) {
  std::vector<float> pixels = std::move(input.pixels);
  return solveImage(input, pixels, &pixels, cancel);
}

}  // namespace kelvo::plateSolver
