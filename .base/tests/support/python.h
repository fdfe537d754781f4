#pragma once
// Runs reference computations in Debian's Python (kSystemPython) from tests.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::test {

// Runs the script file with the arguments; returns its standard output. Throws
// std::runtime_error when it exits with a failure, error_t when it cannot start.
std::string runPython(const std::filesystem::path& script, const std::vector<std::string>& args);

// True when Debian's Python can import every module named.
bool pythonHas(const std::vector<std::string>& modules);

}  // namespace kelvo::test
