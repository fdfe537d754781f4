// Reopening a stacker's cache: a node made on a folder holding "registration.bson" of
// 500 records and a 24-megapixel "stack.fit" (cacheReady through the published
// outputs, the files' digests checked), beside cfitsio reading the same "stack.fit"
// into floats; and what a restore's checks cost alone: the stack's digest and the
// flat's levels. The ratio goal is at most 2x cfitsio's time. The one-minute load
// average is a counter of each run.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchContext.h"
#include "benchStackerScene.h"
#include "common/json.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "fileIO/fitsWriter.h"
#include "gpu/gpuService.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/stacker/stackerResultVersions.h"
#include "stacking/frameCalibration.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::context;
using kelvo::bench::load1;

constexpr int kWidth = 6000, kHeight = 4000, kRecords = 500;

// The cache folder, written once per run.
const fs::path& cacheFolder() {
  static const fs::path folder = [] {
    const fs::path dir = fs::temp_directory_path() / "kelvo-bench-stacker-reopen";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<float> pixels(size_t(kWidth) * kHeight * 4, 0.25f);
    for (size_t i = 0; i < pixels.size(); i += 7) pixels[i] = float(i % 1000) / 1000.0f;
    kelvo::writeFits((dir / "stack.fit").string(), kWidth, kHeight, pixels, kelvo::FrameAstrometry{}, nullptr,
                     nullptr);
    kelvo::json::value root(kelvo::json::type::object);
    kelvo::writeResultVersion(root, kelvo::kRegistrationResults);
    root("referenceIndex") = 0;
    root("frameCount") = kRecords;
    root("quality") = kelvo::thresholdsJson({});
    kelvo::json::value block = kelvo::thresholdsJson({});
    block("frameCount") = kRecords;
    block("reference") = 0;
    block("stackDigest") = kelvo::fileDigest((dir / "stack.fit").string());
    kelvo::writeResultVersion(block, kelvo::kStackResults);
    root("integrated") = std::move(block);
    kelvo::json::value files(kelvo::json::type::array), records(kelvo::json::type::array);
    for (int i = 0; i < kRecords; ++i) {
      files.append(kelvo::json::value("/data/lights/light_" + std::to_string(i) + ".fit"));
      kelvo::FrameRecord record;
      record.index = i;
      record.detect = true;
      record.stars = 300;
      record.state.rawComputed = record.state.rawOk = true;
      record.state.rawRef = 0;
      records.append(kelvo::recordJson(record, kelvo::FrameAstrometry{}));
    }
    root("files") = std::move(files);
    root("records") = std::move(records);
    root("inputsHash") = kelvo::hashText(0x1234);
    kelvo::sealDocument(root);
    root.to_bson_file((dir / "registration.bson").string());
    return dir;
  }();
  return folder;
}

void StackerReopen(benchmark::State& state) {
  const fs::path& folder = cacheFolder();
  kelvo::ThreadQueue main, background;
  main.startPassive("main");
  background.start("background", false);
  kelvo::ThreadPool pool(2);
  kelvo::GpuService service(&main);
  service.start("gpu");
  for (auto _ : state) {
    state.counters["load1"] = load1();
    kelvo::NodeDSOStacker node(context(), main, background, pool, service);
    node.setCacheDirectory(folder.string());
    node.evaluate();
    if (!node.output(0).frame.image) state.SkipWithError("stack not restored");
  }
  background.stop(false);
  service.stop(false);
  main.stop(true);
}

void CfitsioStack(benchmark::State& state) {
  const std::string path = (cacheFolder() / "stack.fit").string();
  for (auto _ : state) {
    state.counters["load1"] = load1();
    fitsfile* fits = nullptr;
    int status = 0, anynul = 0;
    float nulval = 0;
    const auto out = std::make_unique_for_overwrite<float[]>(size_t(kWidth) * kHeight * 3);
    fits_open_file(&fits, path.c_str(), READONLY, &status);
    fits_read_img(fits, TFLOAT, 1, LONGLONG(kWidth) * kHeight * 3, &nulval, out.get(), &anynul, &status);
    fits_close_file(fits, &status);
    if (status) state.SkipWithError("cfitsio failed");
    benchmark::DoNotOptimize(out.get());
  }
}

// The digest a restore reads the stack for, from the page cache.
void StackDigest(benchmark::State& state) {
  const std::string path = (cacheFolder() / "stack.fit").string();
  for (auto _ : state) {
    state.counters["load1"] = load1();
    benchmark::DoNotOptimize(kelvo::fileDigest(path));
  }
}

// The flat's levels a calibration restore checks against the master flat's pixels, on
// a 24-megapixel mosaic (the masters' digests cost what the stack's does).
void FlatLevelCheck(benchmark::State& state) {
  kelvo::FrameCalibration::Layout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.cfa = true;
  std::vector<float> flat(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = 0.5f + float(i % 997) / 4000.0f;
  for (auto _ : state) {
    state.counters["load1"] = load1();
    benchmark::DoNotOptimize(kelvo::FrameCalibration::flatLevelsMatch(layout, flat, {0.6f, 0.6f, 0.6f}));
  }
}

// Alternated, so that a change of load touches both alike.
BENCHMARK(StackerReopen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(CfitsioStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(StackDigest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(FlatLevelCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace
