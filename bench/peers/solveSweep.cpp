// solve-sweep OUT [--threads N] [--radius R]... [--turns N] [--every K] [--scale F]
//             [--catalogue] [--peer solve-field|astap_cli] [--centre] [NAME...] | --list
// Hinted plate solves of real photographs from many hints, one line a hint, so that
// two builds of the solver can be set side by side (bench/solveSweep.sh). The
// photographs are the pictures of nebulae Debian's stellarium-data ships with their sky
// corners, in greyscale and turned by quarter turns; the star database of each is
// written from the package's star catalogues. --catalogue sweeps instead the
// catalogue's own stars rendered where each picture's corners place it. NAME picks
// pictures (m42.png ...); without one, every picture 1.2 to 10 degrees high, which
// --list names. Each picture is first solved from the centre of its corners: that
// solution is the reference the swept ones are held to when it agrees with the
// corners, else the corners are (--centre: only that). The hints lie 0.25 to 2 degrees
// off the reference's centre in eight directions, on the first N quarter turns (4),
// every Kth of them (1: all; an odd K mixes the bearings), searching each radius R
// (5; repeat for more), on N threads (1), with the hint's scale F times the
// picture's (1: a hint that knows the scale). OUT receives per picture a line
//   NAME reference RA DEC ARCSEC/PX WIDTHxHEIGHT centre|corners|rendered CORNERS-OFF SUMMARY-OR-ERROR
// per hint
//   NAME RADIUS TURN OFFSET BEARING solved|failed|wrong SECONDS CELLS SUMMARY-OR-ERROR
// (a solution's SUMMARY followed by rms=ARCSEC scale=ITS/HINTED)
// and "NAME done" once the picture is swept. SECONDS is the processor time the solve
// took on every thread, which a busy machine leaves as it is; a solution that puts the
// centre or a corner more than 5 pixels off the reference solution (10 off the
// corners, which place a picture to about 2) is wrong; CORNERS-OFF is how far, in
// pixels, the corners lie from the solution from the centre (nan: none). A rendered
// picture is named catalogue:NAME. --peer solves the same hints with that peer
// (bench/peers/sweepPeers.h) instead of ours, CELLS 0 and SUMMARY the peer's name;
// the reference stays ours.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stellariumPictures.h"
#include "sweepPeers.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;

const fs::path kStellarium = fs::path(KELVO_TESTDATA_DIR) / "stellarium-data/usr/share/stellarium";
constexpr double kOffsetsDeg[] = {0.25, 0.5, 0.75, 1, 1.5, 2};

double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Options {
  int threads = 1;
  std::vector<double> radii;
  int turns = 4;
  double scaleError = 1;
  int every = 1;
  test::PictureSource source = test::PictureSource::photograph;
  bool centreOnly = false;
  bool peered = false;
  bench::Peer peer = bench::Peer::solveField;
  std::string peerName;
};

void sweep(const test::StellariumPicture& picture, const Options& options, std::FILE* out) {
  const fs::path folder = fs::temp_directory_path() / ("kelvo-solve-sweep-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const double reach = *std::max_element(options.radii.begin(), options.radii.end());
  const test::HintedPicture p =
      test::hintedPicture(kStellarium, picture, folder, std::end(kOffsetsDeg)[-1], reach, options.source);
  const std::string name =
      (options.source == test::PictureSource::catalogue ? "catalogue:" : "") + picture.name;
  const vec2 centre = p.reference.pixelToSkyDeg((p.grey.width + 1) / 2.0, (p.grey.height + 1) / 2.0);
  std::fprintf(out, "%s reference %.5f %.5f %.4f %dx%d %s %.1f %s\n", name.c_str(), centre.x, centre.y,
               p.reference.pixelScaleDeg() * 3600, p.grey.width, p.grey.height,
               options.source == test::PictureSource::catalogue ? "rendered"
               : p.referencePixels > 5                           ? "corners"
                                                                 : "centre",
               p.cornersPixels,
               p.truth.solved ? p.truth.diagnostics.summary.c_str() : p.truth.error.c_str());
  std::fflush(out);
  std::unique_ptr<bench::PeerSolver> peer;
  if (options.peered && !options.centreOnly) {
    peer = std::make_unique<bench::PeerSolver>(options.peer, p, folder / "peer");
  }
  for (const double radius : options.radii) {
    int hint = 0;
    for (int quarter = 0; quarter < (options.centreOnly ? 0 : options.turns); ++quarter) {
      for (const double offset : kOffsetsDeg) {
        for (int bearing = 0; bearing < 360; bearing += 45) {
          if (hint++ % options.every != 0) continue;
          double seconds = 0;
          plateSolver::SolveResult r;
          if (peer) {
            const auto [ra, dec] = test::skyPointFrom(centre.x, centre.y, offset, bearing);
            r.wcs = peer->solve(quarter, ra, dec, radius, seconds);
            r.solved = r.wcs.ok;
            r.diagnostics.summary = r.error = options.peerName;
          } else {
            const double start = processorSeconds();
            r = test::solveFromHint(p, quarter, offset, bearing, radius, options.threads, options.scaleError);
            seconds = processorSeconds() - start;
          }
          const char* status = !r.solved                                                  ? "failed"
                               : test::pixelsOffTruth(p, r.wcs, quarter) > p.referencePixels ? "wrong"
                                                                                             : "solved";
          std::fprintf(out, "%s %g %d %.2f %d %s %.3f %d %s", name.c_str(), radius, quarter * 90, offset, bearing,
                       status, seconds, r.diagnostics.cells,
                       r.solved ? r.diagnostics.summary.c_str() : r.error.c_str());
          if (r.solved) {
            std::fprintf(out, " rms=%.2f scale=%.4f", r.diagnostics.rms,
                         r.wcs.pixelScaleDeg() * 3600 / (p.arcsecPerPixel * options.scaleError));
          }
          std::fprintf(out, "\n");
          std::fflush(out);
        }
      }
    }
  }
  std::fprintf(out, "%s done\n", name.c_str());
  std::fflush(out);
  fs::remove_all(folder);
}

bool sweptByDefault(const test::StellariumPicture& picture) {
  return picture.heightDeg >= 1.2 && picture.heightDeg <= 10;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<test::StellariumPicture> pictures =
      test::stellariumPictures(kStellarium / "nebulae/default/textures.json");
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const test::StellariumPicture& picture : pictures) {
      if (sweptByDefault(picture)) std::printf("%s\n", picture.name.c_str());
    }
    return 0;
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: solve-sweep OUT [--threads N] [--radius R]... [--turns N] [--every K] [--scale F] "
                 "[--catalogue] [--peer solve-field|astap_cli] [--centre] [NAME...] | --list\n");
    return 2;
  }
  Options options;
  std::vector<std::string> names;
  for (int k = 2; k < argc; ++k) {
    if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc) {
      options.threads = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--radius") == 0 && k + 1 < argc) {
      options.radii.push_back(std::atof(argv[++k]));
    } else if (std::strcmp(argv[k], "--turns") == 0 && k + 1 < argc) {
      options.turns = std::clamp(std::atoi(argv[++k]), 1, 4);
    } else if (std::strcmp(argv[k], "--every") == 0 && k + 1 < argc) {
      options.every = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--scale") == 0 && k + 1 < argc) {
      options.scaleError = std::atof(argv[++k]);
    } else if (std::strcmp(argv[k], "--peer") == 0 && k + 1 < argc) {
      options.peerName = argv[++k];
      options.peered = bench::peerNamed(options.peerName, options.peer);
      if (!options.peered) {
        std::fprintf(stderr, "solve-sweep: no peer named %s\n", options.peerName.c_str());
        return 2;
      }
    } else if (std::strcmp(argv[k], "--catalogue") == 0) {
      options.source = test::PictureSource::catalogue;
    } else if (std::strcmp(argv[k], "--centre") == 0) {
      options.centreOnly = true;
    } else {
      names.push_back(argv[k]);
    }
  }
  if (options.radii.empty()) options.radii.push_back(5);  // the astrometry panel's
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "solve-sweep: cannot write %s\n", argv[1]);
    return 1;
  }
  try {
    for (const test::StellariumPicture& picture : pictures) {
      const bool named = std::find(names.begin(), names.end(), picture.name) != names.end();
      if (names.empty() ? sweptByDefault(picture) : named) sweep(picture, options, out);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solve-sweep: %s\n", e.what());
    std::fclose(out);
    return 1;
  }
  std::fclose(out);
  return 0;
}
