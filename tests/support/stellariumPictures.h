#pragma once
// The real sky of Debian's stellarium-data for the plate solver's tests and its hint
// sweep: the stars of its catalogues around a place, and its pictures of nebulae with
// the sky their corners span (textures.json), in the greyscale a photo editor makes,
// turned by quarter turns and solved from hints around them.
#include <array>
#include <cmath>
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
  // (RA, Dec) in degrees of the texture's corners (0,0), (1,0), (1,1), (0,1): the
  // bottom left, bottom right, top right and top left of the picture as shown.
  std::array<double, 8> corners{};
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

// The TAN model (memory rows) of a width x height picture whose corners lie where the
// texture's corners are placed on the sky; good to a few pixels where Stellarium's
// placement is.
WCSModel cornersWcs(const StellariumPicture& picture, int width, int height);

// What a picture to be solved from hints shows.
enum class PictureSource {
  photograph,  // the package's picture
  catalogue,   // the catalogue's stars rendered through the corners' model
};

// A picture ready to be solved from hints: its greyscale, a star database of the sky
// every search from up to maxOffsetDeg off reaches, its solution from the centre of its
// corners, and the reference solutions from hints are held to.
struct HintedPicture {
  StellariumPicture picture;
  GreyPicture grey;
  double arcsecPerPixel = 0;
  std::filesystem::path database;  // folder
  std::vector<SkyStar> sky;        // the stars it holds
  plateSolver::SolveResult truth;  // from the centre of the corners, 5 degrees around
  // truth's model where it agrees with the corners' to within kCornersPixels, else
  // the corners' (a rendered picture's is always its own model).
  WCSModel reference;
  double referencePixels = 5;  // how far from the reference a right solution may lie
  double cornersPixels = NAN;  // how far the corners lie from truth's solution, if any
};

// How far Stellarium's corners may place a picture from where its stars are, in the
// picture's pixels: five times the worst of the pictures that solve from their centre
// (2.1 pixels).
constexpr double kCornersPixels = 10;

// stellarium: the package's share/stellarium folder; the database is written into
// folder and reaches as far as a search radiusDeg around hints up to maxOffsetDeg off.
// Throws for a picture or catalogue that cannot be read.
HintedPicture hintedPicture(const std::filesystem::path& stellarium, const StellariumPicture& picture,
                            const std::filesystem::path& folder, double maxOffsetDeg, double radiusDeg,
                            PictureSource source = PictureSource::photograph);

// The picture turned by quarter solved from offsetDeg off the reference's centre along
// bearingDeg, searching radiusDeg, on threads search threads; the hint's scale is the
// picture's times scaleError.
plateSolver::SolveResult solveFromHint(const HintedPicture& picture, int quarter, double offsetDeg,
                                       double bearingDeg, double radiusDeg, int threads, double scaleError = 1);

// How far, in the reference's pixels, a solution of the picture turned by quarter puts
// the centre or a corner from where the reference puts it.
double pixelsOffTruth(const HintedPicture& picture, const WCSModel& solved, int quarter);

}  // namespace kelvo::test
