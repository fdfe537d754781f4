/*
 * Reads and writes the two settings as a JSON object, turning each member into a clamped 32-bit
 * integer, and derives the worker count and the cache size in bytes from them. read() gives the
 * defaults at each failure and writes a file only when status does not report a regular file
 * there.
 */
#include "application/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "common/jsonFile.h"
#include "common/log.h"
#include "common/platform.h"

namespace kelvo {
namespace {

constexpr char kFileName[] = "settings.json";
// A handful of numbers; the user may keep the file behind a link.
constexpr FileLimits kSettingsLimits = userFileLimits(kMiB);

// Truncates toward zero and clamps in double, where both 32-bit bounds are exact: -2.7 gives -2
// and 3e9 gives 2147483647.
int32_t clampToInt32(double value) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::trunc(value), kLow, kHigh));
}

}  // namespace

// Each JSON number type is narrowed its own way, while strings, booleans and null give the
// fallback; "thread_pool": 8.9 reads as 8.
int32_t settingsNumber(const json::value& root, const char* key, int32_t fallback) {
  if (root.get_type() != json::type::object || !root.has_key(key)) return fallback;
  const json::value& member = root(std::string_view(key));
  switch (member.get_type()) {
    case json::type::int32: return member.as_int();
    case json::type::int64: {
      const int64_t v = member.as_int64();
      return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
    }
    case json::type::float64: {
      const double v = member.as_double();
      return std::isnan(v) ? fallback : clampToInt32(v);
    }
    default: return fallback;
  }
}

Settings& Settings::current() {
  // Initialised once, on the first call, from the file in appDataDir(); later calls return the
  // same object, with any changes made to it since.
  static Settings settings = read(appDataDir());
  return settings;
}

Settings Settings::read(const std::filesystem::path& folder) {
  Settings settings;
  auto& log = log_file::global();
  if (folder.empty()) {
    log.warning("[settings] app data directory is unavailable");
    return settings;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path path = folder / kFileName;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  // Only an error-free status naming something other than a regular file or nothing takes this
  // branch. When status itself fails, ec is set and the code goes on to the branch that creates
  // the file.
  if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found && !ec) {
    // A pipe or a device would block the read or the write: neither is tried.
    log.warning("[settings] %s is not a regular file; using the defaults", path.c_str());
    return settings;
  }
  if (type != std::filesystem::file_type::regular) {
    // A new file holds the defaults, and this run uses them whether or not the write succeeds.
    if (settings.saveTo(folder)) log.message("[settings] created %s", path.c_str());
    return settings;
  }
  json::value root;
  std::string error;
  if (!parseJsonFile(path.string(), kSettingsLimits, root, &error) || root.get_type() != json::type::object) {
    // A root that parses but is not an object has no reader message.
    log.warning("[settings] failed to load %s: %s", path.c_str(), error.c_str());
    return settings;
  }
  // Each key is read on its own, so a file missing one key still supplies the other.
  settings.threadPool = settingsNumber(root, "thread_pool", kDefaultThreadPool);
  settings.diskCacheGb = settingsNumber(root, "disk_cache_gb", kDefaultDiskCacheGb);
  log.message("[settings] loaded %s", path.c_str());
  return settings;
}

void Settings::save() const {
  const std::filesystem::path folder = appDataDir();
  if (folder.empty()) return;
  saveTo(folder);
}

bool Settings::saveTo(const std::filesystem::path& folder) const {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path path = folder / kFileName;
  json::value root(json::type::object);
  root("thread_pool") = json::value(threadPool);
  root("disk_cache_gb") = json::value(diskCacheGb);
  // Replaced whole: a failed write leaves the earlier file as it was.
  if (!root.to_json_file(path.string())) {
    log_file::global().warning("[settings] failed to save %s", path.c_str());
    return false;
  }
  return true;
}

size_t Settings::workerCount(int32_t setting, size_t hardwareThreads) {
  if (setting <= 0) return 0;
  // A setting of 32 on 8 hardware threads gives 8, and a hardware count of 0 counts as 1.
  return std::min(static_cast<size_t>(setting), std::max<size_t>(hardwareThreads, 1));
}

uint64_t Settings::cacheLimitBytes(int32_t gigabytes) {
  if (gigabytes <= 0) return 0;
  // Shifting by 30 multiplies by 2^30: 16 gives 17179869184 bytes, and even the largest int32 fits
  // in 64 bits.
  return static_cast<uint64_t>(gigabytes) << 30;
}

}  // namespace kelvo
