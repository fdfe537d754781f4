/*
 * Test data come from KELVO_TESTDATA when it is set and non-empty, else from the build's
 * KELVO_TESTDATA_DIR. TempDir tries random names under the temporary folder until create_directory
 * makes a new one, and removes it with its contents on destruction, ignoring errors.
 */
#include "test_data.h"

#include <cstdlib>
#include <random>
#include <string>

namespace kelvo::test {

std::filesystem::path testDataDir() {
  if (const char* env = std::getenv("KELVO_TESTDATA"); env && *env) return env;
  return KELVO_TESTDATA_DIR;
}

std::filesystem::path testDataFile(const std::filesystem::path& relative) {
  return testDataDir() / relative;
}

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("kelvo-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvo::test
