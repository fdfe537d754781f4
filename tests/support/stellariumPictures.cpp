/*
 * Turns the pictures and star catalogues of a Stellarium data folder into plate-solving cases.
 * Stars come from catalogue files picked by name, each picture's file name and corners come from
 * scanning textures.json as plain text, its PNG becomes 8-bit grey, and a TAN model is fitted to
 * its corners. hintedPicture chains these steps: scale from the corners' height, a database of
 * every star later searches can reach, then one solve from the corners' centre that becomes the
 * reference when it agrees with the corners. solveFromHint and pixelsOffTruth then solve from
 * offset hints, possibly on a turned picture, and measure the worst miss in reference pixels.
 */
#include "stellariumPictures.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fileIO/pngFile.h"
#include "skyField.h"
#include "starDatabaseWriter.h"
#include "stellariumStars.h"

namespace kelvo::test {
namespace {

constexpr double kDeg = M_PI / 180;

struct Vec3 {
  double x, y, z;
};

// Unit vector with x towards RA 0 on the equator and z towards the north pole: (90, 0) gives (0,
// 1, 0).
Vec3 unitOf(double raDeg, double decDeg) {
  return {std::cos(decDeg * kDeg) * std::cos(raDeg * kDeg), std::cos(decDeg * kDeg) * std::sin(raDeg * kDeg),
          std::sin(decDeg * kDeg)};
}

// The dot product is clamped because rounding can push it just past 1 for nearly equal points, and
// acos of that is NaN.
double degreesBetween(const Vec3& a, const Vec3& b) {
  return std::acos(std::max(-1.0, std::min(1.0, a.x * b.x + a.y * b.y + a.z * b.z))) / kDeg;
}

// The hint carries RA in hours and the scale in degrees per pixel: 2 arcsec per pixel with
// scaleError 1.1 gives 2 x 1.1 / 3600, about 0.000611. The cancel flag stays false, so each solve
// runs to its end.
plateSolver::SolveResult solveGrey(const GreyPicture& grey, double raDeg, double decDeg, const HintedPicture& p,
                                   double radiusDeg, int threads, double scaleError = 1) {
  plateSolver::SolveInput input;
  input.pixels = grey.grey;
  input.width = grey.width;
  input.height = grey.height;
  input.hint.raHours = raDeg / 15;
  input.hint.decDeg = decDeg;
  input.hint.scaleDegPerPixel = p.arcsecPerPixel * scaleError / 3600;
  input.hint.hasRaDec = input.hint.hasScale = true;
  input.searchRadiusDeg = radiusDeg;
  input.catalogDir = p.database.string();
  input.searchThreads = threads;
  const std::atomic<bool> cancel = false;
  return plateSolver::solve(std::move(input), cancel);
}

// The eight numbers of the corners' list starting at text (the file writes some as
// ".9794"); false when fewer follow before the list ends.
bool readCorners(const char* text, double (&corners)[8]) {
  // depth counts brackets, so the scan stops at the bracket that closes the first one opened;
  // strtod reads each number and moves p past it.
  int n = 0, depth = 0;
  for (const char* p = text; *p && n < 8;) {
    if (*p == '[') ++depth;
    if (*p == ']' && --depth == 0) break;
    if (std::strchr("-.0123456789", *p)) {
      char* end = nullptr;
      corners[n++] = std::strtod(p, &end);
      p = end;
    } else {
      ++p;
    }
  }
  return n == 8;
}

}  // namespace

std::vector<SkyStar> stellariumSky(const std::filesystem::path& folder, double raDeg, double decDeg,
                                   double radiusDeg) {
  std::vector<SkyStar> sky;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Only names of the form stars_ followed by a digit count, and the size check keeps name[6] in
    // range; files come in directory order and their stars are simply appended.
    if (name.rfind("stars_", 0) != 0 || name.size() < 7 || !std::isdigit(static_cast<unsigned char>(name[6]))) {
      continue;
    }
    const std::vector<SkyStar> part = readStellariumStars(entry.path(), raDeg, decDeg, radiusDeg);
    sky.insert(sky.end(), part.begin(), part.end());
  }
  return sky;
}

std::vector<StellariumPicture> stellariumPictures(const std::filesystem::path& texturesJson) {
  std::ifstream in(texturesJson);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string url = "\"imageUrl\"", coords = "\"worldCoords\"";
  std::vector<StellariumPicture> pictures;
  // Each imageUrl key starts a record that runs to the next one; its name is the quoted string
  // after the colon. A worldCoords list counts only when it starts before the next record, else
  // the picture is skipped, and an unreadable file reads as empty text with no records.
  for (size_t at = text.find(url); at != std::string::npos;) {
    const size_t next = text.find(url, at + 1);
    const size_t open = text.find('"', text.find(':', at + url.size())) + 1;
    const size_t close = text.find('"', open);
    const size_t corners = text.find(coords, at);
    double v[8];
    // Texture corners run (0,0), (1,0), (1,1), (0,1): the first and last span the height.
    if (close != std::string::npos && corners < next && readCorners(text.c_str() + corners + coords.size(), v)) {
      StellariumPicture picture;
      picture.name = text.substr(open, close - open);
      // The centre is the direction of the sum of the corners' unit vectors, which atan2 needs no
      // normalising for; adding 360 before fmod maps -10 to 350.
      Vec3 sum{0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const Vec3 u = unitOf(v[2 * k], v[2 * k + 1]);
        sum = {sum.x + u.x, sum.y + u.y, sum.z + u.z};
      }
      picture.raDeg = std::fmod(std::atan2(sum.y, sum.x) / kDeg + 360, 360);
      picture.decDeg = std::atan2(sum.z, std::hypot(sum.x, sum.y)) / kDeg;
      picture.heightDeg = degreesBetween(unitOf(v[0], v[1]), unitOf(v[6], v[7]));
      std::copy(std::begin(v), std::end(v), picture.corners.begin());
      pictures.push_back(picture);
    }
    at = next;
  }
  return pictures;
}

GreyPicture greyPicture(const std::filesystem::path& png) {
  const PngImage image = readPNG(png.string());
  GreyPicture p;
  p.width = image.width;
  p.height = image.height;
  const size_t count = size_t(image.width) * size_t(image.height);
  p.grey.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* rgb = &image.pixels[k * size_t(image.channels)];
    // With fewer than three channels the first stands for all three, and any alpha is ignored. The
    // weights sum to 65536, so the shift divides by it and 0x8000 rounds: white gives 255.
    const uint32_t r = rgb[0], g = image.channels >= 3 ? rgb[1] : r, b = image.channels >= 3 ? rgb[2] : r;
    p.grey[k] = float((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
  }
  return p;
}

std::pair<int, int> unturnedPixel(int quarter, int width, int height, int x, int y) {
  switch (quarter) {
    // A clockwise turn brings the original's bottom left to the top left: for width 4 and height
    // 3, turned (0, 0) shows (0, 2).
    case 1: return {y, height - 1 - x};
    case 2: return {width - 1 - x, height - 1 - y};
    case 3: return {width - 1 - y, x};
    default: return {x, y};
  }
}

GreyPicture turnedPicture(const GreyPicture& picture, int quarter) {
  GreyPicture t;
  t.width = quarter % 2 ? picture.height : picture.width;
  t.height = quarter % 2 ? picture.width : picture.height;
  t.grey.resize(picture.grey.size());
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      const auto [ux, uy] = unturnedPixel(quarter, picture.width, picture.height, x, y);
      t.grey[size_t(y) * size_t(t.width) + size_t(x)] = picture.grey[size_t(uy) * size_t(picture.width) + size_t(ux)];
    }
  }
  return t;
}

WCSModel cornersWcs(const StellariumPicture& picture, int width, int height) {
  const double ra0 = picture.raDeg * kDeg, dec0 = picture.decDeg * kDeg;
  // The texture's corners in FITS pixels of memory rows: the first lies bottom left.
  const double dx[4] = {-width / 2.0, width / 2.0, width / 2.0, -width / 2.0};
  const double dy[4] = {height / 2.0, height / 2.0, -height / 2.0, -height / 2.0};
  // The corners lie symmetric about the centre: each term of the least-squares fit of
  // the tangent plane to the pixels is a sum over them alone.
  double xi0 = 0, eta0 = 0, xiX = 0, xiY = 0, etaX = 0, etaY = 0;
  // Since dx and dy each sum to zero and their products cancel, the least-squares fit separates:
  // the offset is the mean and each slope is sum(xi dx) / sum(dx^2), where sum(dx^2) = 4
  // (width/2)^2 = width^2.
  for (int k = 0; k < 4; ++k) {
    double xi = 0, eta = 0;
    plateSolver::detail::equatorialStandard(ra0, dec0, picture.corners[size_t(2 * k)] * kDeg,
                                            picture.corners[size_t(2 * k + 1)] * kDeg, 1, xi, eta);
    // The solver's xi grows westwards; a FITS model's first axis eastwards.
    xi = -xi / 3600;
    eta /= 3600;
    xi0 += xi / 4;
    eta0 += eta / 4;
    xiX += xi * dx[k] / (width * width);
    xiY += xi * dy[k] / (height * height);
    etaX += eta * dx[k] / (width * width);
    etaY += eta * dy[k] / (height * height);
  }
  WCSModel wcs;
  wcs.ok = true;
  double ra = 0, dec = 0;
  // The corners' mean in the tangent plane need not sit at the tangent point, so crval moves to
  // the sky point that mean maps to, with xi turned back to the solver's sign.
  plateSolver::detail::standardEquatorial(ra0, dec0, -xi0 * 3600, eta0 * 3600, 1, ra, dec);
  wcs.crval1 = ra / kDeg;
  wcs.crval2 = dec / kDeg;
  // The centre in 1-based FITS pixels: width 4 gives 2.5, between the second and third column.
  wcs.crpix1 = (width + 1) / 2.0;
  wcs.crpix2 = (height + 1) / 2.0;
  wcs.cd11 = xiX;
  wcs.cd12 = xiY;
  wcs.cd21 = etaX;
  wcs.cd22 = etaY;
  wcs.width = width;
  wcs.height = height;
  return wcs;
}

HintedPicture hintedPicture(const std::filesystem::path& stellarium, const StellariumPicture& picture,
                            const std::filesystem::path& folder, double maxOffsetDeg, double radiusDeg,
                            PictureSource source) {
  HintedPicture p;
  p.picture = picture;
  p.grey = greyPicture(stellarium / "nebulae/default" / picture.name);
  // 0.5 degrees over 900 rows gives 2 arcsec per pixel.
  p.arcsecPerPixel = picture.heightDeg * 3600 / p.grey.height;
  p.database = folder / "db";
  // As far as the farthest hint's spiral reaches, corners and a cell to spare.
  const double width = picture.heightDeg * std::max(1.0, double(p.grey.width) / p.grey.height);
  const int limit = plateSolver::detail::spiralLimit(radiusDeg, picture.heightDeg * kDeg);
  const double radius = std::min(maxOffsetDeg + (limit + 2) * width * std::sqrt(2.0), 60.0);
  p.sky = stellariumSky(stellarium / "stars/default", picture.raDeg, picture.decDeg, radius);
  writeStarDatabase(p.database, "d05", p.sky);
  const WCSModel corners = cornersWcs(picture, p.grey.width, p.grey.height);
  // A rendered picture is drawn through the corners' model, so that model is exactly its reference
  // and cornersPixels stays NaN.
  if (source == PictureSource::catalogue) {
    const SkyField field = renderSkyField(p.sky, corners);
    p.grey.grey = field.luminance();
    p.reference = corners;
  }
  p.truth = solveGrey(p.grey, picture.raDeg, picture.decDeg, p, 5, 0);
  // The reference is the corners' model while truth is measured against it. An unsolved truth
  // leaves cornersPixels NaN, which fails the comparison, so the corners' model stays the
  // reference with the wider kCornersPixels tolerance.
  if (source == PictureSource::photograph) {
    p.reference = corners;
    if (p.truth.solved) p.cornersPixels = pixelsOffTruth(p, p.truth.wcs, 0);
    if (p.cornersPixels <= kCornersPixels) {
      p.reference = p.truth.wcs;
    } else {
      p.referencePixels = kCornersPixels;
    }
  }
  return p;
}

plateSolver::SolveResult solveFromHint(const HintedPicture& picture, int quarter, double offsetDeg,
                                       double bearingDeg, double radiusDeg, int threads, double scaleError) {
  const GreyPicture& grey = picture.grey;
  // The hint starts at the reference's 1-based centre pixel moved offsetDeg along bearingDeg; a
  // quarter turn keeps the pixel scale, and quarter 0 solves without a copy.
  const vec2 centre = picture.reference.pixelToSkyDeg((grey.width + 1) / 2.0, (grey.height + 1) / 2.0);
  const auto [ra, dec] = skyPointFrom(centre.x, centre.y, offsetDeg, bearingDeg);
  return solveGrey(quarter == 0 ? grey : turnedPicture(grey, quarter), ra, dec, picture, radiusDeg, threads,
                   scaleError);
}

double pixelsOffTruth(const HintedPicture& picture, const WCSModel& solved, int quarter) {
  const int width = picture.grey.width, height = picture.grey.height;
  const int w = quarter % 2 ? height : width, h = quarter % 2 ? width : height;
  const WCSModel& truth = picture.reference;
  double worst = 0;
  // The centre and four corners of the turned picture are checked: the solved model takes each
  // 1-based, the reference takes the unturned pixel it shows, and the worst angle between them
  // counts in reference pixels.
  for (const auto& [x, y] : {std::pair{(w - 1) / 2, (h - 1) / 2}, {0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
    const auto [ux, uy] = unturnedPixel(quarter, width, height, x, y);
    const vec2 a = solved.pixelToSkyDeg(x + 1, y + 1), b = truth.pixelToSkyDeg(ux + 1, uy + 1);
    worst = std::max(worst, degreesBetween(unitOf(a.x, a.y), unitOf(b.x, b.y)) / truth.pixelScaleDeg());
  }
  return worst;
}

}  // namespace kelvo::test
