#pragma once
// The independent plate solvers the tests compare against: ASTAP's command-line
// solver on the synthetic database, and astrometry.net's solve-field on an index built
// from the same synthetic sky. Each answers with its WCS file (FITS rows), read through
// astropy.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "python.h"
#include "syntheticSky.h"

namespace kelvo::test {

inline const std::filesystem::path kPeerWcsScript =
    KELVO_SOURCE_DIR "/tests/astrometry/plateSolver/peer_wcs.py";

inline bool toolInstalled(const char* tool) {
  return std::filesystem::exists(std::filesystem::path("/usr/bin") / tool);
}

inline bool runQuietly(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// ASTAP solves image (FITS) against the database in folder (it looks for h18_ files)
// from a hint; returns the .wcs it writes beside the image, or an empty path.
inline std::filesystem::path astapSolve(const std::filesystem::path& image,
                                        const std::filesystem::path& folder, double raDeg,
                                        double decDeg, double fovHeightDeg, double radiusDeg) {
  std::ostringstream command;
  command.precision(10);
  command << "astap_cli -f " << quoted(image) << " -d " << quoted(folder) << " -ra "
          << raDeg / 15 << " -spd " << decDeg + 90 << " -fov " << fovHeightDeg << " -r "
          << radiusDeg << " -wcs";
  std::filesystem::path wcs = image;
  wcs.replace_extension(".wcs");
  std::filesystem::remove(wcs);
  return runQuietly(command.str()) && std::filesystem::exists(wcs) ? wcs : std::filesystem::path();
}

// Builds an astrometry.net index from the sky into folder (scale band for fields of
// about fovDeg) and solves image with it near the hint; returns the .wcs or empty.
inline std::filesystem::path solveFieldSolve(const std::filesystem::path& image,
                                             const std::vector<SkyStar>& sky,
                                             const std::filesystem::path& folder, double raDeg,
                                             double decDeg, double arcsecPerPixel,
                                             double radiusDeg) {
  const std::filesystem::path stars = folder / "sky.txt", catalog = folder / "sky.fits",
                              index = folder / "index.fits";
  {
    std::ofstream out(stars);
    out.precision(12);
    for (const SkyStar& s : sky) out << s.raDeg << ' ' << s.decDeg << ' ' << s.mag << '\n';
  }
  runPython(kPeerWcsScript, {"catalog", stars.string(), catalog.string()});
  // Preset 5: quads of 11 to 16 arcminutes, for fields of about a degree.
  if (!runQuietly("build-astrometry-index -i " + quoted(catalog) + " -o " + quoted(index) +
                  " -P 5 -E -M -S MAG -j 0.1 -I 1")) {
    return {};
  }
  const std::filesystem::path config = folder / "astrometry.cfg";
  std::ofstream(config) << "add_path " << folder.string() << "\nindex index\n";
  std::ostringstream command;
  command.precision(10);
  const std::filesystem::path out = folder / "out";
  command << "solve-field --no-plots --overwrite --no-verify --crpix-center --backend-config "
          << quoted(config) << " --dir " << quoted(out) << " --ra " << raDeg << " --dec "
          << decDeg << " --radius " << radiusDeg << " --scale-units arcsecperpix --scale-low "
          << arcsecPerPixel * 0.95 << " --scale-high " << arcsecPerPixel * 1.05
          << " --cpulimit 60 " << quoted(image);
  const std::filesystem::path wcs = out / (image.stem().string() + ".wcs");
  return runQuietly(command.str()) && std::filesystem::exists(wcs) ? wcs : std::filesystem::path();
}

struct SkyPoint {
  double raDeg = 0, decDeg = 0;
};

// Sky positions of FITS pixels through a WCS file, as astropy evaluates it.
inline std::vector<SkyPoint> skyThroughWcsFile(const std::filesystem::path& wcs,
                                               const std::vector<std::pair<double, double>>& pixels) {
  std::vector<std::string> args = {"sky", wcs.string()};
  for (const auto& [x, y] : pixels) {
    args.push_back(std::to_string(x));
    args.push_back(std::to_string(y));
  }
  std::istringstream text(runPython(kPeerWcsScript, args));
  std::vector<SkyPoint> points;
  for (SkyPoint p; text >> p.raDeg >> p.decDeg;) points.push_back(p);
  return points;
}

// Great-circle distance in arcseconds.
inline double arcsecBetween(double ra1, double dec1, double ra2, double dec2) {
  const double k = M_PI / 180;
  const double c = std::sin(dec1 * k) * std::sin(dec2 * k) +
                   std::cos(dec1 * k) * std::cos(dec2 * k) * std::cos((ra1 - ra2) * k);
  return std::acos(std::min(1.0, std::max(-1.0, c))) / k * 3600;
}

}  // namespace kelvo::test
