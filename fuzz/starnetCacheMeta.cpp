// Feeds arbitrary bytes as a StarNet split's "split.json" beside both outputs. A split
// taken as cached must give a finite peak of at least 1, when a size was asked for
// that size, and be of the current version.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "nodes/starnet/starnetSplit.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path made = [] {
    const fs::path dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path path = dir / ("kelvo-fuzz-starnet-" + std::to_string(::getpid()));
    fs::create_directories(path);
    std::ofstream(path / "stars.fit") << "x";
    std::ofstream(path / "starless.fit") << "x";
    return path;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(folder() / "split.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (const int domain : {1, 2}) {
    for (const int asked : {0, 300}) {
      int width = asked, height = asked;
      double peak = 0;
      if (!kelvo::starnet::readCacheMeta(folder(), domain, 0x00ab12cd34ef5678ull, width, height, peak)) continue;
      if (!std::isfinite(peak) || peak < 1) std::abort();
      if (asked > 0 && (width != asked || height != asked)) std::abort();
      kelvo::json::value meta;
      if (!meta.from_json_file((folder() / "split.json").string())) std::abort();
      if (kelvo::resultAge(meta, kelvo::starnet::kSplitResults) != kelvo::ResultAge::current) std::abort();
    }
  }
  return 0;
}
