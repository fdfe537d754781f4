// NodeDSOStacker: the calibration masters in the cache folder: "calibration.bson" (the
// layout, the flat's levels and the hashes of the frames they came from) with
// "dark.fit" and "flat.fit", and dropping them when the flats or darks change.
#include <exception>
#include <filesystem>

#include "common/error.h"
#include "common/jsonFile.h"
#include "common/log.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerCacheChecks.h"
#include "nodes/stacker/stackerJson.h"
#include "stacking/frameCalibration.h"

namespace kelvo {

namespace {

// A few numbers and hashes; links are never followed.
constexpr FileLimits kCalibrationLimits = cacheFileLimits(64 * kKiB);

// The master's RGBA pixels; none when the file is not there. Masters are written as
// three float planes of the calibration's size.
std::vector<float> readMaster(const std::string& path, const FrameCalibration::Layout& layout) {
  refuseLinkedCacheFile(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  const FitsMappedFile fits = openFits(path);
  checkCachedFitsLayout(fits.info, layout.width, layout.height, false, "calibration master");
  FrameFile file;
  decodeFits(fits.info, fits.pixelData(), file);
  checkMasterPixels(file.pixels);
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
    if (!parseBsonFile(path, kCalibrationLimits, root, &error)) throw error_t("%s", error.c_str());
    const CalibrationFile file = calibrationFromJson(root);
    cache = file.cache;
    flatHash = file.flatHash;
    darkHash = file.darkHash;
    int width = 0, height = 0;
    {
      const std::lock_guard lock(mutex_);
      lightFrameSize(fileAstrometry_, register_.referenceIndex(), width, height);
    }
    if (width > 0 && (cache.layout.width != width || cache.layout.height != height))
      throw error_t("cached calibration size does not match the lights");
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
