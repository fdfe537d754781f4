#pragma once
// What the stacker's benchmarks share: the frames' side KELVO_BENCH_SIDE sets, the
// machine's load when a run starts, raw 16-bit noise frames on disk, and a finished
// registration to put in a stacker's cache so that a run starts from a registered node.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "fitsFile.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/stacker/stackerResultVersions.h"

namespace kelvo::bench {

// The frames' side (their width) KELVO_BENCH_SIDE sets, else `fallback`.
inline int benchSide(int fallback) {
  const char* value = std::getenv("KELVO_BENCH_SIDE");
  return value ? std::atoi(value) : fallback;
}

// The one-minute load average, beside a figure measured on a busy machine.
inline double load1() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Raw 16-bit noise of width x height around `level` at `path`; an RGGB mosaic when
// `mosaic` is set.
inline std::string writeNoiseFrame(const std::filesystem::path& path, int width, int height, double level,
                                   uint32_t seed, bool mosaic) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(level, 12);
  std::vector<int16_t> samples(size_t(width) * height);
  for (int16_t& s : samples) s = int16_t(int(std::clamp(noise(random), 0.0, 65535.0)) - 32768);
  std::vector<std::string> cards = {test::fitsCard("BZERO", "32768")};
  if (mosaic) cards.push_back(test::fitsCard("BAYERPAT", "'RGGB'"));
  test::writeFitsFile(path, test::imageCards(16, width, height, 0, cards), test::bigEndian(samples));
  return path.string();
}

// A finished registration of `files`: every frame matched to frame 0 with a small
// shift, each with the background `level` in every channel.
inline json::value matchedRegistration(const std::vector<std::string>& files, uint64_t inputsHash, bool cfa,
                                       float level) {
  json::value root(json::type::object);
  writeResultVersion(root, kRegistrationResults);
  root("referenceIndex") = 0;
  root("frameCount") = int32_t(files.size());
  root("quality") = thresholdsJson({});
  json::value list(json::type::array), records(json::type::array);
  for (size_t i = 0; i < files.size(); ++i) {
    list.append(json::value(files[i]));
    FrameRecord r;
    r.index = int(i);
    r.cfa = cfa;
    r.detect = true;
    r.stars = 40;
    r.fwhm = 3;
    r.roundness = 0.9f;
    r.state.bgMean = {level, level, level};
    r.state.background = 0.2126f * level + 0.7152f * level + 0.0722f * level;
    r.state.rawComputed = r.state.rawOk = true;
    r.state.rawRef = 0;
    r.state.rawTransform.m[6] = float(i % 4);
    records.append(recordJson(r, FrameAstrometry{}));
  }
  root("files") = std::move(list);
  root("records") = std::move(records);
  root("inputsHash") = hashText(inputsHash);
  sealDocument(root);
  return root;
}

}  // namespace kelvo::bench
