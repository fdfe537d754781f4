#pragma once
// The tiny ONNX models the build writes for the tests (support/onnx_models.py), and
// private copies of them: the runtime keeps one session per path for the process's
// life, so a test that watches session creation runs its own copy. Test thread only.
#include <filesystem>
#include <string>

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

}  // namespace kelvo::test
