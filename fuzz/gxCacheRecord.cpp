// Feeds arbitrary bytes as a GraXpert node's "result.bson" beside its "image.fit".
// A record taken as usable must give a positive size and a settings object, hold the
// current version of the model's results, and report no reason; any other answer
// must name one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graxpert/gxCacheRecord.h"

namespace fs = std::filesystem;

namespace {

constexpr kelvo::ResultVersion kResults{3, 2};

const fs::path& folder() {
  static const fs::path made = [] {
    const fs::path dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path path = dir / ("kelvo-fuzz-gx-" + std::to_string(::getpid()));
    fs::create_directories(path);
    std::ofstream(path / "image.fit") << "x";
    return path;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(folder() / "result.bson", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (const int asked : {0, 300}) {
    int width = asked, height = asked;
    kelvo::json::value settings;
    std::string why;
    const int found = kelvo::readCacheMeta(folder(), "00ab12cd34ef5678", kResults, width, height, settings, why);
    if (found == 2) {
      if (!why.empty() || settings.get_type() != kelvo::json::type::object) std::abort();
      kelvo::json::value record;
      if (!kelvo::json::value::bson_reader::parse_file((folder() / "result.bson").string(), record)) std::abort();
      if (kelvo::resultAge(record, kResults) != kelvo::ResultAge::current) std::abort();
      if (asked > 0 && (width != asked || height != asked)) std::abort();
    } else if (found != 0 && found != 1) {
      std::abort();
    } else if (why.empty()) {
      std::abort();
    }
  }
  return 0;
}
