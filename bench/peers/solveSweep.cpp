// solve-sweep OUT [--threads N] [--centre] [NAME...] | --list: hinted plate solves of
// real photographs from many hints, one line a hint, so that two builds of the solver
// can be set side by side (bench/solveSweep.sh). The photographs are the pictures of
// nebulae Debian's stellarium-data ships with their sky corners, in greyscale and
// turned by 0, 90, 180 and 270 degrees; the star database of each is written from the
// package's star catalogues. NAME picks pictures (m42.png ...); without one, every
// picture 1.2 to 10 degrees high, which --list names. Each picture is first solved
// from the centre of its corners: that solution is the truth the swept ones are held
// to (--centre: only that). The hints lie 0.25 to 2 degrees off the truth's centre in
// eight directions, the search radius is the astrometry panel's, the search runs on N
// threads (1). OUT receives per picture a line
//   NAME reference RA DEC ARCSEC/PX WIDTHxHEIGHT SUMMARY   or   NAME unsolved ERROR
// and per hint
//   NAME TURN OFFSET BEARING solved|failed|wrong SECONDS CELLS SUMMARY-OR-ERROR
// where SECONDS is the processor time the solve took on every thread, which a busy
// machine leaves as it is, and a solution more than 5 pixels off the truth at the
// centre or a corner is wrong.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "stellariumPictures.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;

const fs::path kStellarium = fs::path(KELVO_TESTDATA_DIR) / "stellarium-data/usr/share/stellarium";
constexpr double kOffsetsDeg[] = {0.25, 0.5, 0.75, 1, 1.5, 2};
constexpr double kSearchRadiusDeg = 5;  // the astrometry panel's

double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void sweep(const test::StellariumPicture& picture, int threads, bool centreOnly, std::FILE* out) {
  const fs::path folder = fs::temp_directory_path() / ("kelvo-solve-sweep-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const test::HintedPicture p =
      test::hintedPicture(kStellarium, picture, folder, std::end(kOffsetsDeg)[-1], kSearchRadiusDeg);
  const char* name = picture.name.c_str();
  if (!p.truth.solved) {
    std::fprintf(out, "%s unsolved %s\n", name, p.truth.error.c_str());
  } else {
    const vec2 centre = p.truth.wcs.pixelToSkyDeg((p.grey.width + 1) / 2.0, (p.grey.height + 1) / 2.0);
    std::fprintf(out, "%s reference %.5f %.5f %.4f %dx%d %s\n", name, centre.x, centre.y,
                 p.truth.wcs.pixelScaleDeg() * 3600, p.grey.width, p.grey.height,
                 p.truth.diagnostics.summary.c_str());
  }
  std::fflush(out);
  for (int quarter = 0; quarter < (centreOnly || !p.truth.solved ? 0 : 4); ++quarter) {
    for (const double offset : kOffsetsDeg) {
      for (int bearing = 0; bearing < 360; bearing += 45) {
        const double start = processorSeconds();
        const plateSolver::SolveResult r = test::solveFromHint(p, quarter, offset, bearing, threads);
        const double seconds = processorSeconds() - start;
        const char* status = !r.solved ? "failed" : test::pixelsOffTruth(p, r.wcs, quarter) > 5 ? "wrong" : "solved";
        std::fprintf(out, "%s %d %.2f %d %s %.3f %d %s\n", name, quarter * 90, offset, bearing, status, seconds,
                     r.diagnostics.cells, r.solved ? r.diagnostics.summary.c_str() : r.error.c_str());
        std::fflush(out);
      }
    }
  }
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
    std::fprintf(stderr, "usage: solve-sweep OUT [--threads N] [--centre] [NAME...] | --list\n");
    return 2;
  }
  int threads = 1;
  bool centreOnly = false;
  std::vector<std::string> names;
  for (int k = 2; k < argc; ++k) {
    if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--centre") == 0) {
      centreOnly = true;
    } else {
      names.push_back(argv[k]);
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "solve-sweep: cannot write %s\n", argv[1]);
    return 1;
  }
  try {
    for (const test::StellariumPicture& picture : pictures) {
      const bool named = std::find(names.begin(), names.end(), picture.name) != names.end();
      if (names.empty() ? sweptByDefault(picture) : named) sweep(picture, threads, centreOnly, out);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solve-sweep: %s\n", e.what());
    std::fclose(out);
    return 1;
  }
  std::fclose(out);
  return 0;
}
