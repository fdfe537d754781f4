// kelvo-probe match A B: the transform between two star lists, each a text file
// of "x y flux" lines (blank lines and lines starting with '#' are skipped).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "astrometry/globalStarMatch.h"
#include "common/error.h"
#include "nodes/hdr/hdrExposure.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

// Each kept line must hold exactly three numbers, x y flux, separated by whitespace; a missing
// number, an out-of-range or non-finite value, or any trailing text throws with the 1-based line
// number. For example, "12.5 40 300 # bright" fails because "# bright" follows the third number.
std::vector<Star> readStarList(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw error_t("failed to open '%s'", path.c_str());
  std::vector<Star> stars;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const size_t start = line.find_first_not_of(" \t\r");
    // start is npos for an empty or whitespace-only line.
    if (start == std::string::npos || line[start] == '#') continue;
    const char* cursor = line.c_str();
    float values[3];
    for (float& value : values) {
      char* end = nullptr;
      // strtof sets errno only on failure, so it is cleared before each call; ERANGE catches
      // values such as 1e50 that overflow a float.
      errno = 0;
      value = std::strtof(cursor, &end);
      // end == cursor means nothing was parsed, e.g. the third value of "12 40"; the finiteness
      // check rejects the "inf" and "nan" that strtof accepts.
      if (end == cursor || errno == ERANGE || !std::isfinite(value)) {
        throw error_t("bad star at line %d of '%s'", number, path.c_str());
      }
      cursor = end;
    }
    // The offset of the text left after the third number; anything there but spaces, tabs or a
    // carriage return rejects the line.
    if (line.find_first_not_of(" \t\r", size_t(cursor - line.c_str())) != std::string::npos) {
      throw error_t("bad star at line %d of '%s'", number, path.c_str());
    }
    Star star;
    star.x = values[0];
    star.y = values[1];
    star.flux = values[2];
    stars.push_back(star);
  }
  // getline stopping at end of file is expected; only bad() marks a real read error.
  if (file.bad()) throw error_t("failed to read '%s'", path.c_str());
  return stars;
}

// Returns 2 unless given exactly two paths, so main prints the usage; otherwise it prints one JSON
// object on one line and returns 0.
int run(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::vector<Star> first = readStarList(args[0]);
  const std::vector<Star> second = readStarList(args[1]);
  const global_star_match::Result result = global_star_match::match(first, second, hdrMatchParams());

  std::printf("{\"first\": %zu, \"second\": %zu, \"ok\": %s, \"transform\": [", first.size(),
              second.size(), result.ok ? "true" : "false");
  // The nine transform entries in storage order; any that are not finite print as null.
  for (int k = 0; k < 9; ++k) {
    if (k) std::printf(", ");
    printJsonNumber(result.transform.m[k]);
  }
  std::printf("], \"triangles\": %d, \"expanded\": %d, \"inliers\": %d, ", result.triangles,
              result.expanded, result.inliers);
  printJsonNumbers({{"ratio", result.ratio}, {"rms", result.rms}, {"mean", result.mean}});
  std::printf(", \"matches\": [");
  // Each match prints as a pair of indices [first, second].
  for (size_t k = 0; k < result.matches.size(); ++k) {
    std::printf("%s[%d, %d]", k ? ", " : "", result.matches[k].first, result.matches[k].second);
  }
  std::printf("]}\n");
  return 0;
}

// Registered from a static initialiser before main runs; it is not marked host-only, so main still
// loads the Vulkan driver for it.
[[maybe_unused]] const bool registered = registerCommand({"match", "A B", &run});

}  // namespace
}  // namespace kelvo::probe
