// NodeDSOStacker: the calibration masters in the cache folder: "calibration.bson" (the
// layout, the flat's levels and the hashes of the frames they came from) with
// "dark.fit" and "flat.fit", and dropping them when the flats or darks change.
#include <exception>
#include <filesystem>

#include "common/error.h"
#include "common/jsonFile.h"
#include "common/log.h"
#include "fileIO/fitsReader.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerJson.h"
#include "stacking/frameCalibration.h"

namespace kelvo {

namespace {

// A few numbers and hashes; links are never followed.
constexpr FileLimits kCalibrationLimits = cacheFileLimits(64 * kKiB);

// The master's RGBA pixels; none when the file is not there.
std::vector<float> readMaster(const std::string& path, const FrameCalibration::Layout& layout) {
  refuseLinkedCacheFile(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  FrameFile file;
  readFits(path, file);
  if (file.width != layout.width || file.height != layout.height ||
      file.pixels.size() != static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) * 4)
    throw error_t("cached calibration master size does not match");
  return std::move(file.pixels);
}

}  // namespace

void NodeDSOStacker::storeCalibration() {
  try {
    {
      const std::lock_guard lock(mutex_);
      if (!calibration_ || !calibrationReady_ || calibrationSaved_) return;
    }
    const FrameCalibration::Cache cache = calibration_->cache();
    if ((!cache.hasDark && !cache.hasFlat) || cacheDirectory().empty()) return;
    if (!cache.hasDark) removeCacheFile(cachePath("dark.fit"));
    if (!cache.hasFlat) removeCacheFile(cachePath("flat.fit"));
    calibration_->writeMasters(cacheDirectory());
    const uint64_t flatHash = flats_ ? flats_->identity() : 0;
    const uint64_t darkHash = darks_ ? darks_->identity() : 0;
    json::value root(json::type::object);
    root("width") = cache.layout.width;
    root("height") = cache.layout.height;
    root("cfa") = cache.layout.cfa;
    root("phaseX") = cache.layout.phaseX;
    root("phaseY") = cache.layout.phaseY;
    root("flatMean") = json::value{static_cast<double>(cache.flatMean.x), static_cast<double>(cache.flatMean.y),
                                   static_cast<double>(cache.flatMean.z)};
    root("dark") = cache.hasDark;
    root("flat") = cache.hasFlat;
    root("flatHash") = hashText(flatHash);
    root("darkHash") = hashText(darkHash);
    std::filesystem::create_directories(cacheDirectory());
    const std::string path = cachePath("calibration.bson");
    if (!root.to_bson_file(path)) throw error_t("failed to write %s", path.c_str());
    {
      const std::lock_guard lock(mutex_);
      calibrationSaved_ = true;
      flatsHash_ = flatHash;
      darksHash_ = darkHash;
    }
    log_file::global().message("[stacker] calibration cache saved %s", cacheDirectory().c_str());
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] calibration cache write failed: %s", e.what());
  }
}

bool NodeDSOStacker::loadCalibration() {
  const std::string path = cachePath("calibration.bson");
  if (!calibration_ || !cacheFileExists(path)) return false;
  FrameCalibration::Cache cache;
  std::vector<float> dark, flat;
  uint64_t flatHash = 0, darkHash = 0;
  try {
    json::value root;
    std::string error;
    if (!parseBsonFile(path, kCalibrationLimits, root, &error))
      throw error_t("%s", error.c_str());
    const json::value& mean = root("flatMean");
    if (root.get_type() != json::type::object || mean.get_type() != json::type::array || mean.array().size() != 3)
      throw error_t("calibration cache is invalid");
    cache.layout.width = jsonInt(root("width"));
    cache.layout.height = jsonInt(root("height"));
    cache.layout.cfa = jsonBool(root("cfa"));
    cache.layout.phaseX = jsonInt(root("phaseX"));
    cache.layout.phaseY = jsonInt(root("phaseY"));
    double levels[3] = {1, 1, 1};
    for (size_t i = 0; i < 3; ++i) readNumber(mean[i], levels[i]);
    cache.flatMean = {static_cast<float>(levels[0]), static_cast<float>(levels[1]), static_cast<float>(levels[2])};
    cache.hasDark = jsonBool(root("dark"));
    cache.hasFlat = jsonBool(root("flat"));
    flatHash = hashFromJson(root("flatHash"));
    darkHash = hashFromJson(root("darkHash"));
    if (cache.hasDark) dark = readMaster(cachePath("dark.fit"), cache.layout);
    if (cache.hasFlat) flat = readMaster(cachePath("flat.fit"), cache.layout);
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] calibration cache ignored: %s", e.what());
    gpuService_.runSync([this] { calibration_->reset(); });
    return false;
  }
  bool restored = false;
  gpuService_.runSync([&] {
    restored = calibration_->restore(std::move(dark), std::move(flat), cache);
    if (!restored) calibration_->reset();
  });
  if (!restored) {
    log_file::global().warning("[stacker] calibration cache ignored");
    return false;
  }
  {
    const std::lock_guard lock(mutex_);
    calibrationReady_ = true;
    calibrationSaved_ = true;
    calibrationGeneration_ = 1;
    flatsHash_ = flatHash;
    darksHash_ = darkHash;
  }
  log_file::global().message("[stacker] calibration cache restored %s", cacheDirectory().c_str());
  return true;
}

void NodeDSOStacker::dropCalibration() {
  {
    const std::lock_guard lock(mutex_);
    calibrationReady_ = false;
    calibrationSaved_ = false;
    ++calibrationGeneration_;
    flatsHash_ = 0;
    darksHash_ = 0;
  }
  if (calibration_) gpuService_.runSync([this] { calibration_->reset(); });
  reader_->reset();
  if (integrateReader_) integrateReader_->reset();
  removeCacheFile(cachePath("dark.fit"));
  removeCacheFile(cachePath("flat.fit"));
  removeCacheFile(cachePath("calibration.bson"));
}

}  // namespace kelvo
