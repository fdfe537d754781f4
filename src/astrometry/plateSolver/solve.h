#pragma once
// plateSolver::solve: the world coordinates of a luminance image from a pointing hint
// and a local star database. The image's own stars and quads are matched, cell by cell
// along a square spiral around the hint, against catalogue quads on the tangent plane;
// the first cell whose linear plate solution verifies star by star, beyond what chance
// gives over the whole search, wins, is re-centred on the image centre and becomes a
// TAN WCS (memory rows, top first; no distortion).
// Blocks the calling thread, which calls progress and returns the result; the cells
// are tried on worker threads as well, and the first cell in spiral order that
// verifies wins, whichever finished first. The cancel flag is read between cells.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "astrometry/plateSolver/coords.h"
#include "astrometry/plateSolver/detect.h"
#include "astrometry/plateSolver/imageQuadLevels.h"
#include "astrometry/plateSolver/plateSolverCatalog.h"
#include "astrometry/plateSolver/quads.h"
#include "astrometry/wcsModel.h"

namespace kelvo::plateSolver {

struct SolveInput {
  std::vector<float> pixels;  // width x height, row by row, top first
  int width = 0, height = 0;
  SkyFieldHint hint;          // RA, Dec and scale are required
  double searchRadiusDeg = 0; // how far the true centre may lie from the hint
  int32_t reserved = 0;       // carried, not read
  int maxStars = 500;
  double quadTolerance = 0.007;
  double minHfd = 0.7;
  std::string catalogDir;
  std::string database;       // empty: chosen by field of view
  // Called on the solving thread before each spiral cell with the cells tried so far
  // and the spiral's cell count; may be empty. A search that verifies nothing may go
  // over the spiral once more with other quads, counting from none again.
  std::function<void(int tried, int cells)> progress;
  // Worker threads trying cells at once; 1 tries them on the calling thread, 0 starts
  // one per core the process may use. Any count gives the same result.
  int searchThreads = 0;
};

struct SolveDiagnostics {
  int detected = 0;  // before the maxStars cap
  int verified = 0;
  double rms = 0;    // arcseconds
  double seconds = 0;
  std::string database;
  std::string summary;
  int cells = 0;     // spiral cells tried, over every pass
};

struct SolveResult {
  bool solved = false;
  bool cancelled = false;
  WCSModel wcs;
  SolveDiagnostics diagnostics;
  std::string error;
};

// Never throws for a bad input, a missing database or a failed search: see error.
SolveResult solve(const SolveInput& input, const std::atomic<bool>& cancel);
// The same, detecting stars in the input's own pixel buffer instead of a copy.
SolveResult solve(SolveInput&& input, const std::atomic<bool>& cancel);

namespace detail {

// A plate solution verified against the catalogue star by star.
struct Verified {
  PlateConstants constants;
  double rms = 0;  // arcseconds
  Points imagePoints, catalogPoints;
  double radius = 0;  // pixels: the match radius of the pairs
};

// Refits the constants from nearest-star pairs at radii 6, 3 and 2 pixels; true when
// the last fit holds at least 30 pairs spread over at least 0.2 of the half-diagonal.
bool verifyAndRefit(const std::vector<Star>& imageStars, const std::vector<Star>& catalogStars,
                    const PlateConstants& constants, int width, int height, Verified& verified);

// What every spiral cell of one solve shares.
struct SearchSettings {
  const SolveInput* input = nullptr;
  std::string database;
  const std::vector<Star>* imageStars = nullptr;
  // The image quads for each depth of the database; null: every cell matches firstQuads.
  ImageQuadLevels* quadLevels = nullptr;
  // The quads for the database's depth around the hint, which every cell reads its
  // catalogue for first.
  const ImageQuads* firstQuads = nullptr;
  // With quadLevels: raised by a cell that matches quads other than firstQuads.
  std::atomic<bool>* otherQuads = nullptr;
  double fov = 0;              // radians, the image height
  AreaFiles* areaFiles = nullptr;  // the database's files, opened once for every cell
  // The spiral's cells over this pass and every pass before it: with the image quads,
  // the hypotheses a chance solution could come from.
  double cellsSearched = 1;
};

struct CellSolution {
  Verified verified;
  double ra = 0, dec = 0;  // tangent point of the constants, radians
  size_t matched = 0;      // quad matches used
  const ImageQuads* quads = nullptr;  // the image quads matched
};

// The spiral's reach in cells for a search radius and a field height in radians, at
// most kMaxSpiralLimit: a small field would otherwise search millions of cells.
constexpr int kMaxSpiralLimit = 10;
int spiralLimit(double searchRadiusDeg, double fov);

// Verification needs this many star pairs.
constexpr size_t kMinVerifiedPairs = 30;

// A verified solution is taken only where chance would not give it. Over a whole search,
// at most this many solutions are expected to verify as well on the wrong sky: the
// chance of the pairs on one hypothesis, times the hypotheses the search tries.
constexpr double kFalseAlarms = 1e-3;
// Its residual may reach this share of the match radius: pairs of stars that fall
// together by chance scatter over the whole disc, 0.71 of the radius in rms, where a
// field's own stars, centred by a detection on a blurred or saturated picture, reach
// half the radius at the last pass.
constexpr double kResidualShare = 0.6;
// The search matches quads whose scale lies within this factor of the hint's either
// way, and takes a solution only at such a scale: hints that far off still solve.
constexpr double kScaleTolerance = 2;

// About how many catalogue stars the database holds over an image of fov x fov x
// aspect (radians) at (ra, dec), counted over a window the field's width or half a
// degree wide; infinite when the window holds more stars than are counted. spread
// receives the count's Poisson standard deviation in the same terms.
double catalogStarsInField(const std::string& folder, const std::string& database, double ra, double dec,
                           double fov, double aspect, AreaFiles& files, double& spread, std::string& error);

// The densest place a search reaches, as catalogStarsInField counts the input's field
// there less the count's spread.
struct ReachedField {
  double stars = 0;  // infinite when a place cannot be read
  bool any = false;  // some place holds a catalogue star
};
// Counted around the spiral's cells up to limit (every cell, or every few where one
// window spans several), nearest the hint first, up to the first place holding enough.
ReachedField densestReachedField(const SolveInput& input, const std::string& database, double fov, int limit,
                                 double enough, AreaFiles& files);

// True when a verification of the constants against the catalogue stars (tangent
// plane, arcseconds) could not arise by chance among hypotheses, at a scale within
// kScaleTolerance of hintScaleDeg (degrees per pixel).
bool beyondChance(const Verified& verified, const std::vector<Star>& imageStars, const std::vector<Star>& catalogStars,
                  int width, int height, double hintScaleDeg, double hypotheses);

// The memory one searching thread reuses from cell to cell.
struct CellWorkspace {
  std::vector<CatalogStar> catalog;
  std::vector<Star> projected, sorted;
  std::vector<Quad> catalogQuads;
  QuadScratch quadScratch;
  std::vector<QuadMatch> all, matches, byScale;
};

// Tries the spiral cell (x, y); error receives the reader's failure, if any. Gives up
// early, returning false, once abandon is raised.
bool tryPosition(const SearchSettings& settings, int x, int y, CellWorkspace& workspace,
                 const std::atomic<bool>& abandon, CellSolution& solution, std::string& error);

}  // namespace detail
}  // namespace kelvo::plateSolver
