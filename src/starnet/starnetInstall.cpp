#include "starnet/starnetInstall.h"

#include "common/platform.h"

namespace fs = std::filesystem;

namespace kelvo {

fs::path starnetExePath() {
  const fs::path data = appDataDir();
  return data.empty() ? fs::path() : (data / "starnet" / "starnet2").lexically_normal();
}

bool starnetInstalled() {
  const fs::path exe = starnetExePath();
  if (exe.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::status(exe, ec)) && !ec;
}

}  // namespace kelvo
