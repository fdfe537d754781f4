#include "graxpert/gxRuntime.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "common/ifile.h"
#include "common/log.h"
#include "graxpert/onnxExternalData.h"

namespace kelvo {

namespace {

constexpr uint32_t kApiVersion = 22;
// How far beyond the largest input (or 1) an output may reach.
constexpr float kOutputRange = 1000;

template <class T>
using OrtOwned = std::unique_ptr<T, void (*)(T*)>;

// Throws ONNX Runtime's message for a failed call, releasing the status.
void check(const OrtApi& api, OrtStatus* status) {
  if (!status) return;
  const std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  throw error_t("%s", message.c_str());
}

// Every dimension at least 1 and their product equal to count.
void checkTensor(const std::vector<int64_t>& shape, size_t count) {
  size_t elements = 1;
  for (const int64_t dimension : shape) {
    if (dimension < 1) throw error_t("GraXpert input shape is invalid");
    if (__builtin_mul_overflow(elements, static_cast<size_t>(dimension), &elements)) {
      throw error_t("GraXpert input size does not match the shape");
    }
  }
  if (elements != count) throw error_t("GraXpert input size does not match the shape");
}

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// A name the allocator gave out, copied and freed.
std::string takeName(const OrtApi& api, OrtAllocator* allocator, char* name) {
  std::string copy(name);
  check(api, api.AllocatorFree(allocator, name));
  return copy;
}

}  // namespace

// One loaded model: its session, its input names in session order and its first
// output's name. Guarded by the runtime's mutex.
struct gxSession {
  OrtOwned<OrtSession> session;
  std::vector<std::string> inputs;
  std::string output;
};

gxRuntime& gxRuntime::instance() {
  static gxRuntime runtime;
  return runtime;
}

gxRuntime::gxRuntime() : env_(nullptr, [](OrtEnv*) {}) {
  api_ = OrtGetApiBase()->GetApi(kApiVersion);
  if (!api_) throw error_t("ONNX Runtime does not provide API version %u", kApiVersion);
  OrtEnv* env = nullptr;
  check(*api_, api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kelvo", &env));
  env_ = OrtOwned<OrtEnv>(env, api_->ReleaseEnv);
  log_file::global().message("[graxpert] ONNX Runtime %s", OrtGetApiBase()->GetVersionString());
}

gxRuntime::~gxRuntime() = default;

std::unique_ptr<gxSession> gxRuntime::make(const std::string& path, const IFile& model, bool coreml) {
  const OrtApi& api = *api_;
  const char* provider = coreml ? "CoreML" : "CPU";
  OrtSessionOptions* rawOptions = nullptr;
  check(api, api.CreateSessionOptions(&rawOptions));
  const OrtOwned<OrtSessionOptions> options(rawOptions, api.ReleaseSessionOptions);
  check(api, api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_EXTENDED));
  if (coreml) {
    // The provider is asked for by name: its own entry point exists only in macOS builds.
    if (OrtStatus* status = api.SessionOptionsAppendExecutionProvider(options.get(), provider, nullptr, nullptr, 0)) {
      const std::string message = api.GetErrorMessage(status);
      api.ReleaseStatus(status);
      log_file::global().warning("[graxpert] %s unavailable: %s", provider, message.c_str());
      throw error_t("%s unavailable", provider);
    }
  }

  OrtSession* rawSession = nullptr;
  // From the checked bytes, not the path: the file may have changed since.
  check(api, api.CreateSessionFromArray(env_.get(), model.data(), model.size(), options.get(), &rawSession));
  auto made = std::make_unique<gxSession>(gxSession{OrtOwned<OrtSession>(rawSession, api.ReleaseSession), {}, {}});

  OrtAllocator* allocator = nullptr;
  check(api, api.GetAllocatorWithDefaultOptions(&allocator));
  size_t inputCount = 0;
  check(api, api.SessionGetInputCount(rawSession, &inputCount));
  if (inputCount == 0) throw error_t("GraXpert model has no input");
  for (size_t i = 0; i < inputCount; ++i) {
    char* name = nullptr;
    check(api, api.SessionGetInputName(rawSession, i, allocator, &name));
    if (!name) throw error_t("GraXpert model input has no name");
    made->inputs.push_back(takeName(api, allocator, name));
  }
  char* output = nullptr;
  check(api, api.SessionGetOutputName(rawSession, 0, allocator, &output));
  if (!output) throw error_t("GraXpert model has no output");
  made->output = takeName(api, allocator, output);

  log_file::global().message("[graxpert] session %s on %s",
                             std::filesystem::path(path).filename().c_str(), provider);
  return made;
}

gxSession& gxRuntime::session(const std::string& path) {
  if (const auto found = sessions_.find(path); found != sessions_.end()) return *found->second;
  const IFile model(path);
  // ONNX Runtime would read another file's bytes into the weights (any path the model
  // names); the GraXpert models keep everything inside, so such a model is refused.
  if (const std::optional<std::string> location = onnxExternalData(model.data(), model.size()))
    throw error_t("GraXpert model refers to data in another file: %s", location->c_str());
  std::unique_ptr<gxSession> made;
  try {
    made = make(path, model, true);
  } catch (const std::exception& e) {
    log_file::global().warning("[graxpert] %s session failed: %s", "CoreML", e.what());
    made = make(path, model, false);
  }
  return *sessions_.emplace(path, std::move(made)).first->second;
}

void gxRuntime::run(const std::string& path, const std::vector<float>& input, const std::vector<int64_t>& shape,
                    const std::vector<float>* params, const std::vector<int64_t>* paramsShape,
                    std::vector<float>& output, const std::atomic<bool>* cancel) {
  if (isCancelled(cancel)) throw error_t("cancelled");
  checkTensor(shape, input.size());
  if (params) {
    if (!paramsShape) throw error_t("GraXpert params shape is missing");
    checkTensor(*paramsShape, params->size());
  }

  const std::lock_guard lock(mutex_);
  if (isCancelled(cancel)) throw error_t("cancelled");
  gxSession& model = session(path);
  if (model.inputs.empty()) throw error_t("GraXpert model has no input");
  if (params) {
    if (model.inputs.size() < 2) throw error_t("GraXpert model has no params input");
    if (model.inputs[1] != "params") throw error_t("GraXpert params input is missing");
  }

  const OrtApi& api = *api_;
  OrtMemoryInfo* rawInfo = nullptr;
  check(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &rawInfo));
  const OrtOwned<OrtMemoryInfo> info(rawInfo, api.ReleaseMemoryInfo);
  // The tensors wrap the caller's floats; ONNX Runtime does not write to inputs.
  const auto wrap = [&](const std::vector<float>& floats, const std::vector<int64_t>& dims) {
    OrtValue* value = nullptr;
    check(api, api.CreateTensorWithDataAsOrtValue(info.get(), const_cast<float*>(floats.data()),
                                                  floats.size() * sizeof(float), dims.data(), dims.size(),
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
    return OrtOwned<OrtValue>(value, api.ReleaseValue);
  };
  std::vector<OrtOwned<OrtValue>> tensors;
  tensors.push_back(wrap(input, shape));
  if (params) tensors.push_back(wrap(*params, *paramsShape));
  std::vector<const char*> names{model.inputs[0].c_str()};
  if (params) names.push_back("params");
  std::vector<const OrtValue*> values;
  for (const auto& tensor : tensors) values.push_back(tensor.get());

  const char* outputName = model.output.c_str();
  OrtValue* rawResult = nullptr;
  check(api, api.Run(model.session.get(), nullptr, names.data(), values.data(), values.size(), &outputName, 1,
                     &rawResult));
  const OrtOwned<OrtValue> result(rawResult, api.ReleaseValue);
  int isTensor = 0;
  if (result) check(api, api.IsTensor(result.get(), &isTensor));
  if (!isTensor) throw error_t("GraXpert returned no tensor");

  OrtTensorTypeAndShapeInfo* rawShape = nullptr;
  check(api, api.GetTensorTypeAndShape(result.get(), &rawShape));
  const OrtOwned<OrtTensorTypeAndShapeInfo> resultShape(rawShape, api.ReleaseTensorTypeAndShapeInfo);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  check(api, api.GetTensorElementType(resultShape.get(), &type));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw error_t("GraXpert output is not float");
  size_t count = 0;
  check(api, api.GetTensorShapeElementCount(resultShape.get(), &count));
  void* data = nullptr;
  check(api, api.GetTensorMutableData(result.get(), &data));
  const auto* floats = static_cast<const float*>(data);
  // A broken model (or one fed what it cannot take) gives NaN or infinities: a failed
  // run, not an image.
  if (!std::all_of(floats, floats + count, [](float v) { return std::isfinite(v); }))
    throw error_t("GraXpert model output is not finite");
  // The nodes feed normalised values and the models answer in the same range; finite
  // values far beyond it (a damaged or foreign model) would become pixels of 1e38.
  float inputPeak = 1;
  for (const float v : input) inputPeak = std::max(inputPeak, std::fabs(v));
  const float limit = kOutputRange * inputPeak;
  if (!std::all_of(floats, floats + count, [limit](float v) { return std::fabs(v) <= limit; }))
    throw error_t("GraXpert model output is out of range");
  output.assign(floats, floats + count);
}

void gxRun(const std::string& path, const std::vector<float>& input, const std::vector<int64_t>& shape,
           std::vector<float>& output, const std::atomic<bool>* cancel) {
  gxRuntime::instance().run(path, input, shape, nullptr, nullptr, output, cancel);
}

void gxRun(const std::string& path, const std::vector<float>& input, const std::vector<int64_t>& shape,
           const std::vector<float>& params, const std::vector<int64_t>& paramsShape, std::vector<float>& output,
           const std::atomic<bool>* cancel) {
  gxRuntime::instance().run(path, input, shape, &params, &paramsShape, output, cancel);
}

}  // namespace kelvo
