// A full FrameReader::load of a 24-megapixel 16-bit CFA FITS frame (6000 x 4000), and
// of float frames of a sky with noise and stars in camera units and in 0-1, whose
// value scale is told from their values: the read (mapping the file and copying its
// data into the staging buffer), the GPU decode (also of a float frame of the same
// texture) and the RCD demosaic, together and apart, in megapixels per second. Also
// Register's load of the frames of a SER video of that mosaic, one after another. Beside
// them the file onto the GPU as an RGBA float image (no read-back) and cfitsio reading
// the same file into floats, in the same run; "cfitsio/ours" is the ratio of their
// times. The device's thread count is lavapipe's: run with LP_NUM_THREADS=8 and
// LP_NUM_THREADS=2.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchContext.h"
#include "compute/rcdDebayer.h"
#include "fileIO/fitsFile.h"
#include "fileIO/frameLoader.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/fitsDecode.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "imageTestSupport.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

// The mosaic's texture at a pixel, in 0-1.
double texture(int x, int y) {
  return 0.5 + 0.25 * std::sin(0.05 * x + 0.11 * y) + 0.2 * std::sin(1.3 * x) * std::cos(0.7 * y);
}

// Two copies of one textured mosaic (so alternating reads really copy), removed at exit.
struct Files {
  std::filesystem::path folder;
  std::string a, b;

  Files() {
    folder = std::filesystem::temp_directory_path() / ("kelvo-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<int16_t> samples(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        samples[static_cast<size_t>(y) * kWidth + x] = static_cast<int16_t>(std::lround(texture(x, y) * 60000) - 32768);
      }
    }
    const std::string data = kelvo::test::bigEndian(samples);
    using kelvo::test::fitsCard;
    const std::vector<std::string> cards = kelvo::test::imageCards(
        16, kWidth, kHeight, 0, {fitsCard("BZERO", "32768"), fitsCard("BAYERPAT", "'RGGB'")});
    a = (folder / "a.fits").string();
    b = (folder / "b.fits").string();
    for (const std::string& path : {a, b}) kelvo::test::writeFitsFile(path, cards, data);
  }
  ~Files() { std::filesystem::remove_all(folder); }
};

const Files& files() {
  static Files instance;
  return instance;
}

void report(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.counters["LP_NUM_THREADS"] = threads ? std::atoi(threads) : 0;
}

// A source node's load of the file, from a new start each time.
void frameReaderLoad(benchmark::State& state, const std::string& path, kelvo::FrameLoad load) {
  kelvo::Sequence sequence({path});
  kelvo::FrameReader reader(context());
  reader.load(sequence, 0, load, nullptr, nullptr);  // learns the chunk size
  for (auto _ : state) {
    reader.reset();
    benchmark::DoNotOptimize(reader.load(sequence, 0, load, nullptr, nullptr));
  }
  report(state);
}

// Everything a source node's load does: read, decode, demosaic.
void BM_FrameReaderLoad(benchmark::State& state) { frameReaderLoad(state, files().a, kelvo::FrameLoad::Demosaic); }

// The read alone: map the file and copy its data into the staging slot.
void BM_Read(benchmark::State& state) {
  kelvo::FrameLoader loader(context());
  bool second = false;
  for (auto _ : state) {
    loader.stage(second ? files().b : files().a);
    second = !second;
  }
  report(state);
}

// A float frame of the same texture, as stacks and calibrated frames are saved.
const std::string& floatFile() {
  static const std::string path = [] {
    std::vector<float> samples(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        samples[static_cast<size_t>(y) * kWidth + x] = static_cast<float>(texture(x, y));
      }
    }
    const std::string p = (files().folder / "float.fits").string();
    kelvo::test::writeFitsFile(p, kelvo::test::imageCards(-32, kWidth, kHeight), kelvo::test::bigEndian(samples));
    return p;
  }();
  return path;
}

// The decode alone: the "fitsDecode" pass (the build the file needs) over data already staged.
void decode(benchmark::State& state, const std::string& path) {
  kelvo::GpuContext& gpu = context();
  const kelvo::FitsMappedFile fits = kelvo::openFits(path);
  const kelvo::FitsSampleLayout layout = kelvo::fitsSampleLayout(fits.info);
  const uint64_t bytes = kelvo::fitsStagingBytes(layout);
  const VkMemoryPropertyFlags host =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  kelvo::GpuBuffer raw = kelvo::createGpuBuffer(gpu, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, host);
  kelvo::GpuBuffer params = kelvo::createGpuBuffer(gpu, sizeof(kelvo::FitsDecodeParams),
                                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, host);
  kelvo::copyFitsData(layout, fits.pixelData(), raw.mapped());
  const kelvo::FitsDecodeParams block = kelvo::fitsDecodeParams(layout, 1);
  kelvo::FitsDecodeShaders shaders(gpu);
  kelvo::ImageRef image = gpu.images().acquireRef("bench.frame", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  for (auto _ : state) {
    kelvo::GpuBatch batch = gpu.beginBatch();
    kelvo::recordFitsDecode(batch, gpu, shaders, raw, params, block, *image);
    gpu.submit(batch);
  }
  report(state);
}

// A float frame as a camera or a 0-1 night leaves it: a sky with noise and stars, in
// camera units or in 0-1.
const std::string& noisyFloatFile(bool camera) {
  static const std::array<std::string, 2> paths = [] {
    std::array<std::string, 2> made;
    for (const bool adu : {false, true}) {
      std::vector<float> samples(static_cast<size_t>(kWidth) * kHeight);
      std::mt19937 random(5);
      std::normal_distribution<float> noise(0, adu ? 30.0f : 0.002f);
      const float sky = adu ? 1200 : 0.04f, peak = adu ? 20000 : 0.6f;
      for (float& v : samples) v = sky + noise(random);
      for (int k = 0; k < 3000; ++k) {
        const int cx = 8 + int(random() % (kWidth - 16)), cy = 8 + int(random() % (kHeight - 16));
        for (int dy = -4; dy <= 4; ++dy) {
          for (int dx = -4; dx <= 4; ++dx) {
            samples[static_cast<size_t>(cy + dy) * kWidth + static_cast<size_t>(cx + dx)] +=
                peak * std::exp(-static_cast<float>(dx * dx + dy * dy) / 3.0f);
          }
        }
      }
      std::string& path = made[adu ? 1 : 0];
      path = (files().folder / (adu ? "camera.fits" : "unit.fits")).string();
      kelvo::test::writeFitsFile(path, kelvo::test::imageCards(-32, kWidth, kHeight), kelvo::test::bigEndian(samples));
    }
    return made;
  }();
  return paths[camera ? 1 : 0];
}

// A source node's load of such a frame, its value scale told from its values: read,
// decode, no demosaic; state.range(0) 1 for camera units, 0 for 0-1.
void BM_FrameReaderLoadFloat(benchmark::State& state) {
  frameReaderLoad(state, noisyFloatFile(state.range(0) == 1), kelvo::FrameLoad::Raw);
}

// A SER video of four frames of the mosaic (16-bit little-endian, RGGB).
const std::string& serVideo() {
  static const std::string path = [] {
    constexpr int kFrames = 4;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(kWidth) * kHeight * 2 * kFrames);
    for (int k = 0; k < kFrames; ++k) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const auto v = static_cast<uint16_t>(std::lround(texture(x + k, y) * 60000));
          bytes.push_back(static_cast<uint8_t>(v));
          bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
      }
    }
    kelvo::test::SerHeader header;
    header.colorId = 8;
    header.depth = 16;
    header.width = kWidth;
    header.height = kHeight;
    header.frames = kFrames;
    const std::string p = (files().folder / "video.ser").string();
    kelvo::test::writeFileBytes(p, kelvo::test::serFileBytes(header, bytes));
    return p;
  }();
  return path;
}

// Register's load of the video's frames, one after another: the host decode into
// floats and the upload, the mosaic kept raw.
void BM_FrameReaderLoadSer(benchmark::State& state) {
  kelvo::Sequence sequence({serVideo()});
  kelvo::FrameReader reader(context());
  int index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader.load(sequence, index, kelvo::FrameLoad::Raw, nullptr, nullptr));
    index = (index + 1) % sequence.count();
  }
  report(state);
}

void BM_Decode(benchmark::State& state) { decode(state, files().a); }
void BM_DecodeFloat(benchmark::State& state) { decode(state, floatFile()); }

// The demosaic alone, with the learned chunk size, on the decoded mosaic.
void BM_Demosaic(benchmark::State& state) {
  kelvo::FrameLoader loader(context());
  const kelvo::LoadedFrame mosaic = loader.loadPath(files().a, kelvo::FrameLoad::Raw, nullptr, nullptr);
  kelvo::RcdDebayer debayer(context());
  for (int i = 0; i < 3; ++i) debayer.run(context(), *mosaic.image, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(debayer.run(context(), *mosaic.image, 0, 1));
  report(state);
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// cfitsio reading a file into fresh floats, as a plain program does.
bool readWithCfitsio(const std::string& path) {
  const auto out = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(kWidth) * kHeight);
  fitsfile* fits = nullptr;
  int status = 0, anynul = 0;
  float nulval = 0;
  fits_open_file(&fits, path.c_str(), READONLY, &status);
  fits_read_img(fits, TFLOAT, 1, static_cast<LONGLONG>(kWidth) * kHeight, &nulval, out.get(), &anynul, &status);
  fits_close_file(fits, &status);
  benchmark::DoNotOptimize(out.get());
  return status == 0;
}

// The file onto the GPU as an RGBA float image (read, decode, no demosaic, nothing read
// back), alternating with cfitsio's read of the same file into floats; the time is
// ours, the counters the medians of both and their ratio.
void BM_ResidentBesideCfitsio(benchmark::State& state) {
  kelvo::FrameLoader loader(context());
  loader.loadPath(files().a, kelvo::FrameLoad::Raw, nullptr, nullptr);  // pool image and staging made
  std::vector<double> ours, peer;
  bool second = false;
  for (auto _ : state) {
    const std::string& path = second ? files().b : files().a;
    second = !second;
    auto start = std::chrono::steady_clock::now();
    if (!readWithCfitsio(path)) state.SkipWithError("cfitsio failed");
    peer.push_back(seconds(start));
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loader.loadPath(path, kelvo::FrameLoad::Raw, nullptr, nullptr));
    ours.push_back(seconds(start));
    state.SetIterationTime(ours.back());
  }
  report(state);
  state.counters["ours ms"] = median(ours) * 1e3;
  state.counters["cfitsio ms"] = median(peer) * 1e3;
  state.counters["cfitsio/ours"] = median(peer) / median(ours);
}

BENCHMARK(BM_FrameReaderLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FrameReaderLoadFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FrameReaderLoadSer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ResidentBesideCfitsio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecodeFloat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Demosaic)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
