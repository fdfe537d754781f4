// The GraXpert passes on the 24-megapixel benchmark sky (benchSky.h)
// with a small convolution model standing in for the real ones (a 3 x 3 blur of each
// channel of a height, width, channel tile):
//
//   BM_GxDenoise            ours: statistics, 256-pixel tiles through gxRun, feathered
//                           blending and the strength mix;
//   BM_GxDenoisePlainLoop   the peer: ONNX Runtime's C interface called in a plain loop
//                           over the same tiles (copy in, run, copy out), nothing else;
//   BM_GxBackground         ours, end to end: downsample, model, map steps, reduce,
//                           apply, read-back of the corrected frame;
//   BM_GxBackgroundParts    the model call alone plus one 24-megapixel GPU pass (the
//                           apply pass by itself).
//
// Run the pairs alternated, e.g. --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, and note the machine's load.
#include <benchmark/benchmark.h>

#include <onnxruntime_c_api.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchContext.h"
#include "benchSky.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "graxpert/gxBackgroundMap.h"
#include "graxpert/gxBackgroundPass.h"
#include "graxpert/gxDenoiseTiles.h"
#include "graxpert/gxRuntime.h"

namespace {

using kelvo::bench::context;

// kPixels drives the s/MP counter, so every case here is normalised to the same frame size.
constexpr int kWidth = kelvo::bench::kSkyWidth;
constexpr int kHeight = kelvo::bench::kSkyHeight;
constexpr size_t kPixels = kelvo::bench::kSkyPixels;
// String-literal concatenation builds the model path at compile time from KELVO_TEST_MODELS_DIR.
const std::string kModel = KELVO_TEST_MODELS_DIR "/conv3_nhwc.onnx";

const std::vector<float>& sky() {
  // The sky is built once and shared: denoise copies it each iteration, the plain loop reads it in
  // place, and input() uploads it.
  static const std::vector<float> made = kelvo::bench::makeSky(0.1f, 0.004f, 1.0f);
  return made;
}

void megapixels(benchmark::State& state) {
  // kIsRate combined with kInvert turns megapixels per second into seconds per megapixel. If 24 MP
  // take 3 s, the counter shows 0.125.
  state.counters["s/MP"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GxDenoise(benchmark::State& state) {
  std::vector<float> rgba;
  std::atomic<bool> cancel{false};
  // The model call fixes the NHWC tile shape {1, tile, tile, 3}. It passes the same cancel flag as
  // gxDenoise, which nothing here ever sets.
  const kelvo::GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
    kelvo::gxRun(kModel, in, {1, kelvo::kGxDenoiseTile, kelvo::kGxDenoiseTile, 3}, out, &cancel);
  };
  for (auto _ : state) {
    // Restoring the sky is excluded from the timing, so each iteration starts from the same frame
    // and only gxDenoise is measured.
    state.PauseTiming();
    rgba = sky();
    state.ResumeTiming();
    // The empty lambda discards progress reports.
    kelvo::gxDenoise(rgba, kWidth, kHeight, 1, call, cancel, [](float) {});
    benchmark::DoNotOptimize(rgba.data());
  }
  megapixels(state);
}
BENCHMARK(BM_GxDenoise)->Unit(benchmark::kMillisecond)->UseRealTime();

// ONNX Runtime's C interface without anything of ours around it.
class PlainSession {
public:
  // Every call goes through check, so any failed step aborts. The options are released once the
  // session holds them.
  PlainSession() {
    check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env_));
    OrtSessionOptions* options = nullptr;
    check(api_->CreateSessionOptions(&options));
    check(api_->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_EXTENDED));
    check(api_->CreateSession(env_, kModel.c_str(), options, &session_));
    api_->ReleaseSessionOptions(options);
    check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_));
  }
  // Handles are released in the reverse order of creation.
  ~PlainSession() {
    api_->ReleaseMemoryInfo(memory_);
    api_->ReleaseSession(session_);
    api_->ReleaseEnv(env_);
  }
  // Copying is deleted because two copies would release the same handles.
  PlainSession(const PlainSession&) = delete;
  PlainSession& operator=(const PlainSession&) = delete;

  // The input tensor wraps the caller's tile memory, so tile must stay alive through Run. The
  // output is copied out, assuming it has as many floats as the input.
  void run(std::vector<float>& tile, std::vector<float>& out) {
    const int64_t shape[] = {1, kelvo::kGxDenoiseTile, kelvo::kGxDenoiseTile, 3};
    OrtValue* input = nullptr;
    check(api_->CreateTensorWithDataAsOrtValue(memory_, tile.data(), tile.size() * sizeof(float), shape, 4,
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
    // These names must match the model's input and output names, or Run fails and check aborts.
    const char* inputName = "image";
    const char* outputName = "out";
    OrtValue* result = nullptr;
    check(api_->Run(session_, nullptr, &inputName, &input, 1, &outputName, 1, &result));
    float* data = nullptr;
    check(api_->GetTensorMutableData(result, reinterpret_cast<void**>(&data)));
    // The output is copied before result is released, so data is never used after the release.
    out.assign(data, data + tile.size());
    api_->ReleaseValue(result);
    api_->ReleaseValue(input);
  }

private:
  // A null status means success. Any other status is printed and the program aborts, since the
  // timing would be meaningless.
  void check(OrtStatus* status) {
    if (!status) return;
    std::fprintf(stderr, "onnxruntime: %s\n", api_->GetErrorMessage(status));
    std::abort();
  }

  // As a default member initializer, api_ is set before the constructor body uses it.
  const OrtApi* api_ = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
};

void BM_GxDenoisePlainLoop(benchmark::State& state) {
  PlainSession session;
  // tileOrigins fills each axis with tile origins. The copy loops assume each origin plus side
  // lies inside the image.
  std::vector<int> across, down;
  kelvo::tileOrigins(kWidth, across);
  kelvo::tileOrigins(kHeight, down);
  const std::vector<float>& rgba = sky();
  std::vector<float> result(kPixels * 3);
  std::vector<float> tile(static_cast<size_t>(kelvo::kGxDenoiseTile) * kelvo::kGxDenoiseTile * 3);
  std::vector<float> out;
  constexpr int side = kelvo::kGxDenoiseTile;
  for (auto _ : state) {
    for (int oy : down) {
      for (int ox : across) {
        // RGB is gathered from the RGBA sky (stride 4, alpha dropped) into a packed tile (stride
        // 3), the same layout the model call expects.
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
              tile[(static_cast<size_t>(y) * side + x) * 3 + c] =
                  rgba[((static_cast<size_t>(oy) + y) * kWidth + ox + x) * 4 + c];
        // Each tile's output is written straight back. Where tiles share pixels, the last one
        // wins, with no feathering or strength mix.
        session.run(tile, out);
        // result is packed RGB with stride 3, unlike the RGBA source.
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
              result[((static_cast<size_t>(oy) + y) * kWidth + ox + x) * 3 + c] =
                  out[(static_cast<size_t>(y) * side + x) * 3 + c];
      }
    }
    benchmark::DoNotOptimize(result.data());
  }
  megapixels(state);
}
BENCHMARK(BM_GxDenoisePlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

kelvo::GpuService& gpuService() {
  // The service is made and started on first use and lives until exit, so start-up is never timed.
  static const std::unique_ptr<kelvo::GpuService> service = [] {
    auto made = std::make_unique<kelvo::GpuService>(nullptr);
    made->start("gpu");
    return made;
  }();
  return *service;
}

kelvo::Image& input() {
  static const std::unique_ptr<kelvo::Image> image = [] {
    // The sky is uploaded once. BM_GxBackground and BM_GxBackgroundParts read the same image.
    auto made = std::make_unique<kelvo::Image>(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    made->upload(sky().data());
    return made;
  }();
  return *image;
}

void BM_GxBackground(benchmark::State& state) {
  // A static pass survives the repeated calls of this function, so its setup is paid once.
  static kelvo::GxBackgroundPass pass(context(), gpuService());
  std::atomic<bool> cancel{false};
  const kelvo::GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
    // The background model takes padded squares, not denoise tiles.
    kelvo::gxRun(kModel, in, {1, kelvo::kGxPaddedSide, kelvo::kGxPaddedSide, 3}, out, &cancel);
  };
  std::vector<float> output;
  for (auto _ : state) {
    // output is reused each iteration and receives the read-back corrected frame.
    pass.run(input(), output, 0, 0.5f, call, cancel);
    benchmark::DoNotOptimize(output.data());
  }
  megapixels(state);
}
BENCHMARK(BM_GxBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GxBackgroundParts(benchmark::State& state) {
  // The shader and both images are static, so they are created once across calls.
  static const auto shader = kelvo::Shader::create(context(), "gxBackgroundApply");
  static kelvo::Image map(context(), kelvo::kGxMapSide, kelvo::kGxMapSide, VK_FORMAT_R32G32B32A32_SFLOAT);
  static kelvo::Image out(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  // A flat map of 0.1 in every channel is uploaded before timing, through the GPU service.
  const std::vector<float> flat(static_cast<size_t>(kelvo::kGxMapSide) * kelvo::kGxMapSide * 4, 0.1f);
  gpuService().runSync([&] { map.upload(flat.data()); });
  // A constant tile of the padded shape is fed to the model, so only the call's cost is measured.
  std::vector<float> tile(static_cast<size_t>(kelvo::kGxPaddedSide) * kelvo::kGxPaddedSide * 3, 0.01f);
  std::vector<float> predicted;
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    // The model call runs once per iteration, followed by one apply pass, matching two of
    // BM_GxBackground's steps.
    kelvo::gxRun(kModel, tile, {1, kelvo::kGxPaddedSide, kelvo::kGxPaddedSide, 3}, predicted, &cancel);
    gpuService().runSync([&] {
      // bgMean and the channel means are 0.1, like the flat map. over(out) sizes the dispatch to
      // the full output frame.
      kelvo::ComputeDispatch(context(), *shader)
          .read("u_image", input())
          .read("u_map", map)
          .write("u_out", out)
          .uniform("srcW", kWidth)
          .uniform("srcH", kHeight)
          .uniform("mapW", kelvo::kGxMapSide)
          .uniform("mapH", kelvo::kGxMapSide)
          .uniform("correction", 0)
          .uniform("bgMean", 0.1f)
          .uniform("meanR", 0.1f)
          .uniform("meanG", 0.1f)
          .uniform("meanB", 0.1f)
          .over(out)
          .submit();
    });
    benchmark::DoNotOptimize(predicted.data());
  }
  megapixels(state);
}
BENCHMARK(BM_GxBackgroundParts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
