// The GraXpert model runtime: gxRun of a small convolution (3 x 3 per channel) over a
// 1 x 3 x 512 x 512 tensor, beside a plain loop on ONNX Runtime's C API with the same
// session options (extended graph optimisations, the CPU provider): the runtime's own
// cost is its checks, its lock, the session lookup and the copy of the result.
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "graxpert/gxRuntime.h"

namespace {

const std::string kModel = KELVO_TEST_MODELS_DIR "/conv3.onnx";
const std::vector<int64_t> kShape{1, 3, 512, 512};

const std::vector<float>& input() {
  static const std::vector<float> made = [] {
    std::vector<float> values(3 * 512 * 512);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 977) / 977.0f;
    return values;
  }();
  return made;
}

void check(const OrtApi& api, OrtStatus* status) {
  if (!status) return;
  const std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  throw std::runtime_error(message);
}

void BM_GxRun(benchmark::State& state) {
  std::vector<float> output;
  kelvo::gxRun(kModel, input(), kShape, output, nullptr);  // the session is made once
  for (auto _ : state) {
    kelvo::gxRun(kModel, input(), kShape, output, nullptr);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input().size()));
}
BENCHMARK(BM_GxRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainOrtLoop(benchmark::State& state) {
  const OrtApi& api = *OrtGetApiBase()->GetApi(ORT_API_VERSION);
  OrtEnv* env = nullptr;
  check(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env));
  OrtSessionOptions* options = nullptr;
  check(api, api.CreateSessionOptions(&options));
  check(api, api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_EXTENDED));
  OrtSession* session = nullptr;
  check(api, api.CreateSession(env, kModel.c_str(), options, &session));
  OrtMemoryInfo* info = nullptr;
  check(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info));
  const char* inputName = "image";
  const char* outputName = "out";
  std::vector<float> output;
  for (auto _ : state) {
    OrtValue* tensor = nullptr;
    check(api, api.CreateTensorWithDataAsOrtValue(info, const_cast<float*>(input().data()),
                                                  input().size() * sizeof(float), kShape.data(), kShape.size(),
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor));
    OrtValue* result = nullptr;
    check(api, api.Run(session, nullptr, &inputName, &tensor, 1, &outputName, 1, &result));
    float* data = nullptr;
    check(api, api.GetTensorMutableData(result, reinterpret_cast<void**>(&data)));
    output.assign(data, data + input().size());
    benchmark::DoNotOptimize(output.data());
    api.ReleaseValue(result);
    api.ReleaseValue(tensor);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input().size()));
  api.ReleaseMemoryInfo(info);
  api.ReleaseSession(session);
  api.ReleaseSessionOptions(options);
  api.ReleaseEnv(env);
}
BENCHMARK(BM_PlainOrtLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
