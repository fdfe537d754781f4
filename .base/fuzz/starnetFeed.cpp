// Feeds arbitrary text to the StarNet installer as its version feed. A feed it accepts
// names a download address, a 64-character digest and a plain file name, which stays
// inside the download folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "starnet/starnetInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kelvo::ArchiveInfo info;
  const std::string error = kelvo::readStarnetFeed(text, info);
  if (!error.empty()) return 0;
  if (info.url.empty() || info.sha256.size() != 64) std::abort();
  const std::string& name = info.fileName;
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    std::abort();
  }
  return 0;
}
