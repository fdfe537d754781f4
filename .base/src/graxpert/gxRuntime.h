#pragma once
// Runs GraXpert models through ONNX Runtime's C function table (version 22): one
// float tensor in (and optionally a second, "params"), one float tensor out.
//
// gxRuntime is the process's one runtime: it owns the ONNX Runtime environment and a
// session per model file, made on first use (CoreML first, the CPU as the fallback)
// and kept for the process's life. One mutex serialises every session creation and
// every run, so one model runs at a time and other callers wait. Any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct OrtApi;
struct OrtEnv;

namespace kelvo {

class IFile;
struct gxSession;

class gxRuntime {
public:
  // Made on the first call, destroyed at process exit.
  static gxRuntime& instance();
  ~gxRuntime();
  gxRuntime(const gxRuntime&) = delete;
  gxRuntime& operator=(const gxRuntime&) = delete;

  // Feeds input (of shape) and, when given, params (of paramsShape) to the model at
  // path and replaces output with the result. Throws error_t, or ONNX Runtime's
  // message; "cancelled" when the flag is seen before the run starts. A model whose
  // tensors name data in other files is refused before ONNX Runtime sees it ("GraXpert
  // model refers to data in another file: <location>"); an output holding NaN or an
  // infinity fails the run ("GraXpert model output is not finite"), and so does one
  // reaching beyond 1000 times the largest input magnitude, or 1000 for inputs within
  // [-1, 1] ("GraXpert model output is out of range").
  void run(const std::string& path, const std::vector<float>& input, const std::vector<int64_t>& shape,
           const std::vector<float>* params, const std::vector<int64_t>* paramsShape, std::vector<float>& output,
           const std::atomic<bool>* cancel);

private:
  gxRuntime();
  std::unique_ptr<gxSession> make(const std::string& path, const IFile& model, bool coreml);
  gxSession& session(const std::string& path);

  const OrtApi* api_ = nullptr;
  // Declared in release order reversed: the sessions go first, the environment last.
  std::unique_ptr<OrtEnv, void (*)(OrtEnv*)> env_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<gxSession>> sessions_;
};

// gxRuntime::instance().run without params.
void gxRun(const std::string& path, const std::vector<float>& input, const std::vector<int64_t>& shape,
           std::vector<float>& output, const std::atomic<bool>* cancel);
// gxRuntime::instance().run with a "params" tensor.
void gxRun(const std::string& path, const std::vector<float>& input, const std::vector<int64_t>& shape,
           const std::vector<float>& params, const std::vector<int64_t>& paramsShape, std::vector<float>& output,
           const std::atomic<bool>* cancel);

}  // namespace kelvo
