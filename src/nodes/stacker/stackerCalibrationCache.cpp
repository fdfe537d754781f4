// NodeDSOStacker: the calibration masters in the cache folder: "calibration.bson" (the
// layout, the flat's levels, the hashes of the frames they came from and the masters'
// file digests, sealed by its own digest) with "dark.fit" and "flat.fit", checked
// against the lights and the linked darks and flats before they are used, and dropping
// them when the flats or darks change.
#include <exception>
#include <filesystem>

#include "common/error.h"
#include "common/fileBytes.h"
#include "common/log.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerCacheChecks.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerInputIdentity.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/stacker/stackerResultVersions.h"
#include "stacking/frameCalibration.h"

namespace kelvo {

namespace {

// A few numbers and hashes; links are never followed.
constexpr FileLimits kCalibrationLimits = cacheFileLimits(64 * kKiB);

// The master's RGBA pixels; none when the file is not there. Masters are written as
// three float planes of the calibration's size, with the digest `digest`.
std::vector<float> readMaster(const std::string& path, const FrameCalibration::Layout& layout,
                              const std::string& digest, const char* name) {
  refuseLinkedCacheFile(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  const FitsMappedFile fits = openFits(path);
  checkCachedFitsLayout(fits.info, layout.width, layout.height, false, "calibration master");
  FrameFile file;
  decodeFits(fits.info, fits.pixelData(), file);
  checkMasterPixels(file.pixels);
  checkDigest(fits.file.data(), fits.file.size(), digest, name);
  return std::move(file.pixels);
}

// Masters made while darks (or flats) with frames were linked always include that
// master: a cache of those very frames without it would leave the lights uncalibrated.
void checkMastersPresent(const CalibrationFile& file, const Sequence* darks, const Sequence* flats) {
  const auto lacks = [](bool present, uint64_t hash, const Sequence* linked) {
    return !present && linked && linked->count() > 0 && recordedIdentityOf(*linked, hash);
  };
  if (lacks(file.cache.hasDark, file.darkHash, darks)) throw error_t("calibration cache has no master dark of the darks");
  if (lacks(file.cache.hasFlat, file.flatHash, flats)) throw error_t("calibration cache has no master flat of the flats");
}

// Every registered light was calibrated through this layout, so it must be theirs.
void checkLayoutOfLights(const FrameCalibration::Layout& layout, const DsoRegister& lights) {
  for (int i = 0; i < lights.size(); ++i) {
    const FrameRecord& r = *lights.record(i);
    if (r.loadFailed) continue;
    if (r.cfa != layout.cfa || (r.cfa && (r.cfaPhaseX != layout.phaseX || r.cfaPhaseY != layout.phaseY)))
      throw error_t("cached calibration layout does not match the lights");
  }
}

// The flat's levels are those of its master; the lights are divided by them.
void checkFlatLevels(const FrameCalibration::Cache& cache, const std::vector<float>& flat) {
  if (cache.hasFlat && !flat.empty() && !FrameCalibration::flatLevelsMatch(cache.layout, flat, cache.flatMean))
    throw error_t("calibration flat levels do not match the master flat");
}

// The inputs the masters were made from.
unsigned mastersMadeFrom(const FrameCalibration::Cache& cache) {
  return (cache.hasFlat ? inputBit(flatsInput) : 0u) | (cache.hasDark ? inputBit(darksInput) : 0u);
}

}  // namespace

void NodeDSOStacker::storeCalibration() {
  try {
    {
      const std::lock_guard lock(mutex_);
      if (!calibration_ || !calibrationReady_ || calibrationSaved_) return;
    }
    const FrameCalibration::Cache cache = calibration_->cache();
    // One folder for every file, though the UI thread may move the cache meanwhile.
    const std::string folder = cacheFolder();
    if ((!cache.hasDark && !cache.hasFlat) || folder.empty()) return;
    const auto path = [&folder](const char* name) { return (std::filesystem::path(folder) / name).string(); };
    if (!cache.hasDark) removeCacheFile(path("dark.fit"));
    if (!cache.hasFlat) removeCacheFile(path("flat.fit"));
    calibration_->writeMasters(folder);
    // Read back as written, so that any later change to a master shows.
    const std::string darkDigest = cache.hasDark ? fileDigest(path("dark.fit")) : std::string();
    const std::string flatDigest = cache.hasFlat ? fileDigest(path("flat.fit")) : std::string();
    {
      const std::lock_guard lock(mutex_);
      darkDigest_ = darkDigest;
      flatDigest_ = flatDigest;
    }
    writeMastersRecord(folder);
    {
      const std::lock_guard lock(mutex_);
      calibrationSaved_ = true;
    }
    log_file::global().message("[stacker] calibration cache saved %s", folder.c_str());
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] calibration cache write failed: %s", e.what());
  }
}

void NodeDSOStacker::writeMastersRecord(const std::string& folder) const {
  const FrameCalibration::Cache cache = calibration_->cache();
  json::value root(json::type::object);
  writeResultVersion(root, kMastersResults);
  root("width") = cache.layout.width;
  root("height") = cache.layout.height;
  root("cfa") = cache.layout.cfa;
  root("phaseX") = cache.layout.phaseX;
  root("phaseY") = cache.layout.phaseY;
  root("planes") = cache.layout.planes;
  root("scale") = static_cast<int>(cache.layout.scale);
  root("flatMean") = json::value{static_cast<double>(cache.flatMean.x), static_cast<double>(cache.flatMean.y),
                                 static_cast<double>(cache.flatMean.z)};
  root("dark") = cache.hasDark;
  root("flat") = cache.hasFlat;
  {
    // The sequences the masters were made from: a restored node has not taken its
    // inputs yet.
    const std::lock_guard lock(mutex_);
    root("flatHash") = hashText(flatsHash_);
    root("darkHash") = hashText(darksHash_);
    if (cache.hasDark) root("darkDigest") = darkDigest_;
    if (cache.hasFlat) root("flatDigest") = flatDigest_;
    root(kInputStampsKey) = madeFromJson(mastersFrom_, kMastersInputs);
  }
  sealDocument(root);
  std::filesystem::create_directories(folder);
  const std::string file = (std::filesystem::path(folder) / "calibration.bson").string();
  if (!root.to_bson_file(file)) throw error_t("failed to write %s", file.c_str());
}

bool NodeDSOStacker::mastersStored() const {
  const FrameCalibration::Cache cache = calibration_->cache();
  return cacheFileExists(cachePath("calibration.bson")) && (!cache.hasDark || cacheFileExists(cachePath("dark.fit"))) &&
         (!cache.hasFlat || cacheFileExists(cachePath("flat.fit")));
}

bool NodeDSOStacker::loadCalibration() {
  const std::string path = cachePath("calibration.bson");
  if (!calibration_ || !cacheFileExists(path)) return false;
  FrameCalibration::Cache cache;
  std::vector<float> dark, flat;
  uint64_t flatHash = 0, darkHash = 0;
  CalibrationFile file;
  try {
    const int64_t written = fileModifiedNs(path);
    const json::value root = readSealedDocument(path, kCalibrationLimits, "calibration.bson");
    const ResultAge age = resultAge(root, kMastersResults);
    if (age != ResultAge::current) {
      // Register builds them again.
      log_file::global().message("[stacker] calibration cache not restored: %s", resultAgeText(age));
      removeCacheFile(cachePath("dark.fit"));
      removeCacheFile(cachePath("flat.fit"));
      removeCacheFile(path);
      return false;
    }
    file = calibrationFromJson(root);
    // Kept without stamps: only files unchanged since it was written prove it.
    if (!file.made.stamped && file.made.writtenNs == 0) file.made.writtenNs = written;
    cache = file.cache;
    flatHash = file.flatHash;
    darkHash = file.darkHash;
    checkMastersPresent(file, linkedSequence(2).get(), linkedSequence(1).get());
    int width = 0, height = 0;
    {
      const std::lock_guard lock(mutex_);
      lightFrameSize(fileAstrometry_, register_.referenceIndex(), width, height);
      checkLayoutOfLights(cache.layout, register_);
    }
    if (width > 0 && (cache.layout.width != width || cache.layout.height != height))
      throw error_t("cached calibration size does not match the lights");
    if (cache.hasDark) dark = readMaster(cachePath("dark.fit"), cache.layout, file.darkDigest, "dark.fit");
    if (cache.hasFlat) flat = readMaster(cachePath("flat.fit"), cache.layout, file.flatDigest, "flat.fit");
    checkFlatLevels(cache, flat);
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] calibration cache ignored: %s", e.what());
    gpuService_.runSync([this] { calibration_->reset(); });
    return false;
  }
  // Another night's flats or darks copied with their names, sizes and times, or a file
  // rewritten in place, are made into masters anew; one cut short or emptied by a copy
  // under way drops nothing.
  LinkedInputs now = windowInputs();
  const unsigned made = mastersMadeFrom(cache);
  const InputCheck check = checkMadeFrom(file.made, now, made, made);
  if (check.verdict == InputCheck::changed) {
    log_file::global().message("[stacker] calibration cache not restored: %s", changedInputText(check, true).c_str());
    removeCacheFile(cachePath("dark.fit"));
    removeCacheFile(cachePath("flat.fit"));
    removeCacheFile(path);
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
    mastersFrom_ = file.made;
    darkDigest_ = file.darkDigest;
    flatDigest_ = file.flatDigest;
  }
  log_file::global().message("[stacker] calibration cache restored %s", cacheFolder().c_str());
  settleMastersCheck("calibration cache not restored", check, now);
  return true;
}

InputCheck NodeDSOStacker::mastersCheck(LinkedInputs& now) const {
  MadeFrom made;
  {
    const std::lock_guard lock(mutex_);
    made = mastersFrom_;
    if (!calibrationReady_) {
      InputCheck nothing;
      nothing.verdict = InputCheck::unproven;
      return nothing;
    }
  }
  const unsigned inputs = mastersMadeFrom(calibration_->cache());
  return checkMadeFrom(made, now, inputs, inputs);
}

bool NodeDSOStacker::settleMastersCheck(const char* dropped, const InputCheck& check, LinkedInputs& now) {
  if (check.verdict == InputCheck::changed) {
    log_file::global().message("[stacker] %s: %s", dropped, changedInputText(check, true).c_str());
    dropCalibration();
    return false;
  }
  // Other flats or darks are the job's to drop (adoptInputs); files that cannot be
  // loaded now keep the masters.
  if (check.verdict != InputCheck::holds || !check.complete || check.unsettled > 0) return true;
  const Sequence* flats = now.sequence(flatsInput);
  const Sequence* darks = now.sequence(darksInput);
  const unsigned inputs = mastersMadeFrom(calibration_->cache());
  bool saved = false;
  {
    const std::lock_guard lock(mutex_);
    const auto recorded = [](const Sequence* frames, uint64_t hash) {
      return frames && recordedIdentityOf(*frames, hash);
    };
    const bool current = (!(inputs & inputBit(flatsInput)) || recorded(flats, flatsHash_)) &&
                         (!(inputs & inputBit(darksInput)) || recorded(darks, darksHash_));
    if (current && check.retimed == 0) return true;
    // The files hold the pictures the masters were made from: their identities now.
    if (inputs & inputBit(flatsInput)) flatsHash_ = flats->identity();
    if (inputs & inputBit(darksInput)) darksHash_ = darks->identity();
    mastersFrom_ = retimedMadeFrom(mastersFrom_, now, inputs);
    saved = calibrationSaved_;
  }
  log_file::global().message("[stacker] masters kept: their flats and darks hold the pictures they were made from (%d written again)",
                             check.retimed);
  const std::string folder = cacheFolder();
  if (folder.empty() || !saved) return true;
  try {
    writeMastersRecord(folder);
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] calibration cache write failed: %s", e.what());
  }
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
    mastersFrom_ = MadeFrom{};
  }
  if (calibration_) gpuService_.runSync([this] { calibration_->reset(); });
  reader_->reset();
  if (integrateReader_) integrateReader_->reset();
  removeCacheFile(cachePath("dark.fit"));
  removeCacheFile(cachePath("flat.fit"));
  removeCacheFile(cachePath("calibration.bson"));
}

}  // namespace kelvo
