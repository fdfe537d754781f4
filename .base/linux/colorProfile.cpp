#include <lcms2.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "common/log.h"
#include "common/platform.h"

namespace kelvo {
namespace {

struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};

// LittleCMS stamps the current time into the header; a fixed date keeps every
// exported file identical from one run to the next.
void fixCreationDate(std::vector<uint8_t>& profile) {
  constexpr size_t kDateOffset = 24;
  // Big-endian year, month, day, hours, minutes, seconds: 2000-01-01 00:00:00.
  constexpr uint8_t kDate[12] = {0x07, 0xd0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  if (profile.size() < kDateOffset + sizeof kDate) return;
  std::copy(std::begin(kDate), std::end(kDate), profile.begin() + kDateOffset);
}

std::vector<uint8_t> buildSrgbProfile() {
  const std::unique_ptr<void, ProfileClose> profile(cmsCreate_sRGBProfile());
  if (!profile) return {};
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || size == 0) return {};
  bytes.resize(size);
  fixCreationDate(bytes);
  return bytes;
}

}  // namespace

const std::vector<uint8_t>& systemSrgbProfile() {
  static const std::vector<uint8_t> profile = [] {
    std::vector<uint8_t> bytes = buildSrgbProfile();
    if (bytes.empty()) log_file::global().warning("failed to locate the system sRGB profile");
    return bytes;
  }();
  return profile;
}

}  // namespace kelvo
