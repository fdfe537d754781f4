// The StarNet job's own work on a 24-megapixel image (read-back, scaling, writing
// "in.fit", running a tool that only copies it to both outputs, loading both) beside
// cfitsio writing one and reading two three-plane float FITS files of that size.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/starnet/starnetJob.h"

namespace {

namespace fs = std::filesystem;

// 6000 x 4000 makes kPixels 24,000,000, which sizes both the RGBA buffers (times 4) and the
// three-plane buffers (times 3).
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// The folder is created on the first call only, through the static initializer, and every later
// call returns the same path. Nothing here removes it.
fs::path scratch() {
  static const fs::path folder = [] {
    const fs::path made = fs::temp_directory_path() / "kelvo-bench-starnet";
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

std::vector<float> brightRamp() {
  std::vector<float> rgba(kPixels * 4);
  // Every fourth float (alpha) is 1.0. The others step by 1/1024 and wrap every 4099 floats, so
  // they run past 1. For example, i = 4098 gives about 4.0.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 1.0f : static_cast<float>(i % 4099) / 1024.0f;
  return rgba;
}

void StarNetJobWork(benchmark::State& state) {
  kelvo::GpuContext& context = kelvo::bench::context();
  kelvo::GpuService gpu(nullptr);
  gpu.start();
  const fs::path tool = scratch() / "tool" / "starnet2";
  fs::create_directories(tool.parent_path());
  // The job runs whatever sits at `tool`, so the program named by KELVO_FAKE_STARNET stands in as
  // starnet2, overwritten on each run.
  fs::copy_file(KELVO_FAKE_STARNET, tool, fs::copy_options::overwrite_existing);
  kelvo::ImageRef image = context.images().acquireRef("bench.starnet", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(brightRamp().data());
  const std::atomic<bool> cancel{false};
  for (auto _ : state) {
    kelvo::StarNetJob job;
    job.hash = 1;
    job.width = kWidth;
    job.height = kHeight;
    job.domain = 1;
    job.folder = scratch() / "work";
    job.persistent = true;
    job.executable = tool;
    job.image = image;
    job.withImage = true;
    job.startSeconds = kelvo::steadyNow();
    kelvo::NodeStarNet::SplitResult result;
    job.run(context, gpu, cancel, result);
    // Either an error message or an empty stars image ends the run early. The loop breaks, and the
    // GPU service is still stopped below.
    if (!result.error.empty() || result.stars.empty()) {
      state.SkipWithError(result.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.starless.width());
    // Clearing the result and deleting the work folder happen with the clock paused. Each job
    // therefore starts from a missing folder without counting the deletion.
    state.PauseTiming();
    result = {};
    fs::remove_all(scratch() / "work");
    state.ResumeTiming();
  }
  gpu.stop(false);
}

void check(int status) {
  // A nonzero cfitsio status is only printed, so the benchmark goes on timing a failed write or
  // read.
  if (status) std::fprintf(stderr, "cfitsio status %d\n", status);
}

void writeWithCfitsio(const std::string& path, std::vector<float>& planes) {
  fitsfile* fits = nullptr;
  int status = 0;
  // fits_create_file fails when the file already exists, so the previous iteration's file is
  // removed first. The axes make the data planar: all red, then all green, then all blue.
  fs::remove(path);
  long axes[3] = {kWidth, kHeight, 3};
  fits_create_file(&fits, path.c_str(), &status);
  fits_create_img(fits, FLOAT_IMG, 3, axes, &status);
  fits_write_img(fits, TFLOAT, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
  fits_close_file(fits, &status);
  check(status);
}

void readWithCfitsio(const std::string& path, std::vector<float>& planes) {
  fitsfile* fits = nullptr;
  int status = 0;
  int anynul = 0;
  // A nulval of 0 tells cfitsio not to check for undefined pixels.
  float nulval = 0;
  fits_open_file(&fits, path.c_str(), READONLY, &status);
  fits_read_img(fits, TFLOAT, 1, static_cast<LONGLONG>(planes.size()), &nulval, planes.data(), &anynul, &status);
  fits_close_file(fits, &status);
  check(status);
}

// One file written, then read twice (the tool's two outputs are copies of it), into
// fresh buffers as a job that reads two new images has, or into buffers touched before.
void cfitsioWriteOneReadTwo(benchmark::State& state, bool fresh) {
  std::vector<float> planes(kPixels * 3);
  const std::vector<float> rgba = brightRamp();
  for (size_t i = 0; i < kPixels; ++i) {
    // Interleaved RGBA becomes planar and alpha is dropped. For example, pixel 1's green (rgba[5])
    // lands at planes[kPixels + 1].
    for (size_t c = 0; c < 3; ++c) planes[c * kPixels + i] = rgba[i * 4 + c];
  }
  const std::string path = (scratch() / "cfitsio.fit").string();
  std::vector<float> first(planes.size()), second(planes.size());
  for (auto _ : state) {
    if (fresh) {
      // Swapping in new vectors frees the old buffers, so each read fills newly allocated memory.
      // Without `fresh`, the same touched buffers are reused.
      std::vector<float>(planes.size()).swap(first);
      std::vector<float>(planes.size()).swap(second);
    }
    writeWithCfitsio(path, planes);
    readWithCfitsio(path, first);
    readWithCfitsio(path, second);
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(second.data());
  }
}

void CfitsioWriteOneReadTwoFresh(benchmark::State& state) { cfitsioWriteOneReadTwo(state, true); }
void CfitsioWriteOneReadTwoReused(benchmark::State& state) { cfitsioWriteOneReadTwo(state, false); }

BENCHMARK(StarNetJobWork)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CfitsioWriteOneReadTwoFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CfitsioWriteOneReadTwoReused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
