// The GraXpert passes on the 24-megapixel benchmark sky (benchSky.h)
// with a small convolution model standing in for the real ones (a 3 x 3 blur of each
// channel of a height, width, channel tile). Each benchmark runs ours and its peer in
// turn in every iteration and reports ours as the time, the peer as "peer_s" and
// ours / peer as "ratio":
//
//   BM_GxDenoise      ours: statistics, 256-pixel tiles through gxRun, feathered
//                     blending and the strength mix; the peer: ONNX Runtime's C
//                     interface called in a plain loop over the same tiles (copy in,
//                     run, copy out), nothing else;
//   BM_GxBackground   ours, end to end: downsample, model, map steps, reduce, apply,
//                     read-back of the corrected frame into a new vector (as a node's
//                     job does); the peer: the model call alone plus one 24-megapixel
//                     GPU pass (the apply pass by itself).
//
// Note the machine's load; e.g. --benchmark_repetitions=3.
#include <benchmark/benchmark.h>

#include <onnxruntime_c_api.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

constexpr int kWidth = kelvo::bench::kSkyWidth;
constexpr int kHeight = kelvo::bench::kSkyHeight;
constexpr size_t kPixels = kelvo::bench::kSkyPixels;
const std::string kModel = KELVO_TEST_MODELS_DIR "/conv3_nhwc.onnx";

const std::vector<float>& sky() {
  static const std::vector<float> made = kelvo::bench::makeSky(0.1f, 0.004f, 1.0f);
  return made;
}

void megapixels(benchmark::State& state) {
  state.counters["s/MP"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ONNX Runtime's C interface without anything of ours around it.
class PlainSession {
public:
  PlainSession() {
    check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env_));
    OrtSessionOptions* options = nullptr;
    check(api_->CreateSessionOptions(&options));
    check(api_->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_EXTENDED));
    check(api_->CreateSession(env_, kModel.c_str(), options, &session_));
    api_->ReleaseSessionOptions(options);
    check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_));
  }
  ~PlainSession() {
    api_->ReleaseMemoryInfo(memory_);
    api_->ReleaseSession(session_);
    api_->ReleaseEnv(env_);
  }
  PlainSession(const PlainSession&) = delete;
  PlainSession& operator=(const PlainSession&) = delete;

  void run(std::vector<float>& tile, std::vector<float>& out) {
    const int64_t shape[] = {1, kelvo::kGxDenoiseTile, kelvo::kGxDenoiseTile, 3};
    OrtValue* input = nullptr;
    check(api_->CreateTensorWithDataAsOrtValue(memory_, tile.data(), tile.size() * sizeof(float), shape, 4,
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
    const char* inputName = "image";
    const char* outputName = "out";
    OrtValue* result = nullptr;
    check(api_->Run(session_, nullptr, &inputName, &input, 1, &outputName, 1, &result));
    float* data = nullptr;
    check(api_->GetTensorMutableData(result, reinterpret_cast<void**>(&data)));
    out.assign(data, data + tile.size());
    api_->ReleaseValue(result);
    api_->ReleaseValue(input);
  }

private:
  void check(OrtStatus* status) {
    if (!status) return;
    std::fprintf(stderr, "onnxruntime: %s\n", api_->GetErrorMessage(status));
    std::abort();
  }

  const OrtApi* api_ = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
};

// The peer: the same tiles copied in, run and copied out.
void plainLoop(PlainSession& session, const std::vector<float>& rgba, std::vector<float>& result) {
  constexpr int side = kelvo::kGxDenoiseTile;
  std::vector<int> across, down;
  kelvo::tileOrigins(kWidth, across);
  kelvo::tileOrigins(kHeight, down);
  result.resize(kPixels * 3);
  std::vector<float> tile(static_cast<size_t>(side) * side * 3);
  std::vector<float> out;
  for (int oy : down) {
    for (int ox : across) {
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          for (int c = 0; c < 3; ++c)
            tile[(static_cast<size_t>(y) * side + x) * 3 + c] =
                rgba[((static_cast<size_t>(oy) + y) * kWidth + ox + x) * 4 + c];
      session.run(tile, out);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          for (int c = 0; c < 3; ++c)
            result[((static_cast<size_t>(oy) + y) * kWidth + ox + x) * 3 + c] =
                out[(static_cast<size_t>(y) * side + x) * 3 + c];
    }
  }
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours as the iteration's time, the peer and ours / peer as counters.
void pairCounters(benchmark::State& state, double ours, double peer) {
  megapixels(state);
  state.counters["peer_s"] = peer / static_cast<double>(state.iterations());
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

void BM_GxDenoise(benchmark::State& state) {
  PlainSession session;
  std::atomic<bool> cancel{false};
  const kelvo::GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
    kelvo::gxRun(kModel, in, {1, kelvo::kGxDenoiseTile, kelvo::kGxDenoiseTile, 3}, out, &cancel);
  };
  std::vector<float> rgba = sky();
  std::vector<float> result;
  // Warm-up: the sessions are made and both sides' buffers touched once.
  kelvo::gxDenoise(rgba, kWidth, kHeight, 1, call, cancel, [](float) {});
  plainLoop(session, sky(), result);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    rgba = sky();
    const double seconds =
        secondsOf([&] { kelvo::gxDenoise(rgba, kWidth, kHeight, 1, call, cancel, [](float) {}); });
    benchmark::DoNotOptimize(rgba.data());
    peer += secondsOf([&] { plainLoop(session, sky(), result); });
    benchmark::DoNotOptimize(result.data());
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  pairCounters(state, ours, peer);
}
BENCHMARK(BM_GxDenoise)->Unit(benchmark::kMillisecond)->UseManualTime();

kelvo::GpuService& gpuService() {
  static const std::unique_ptr<kelvo::GpuService> service = [] {
    auto made = std::make_unique<kelvo::GpuService>(nullptr);
    made->start("gpu");
    return made;
  }();
  return *service;
}

kelvo::Image& input() {
  static const std::unique_ptr<kelvo::Image> image = [] {
    auto made = std::make_unique<kelvo::Image>(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    made->upload(sky().data());
    return made;
  }();
  return *image;
}

// The peer's GPU pass: the apply shader over the whole frame with a flat map.
class ApplyPassAlone {
public:
  ApplyPassAlone()
      : shader_(kelvo::Shader::create(context(), "gxBackgroundApply")),
        map_(context(), kelvo::kGxMapSide, kelvo::kGxMapSide, VK_FORMAT_R32G32B32A32_SFLOAT),
        out_(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT) {
    const std::vector<float> flat(static_cast<size_t>(kelvo::kGxMapSide) * kelvo::kGxMapSide * 4, 0.1f);
    gpuService().runSync([&] { map_.upload(flat.data()); });
    run();  // the first write into fresh memory is not the pass's cost
  }

  void run() {
    gpuService().runSync([&] {
      kelvo::ComputeDispatch(context(), *shader_)
          .read("u_image", input())
          .read("u_map", map_)
          .write("u_out", out_)
          .uniform("srcW", kWidth)
          .uniform("srcH", kHeight)
          .uniform("mapW", kelvo::kGxMapSide)
          .uniform("mapH", kelvo::kGxMapSide)
          .uniform("correction", 0)
          .uniform("bgMean", 0.1f)
          .uniform("meanR", 0.1f)
          .uniform("meanG", 0.1f)
          .uniform("meanB", 0.1f)
          .over(out_)
          .submit();
    });
  }

private:
  std::shared_ptr<kelvo::Shader> shader_;
  kelvo::Image map_;
  kelvo::Image out_;
};

void BM_GxBackground(benchmark::State& state) {
  static kelvo::GxBackgroundPass pass(context(), gpuService());
  static ApplyPassAlone applyAlone;
  std::atomic<bool> cancel{false};
  const kelvo::GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
    kelvo::gxRun(kModel, in, {1, kelvo::kGxPaddedSide, kelvo::kGxPaddedSide, 3}, out, &cancel);
  };
  std::vector<float> tile(static_cast<size_t>(kelvo::kGxPaddedSide) * kelvo::kGxPaddedSide * 3, 0.01f);
  std::vector<float> predicted;
  {
    std::vector<float> warm;  // the pool's images and the session are made once
    pass.run(input(), warm, 0, 0.5f, call, cancel);
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const double seconds = secondsOf([&] {
      std::vector<float> output;
      pass.run(input(), output, 0, 0.5f, call, cancel);
      benchmark::DoNotOptimize(output.data());
    });
    peer += secondsOf([&] {
      call(tile, predicted);
      applyAlone.run();
    });
    benchmark::DoNotOptimize(predicted.data());
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  pairCounters(state, ours, peer);
}
BENCHMARK(BM_GxBackground)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
