#pragma once
// Running siril-cli from the tests. Siril keeps its settings in the user's configuration
// folder, and a `setext fits` run anywhere else on the machine would change the names
// its scripts write: each run gets a home of its own inside the test's folder, and the
// script first sets every setting the tests rely on (".fit" files, 32-bit samples, no
// compression).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform.h"

namespace kelvo::test {

inline const std::filesystem::path kSirilCli = "/usr/bin/siril-cli";

// Runs the script's commands in `dir` and returns siril-cli's exit code and output.
inline ProcessResult runSiril(const std::filesystem::path& dir, const std::string& commands) {
  const std::filesystem::path home = dir / "siril-home";
  std::filesystem::create_directories(home);
  const std::filesystem::path script = dir / "siril.ssf";
  std::ofstream(script) << "requires 1.0.0\nsetext fit\nset32bits\nsetcompress 0\n" << commands;
  const std::atomic<bool> cancel{false};
  return runProcess("/usr/bin/env",
                    {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                     "XDG_CACHE_HOME=" + (home / ".cache").string(), kSirilCli.string(), "-d", dir.string(), "-s",
                     script.string()},
                    dir, cancel);
}

}  // namespace kelvo::test
