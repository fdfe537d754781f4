/*
 * Runs the two outside plate solvers as child processes for the hint sweep and reads back their
 * answers as WCS models. The constructor prepares a folder once per picture: one FITS file per
 * quarter turn, plus either a second name for the star database (ASTAP) or a star list, a
 * catalogue, astrometry.net indexes and a config naming them. solve then builds one shell command
 * for the chosen peer, times the children's processor use around it, and parses the .wcs file the
 * peer leaves. PeerSolver holds the picture by reference, so the picture must outlive it.
 */
#include "sweepPeers.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "starDatabaseWriter.h"

namespace kelvo::bench {
namespace {

namespace fs = std::filesystem;

const fs::path kPeerWcsScript = fs::path(KELVO_SOURCE_DIR) / "tests/astrometry/plateSolver/peer_wcs.py";

// Single quotes keep the shell from splitting or expanding paths that hold spaces or glob
// characters.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool run(const std::string& command) {
  // The peer's output is discarded. Success needs the shell to start, the command to exit normally
  // rather than by a signal, and an exit status of 0.
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double childSeconds() {
  rusage usage{};
  // RUSAGE_CHILDREN accumulates over every child waited for so far, so one solve's cost is the
  // difference of two readings taken around it.
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Builds an 80-column FITS card with the key padded to 8 columns and "= " in columns 9 and 10. For
// example, card("NAXIS", "2") gives "NAXIS   = 2" plus 69 spaces, and readWcs reads the value from
// offset 10.
std::string card(const std::string& key, const std::string& value) {
  std::string c = key;
  c.resize(8, ' ');
  c += "= " + value;
  c.resize(80, ' ');
  return c;
}

// A 32-bit float FITS image whose rows are the picture's, first row first.
void writeGreyFits(const fs::path& path, const test::GreyPicture& picture) {
  std::string header = card("SIMPLE", "T") + card("BITPIX", "-32") + card("NAXIS", "2") +
                       card("NAXIS1", std::to_string(picture.width)) +
                       card("NAXIS2", std::to_string(picture.height));
  header += std::string("END").append(77, ' ');
  // FITS blocks are 2880 bytes. Five cards and END make 480 bytes, which this pads to 2880.
  header.resize((header.size() + 2879) / 2880 * 2880, ' ');
  std::string data(picture.grey.size() * 4, '\0');
  for (size_t k = 0; k < picture.grey.size(); ++k) {
    uint32_t bits = 0;
    std::memcpy(&bits, &picture.grey[k], 4);
    // FITS data is big-endian, so b = 0 takes the top byte (shift 24) and b = 3 takes the lowest.
    for (int b = 0; b < 4; ++b) data[4 * k + size_t(b)] = char((bits >> (24 - 8 * b)) & 0xff);
  }
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  std::ofstream out(path, std::ios::binary);
  out << header << data;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The linear part of a .wcs file's model; not ok without CRVAL, CRPIX and CD cards.
WCSModel readWcs(const fs::path& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, double> values;
  // A trailing fragment shorter than a full card is ignored. If a key repeats, its last card wins.
  for (size_t at = 0; at + 80 <= text.size(); at += 80) {
    const std::string c = text.substr(at, 80);
    if (c.compare(0, 3, "END") == 0 && c.find_first_not_of(' ', 3) == std::string::npos) break;
    // Cards without '=' in column 9, such as COMMENT or HISTORY, carry no value and are skipped.
    if (c.size() < 10 || c[8] != '=') continue;
    std::string key = c.substr(0, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    values[key] = std::strtod(c.c_str() + 10, nullptr);
  }
  WCSModel wcs;
  for (const char* key : {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CD1_1", "CD1_2", "CD2_1", "CD2_2"}) {
    // If any of the eight keys is missing, the model is returned as default-constructed, without
    // ok set.
    if (!values.count(key)) return wcs;
  }
  wcs.ok = true;
  wcs.crval1 = values["CRVAL1"];
  wcs.crval2 = values["CRVAL2"];
  wcs.crpix1 = values["CRPIX1"];
  wcs.crpix2 = values["CRPIX2"];
  wcs.cd11 = values["CD1_1"];
  wcs.cd12 = values["CD1_2"];
  wcs.cd21 = values["CD2_1"];
  wcs.cd22 = values["CD2_2"];
  wcs.width = width;
  wcs.height = height;
  return wcs;
}

// astrometry.net's index scales step by the square root of two from preset 0, for
// images about 6 arcminutes across: the presets around a field heightDeg high.
std::vector<int> presetsFor(double heightDeg) {
  // For example, heightDeg 2 gives log2 = 1 and a centre of 8, so presets 6 to 9 are used. The
  // range is kept within 0 to 19.
  const int centre = int(std::lround(6 + 2 * std::log2(heightDeg)));
  std::vector<int> presets;
  for (int p = std::max(centre - 2, 0); p <= std::min(centre + 1, 19); ++p) presets.push_back(p);
  return presets;
}

}  // namespace

bool peerNamed(const std::string& name, Peer& peer) {
  if (name == "solve-field") {
    peer = Peer::solveField;
  } else if (name == "astap_cli") {
    peer = Peer::astap;
  } else {
    return false;
  }
  return true;
}

PeerSolver::PeerSolver(Peer peer, const test::HintedPicture& picture, const fs::path& folder)
    : peer_(peer), picture_(picture), folder_(folder) {
  fs::create_directories(folder);
  // Every turn is written up front because solve only picks a file by quarter.
  for (int quarter = 0; quarter < 4; ++quarter) {
    writeGreyFits(folder / ("turn" + std::to_string(quarter) + ".fits"), test::turnedPicture(picture.grey, quarter));
  }
  if (peer == Peer::astap) {
    // ASTAP looks for a database of its own name.
    test::linkStarDatabase(picture.database, "d05", "h18");
    return;
  }
  const fs::path stars = folder / "sky.txt", catalog = folder / "sky.fits";
  {
    std::ofstream out(stars);
    out.precision(12);
    for (const test::SkyStar& s : picture.sky) out << s.raDeg << ' ' << s.decDeg << ' ' << s.mag << '\n';
  }
  // The Python script turns the plain RA/Dec/mag list into the catalogue FITS that
  // build-astrometry-index reads.
  if (!run("/usr/bin/python3 " + quoted(kPeerWcsScript) + " catalog " + quoted(stars) + " " + quoted(catalog))) {
    throw std::runtime_error("cannot write " + catalog.string());
  }
  std::ofstream config(folder / "astrometry.cfg");
  config << "add_path " << folder.string() << "\n";
  for (const int p : presetsFor(picture.picture.heightDeg)) {
    const std::string name = "index-" + std::to_string(p);
    if (!run("build-astrometry-index -i " + quoted(catalog) + " -o " + quoted(folder / (name + ".fits")) +
             " -P " + std::to_string(p) + " -E -M -S MAG -j 0.1 -I " + std::to_string(p + 1))) {
      throw std::runtime_error("cannot build " + name);
    }
    // Only indexes that were built are listed. Any build failure throws before the config is
    // complete.
    config << "index " << name << "\n";
  }
}

WCSModel PeerSolver::solve(int quarter, double raDeg, double decDeg, double radiusDeg, double& seconds) const {
  // Odd quarters swap the sides, so a 2000 x 1500 picture at quarter 1 becomes 1500 x 2000.
  const int width = quarter % 2 ? picture_.grey.height : picture_.grey.width;
  const int height = quarter % 2 ? picture_.grey.width : picture_.grey.height;
  const fs::path image = folder_ / ("turn" + std::to_string(quarter) + ".fits");
  const double arcsec = picture_.arcsecPerPixel;
  std::ostringstream command;
  command.precision(10);
  fs::path wcs;
  if (peer_ == Peer::solveField) {
    const fs::path out = folder_ / "out";
    // Clearing earlier output keeps a stale .wcs from a previous hint from being read as this
    // hint's solution.
    fs::remove_all(out);
    wcs = out / ("turn" + std::to_string(quarter) + ".wcs");
    // The hint's scale is the picture's, as ours is given it; no polynomial, as ours.
    command << "solve-field --no-plots --overwrite --no-verify --no-tweak --crpix-center --backend-config "
            << quoted(folder_ / "astrometry.cfg") << " --dir " << quoted(out) << " --ra " << raDeg << " --dec "
            << decDeg << " --radius " << radiusDeg << " --scale-units arcsecperpix --scale-low " << arcsec * 0.95
            << " --scale-high " << arcsec * 1.05 << " --cpulimit 30 " << quoted(image);
  } else {
    wcs = folder_ / ("turn" + std::to_string(quarter) + ".wcs");
    // The file is removed for the same reason, since ASTAP writes its .wcs beside the image.
    fs::remove(wcs);
    // ASTAP takes RA in hours and south-pole distance, so Dec 30 becomes 120. The field is the
    // turned height in degrees: 1500 px at 2 arcsec/px gives 0.833.
    command << "astap_cli -f " << quoted(image) << " -d " << quoted(picture_.database) << " -ra " << raDeg / 15
            << " -spd " << decDeg + 90 << " -fov " << arcsec * height / 3600 << " -r " << radiusDeg << " -wcs";
  }
  const double start = childSeconds();
  const bool ran = run(command.str());
  seconds = childSeconds() - start;
  // A failed run or a missing file yields a default model, which the sweep counts as failed.
  return ran && fs::exists(wcs) ? readWcs(wcs, width, height) : WCSModel{};
}

}  // namespace kelvo::bench
