#pragma once
// The tiny ONNX models the build writes for the tests (support/onnx_models.py), and
// private copies of them: the runtime keeps one session per path for the process's
// life, so a test that watches session creation runs its own copy. Any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::test {

inline std::filesystem::path testModel(const std::string& name) {
  return std::filesystem::path(KELVO_TEST_MODELS_DIR) / (name + ".onnx");
}

// A copy of the model in folder, under a name of its own.
inline std::string copyTestModel(const std::string& name, const std::filesystem::path& folder) {
  const std::filesystem::path copy = folder / (name + ".onnx");
  std::filesystem::copy_file(testModel(name), copy, std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

// count floats rising from -3 in steps of 0.25: model inputs whose results are exact.
inline std::vector<float> ramp(size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = 0.25f * static_cast<float>(i) - 3.0f;
  return values;
}

}  // namespace kelvo::test
