#pragma once
// The real sky of Debian's stellarium-data for the plate solver's tests and its hint
// sweep: the stars of its catalogues around a place, and its pictures of nebulae with
// the sky their corners span (textures.json), in the greyscale a photo editor makes,
// turned by quarter turns and solved from hints around them.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "astrometry/plateSolver/solve.h"
#include "syntheticSky.h"

namespace kelvo::test {

// Every star of the catalogues in folder (stars_N_*.cat) within radiusDeg of the place.
// Throws std::runtime_error for a catalogue that cannot be read.
std::vector<SkyStar> stellariumSky(const std::filesystem::path& folder, double raDeg, double decDeg,
                                   double radiusDeg);

struct StellariumPicture {
  std::string name;              // the PNG file's
  double raDeg = 0, decDeg = 0;  // the centre of its corners
  double heightDeg = 0;          // from its first corner to its last
};

// Every picture textures.json places on the sky; none for a file that cannot be read.
std::vector<StellariumPicture> stellariumPictures(const std::filesystem::path& texturesJson);

struct GreyPicture {
  int width = 0, height = 0;
  std::vector<float> grey;  // rows top first, 0 to 255
};

// Rec. 601 weights in 8 bits. Throws kelvo's error for a file that cannot be read.
GreyPicture greyPicture(const std::filesystem::path& png);

// The picture turned clockwise by quarter x 90 degrees.
GreyPicture turnedPicture(const GreyPicture& picture, int quarter);
// The 0-based pixel of the unturned picture (width x height) that pixel (x, y) of the
// picture turned by quarter shows.
std::pair<int, int> unturnedPixel(int quarter, int width, int height, int x, int y);

// A picture ready to be solved from hints: its greyscale, a star database of the sky
// every search from up to maxOffsetDeg off reaches, and its solution from the centre
// of its corners, the truth solutions from hints are held to.
struct HintedPicture {
  StellariumPicture picture;
  GreyPicture grey;
  double arcsecPerPixel = 0;
  double searchRadiusDeg = 0;
  std::filesystem::path database;  // folder
  plateSolver::SolveResult truth;
};

// stellarium: the package's share/stellarium folder; the database is written into
// folder. Throws for a picture or catalogue that cannot be read.
HintedPicture hintedPicture(const std::filesystem::path& stellarium, const StellariumPicture& picture,
                            const std::filesystem::path& folder, double maxOffsetDeg, double searchRadiusDeg);

// The picture turned by quarter solved from offsetDeg off the truth's centre along
// bearingDeg, on threads search threads.
plateSolver::SolveResult solveFromHint(const HintedPicture& picture, int quarter, double offsetDeg,
                                       double bearingDeg, int threads);

// How far, in the truth's pixels, a solution of the picture turned by quarter puts
// the centre or a corner from where the truth puts it.
double pixelsOffTruth(const HintedPicture& picture, const WCSModel& solved, int quarter);

}  // namespace kelvo::test
