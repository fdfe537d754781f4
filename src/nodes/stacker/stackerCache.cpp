// NodeDSOStacker: "registration.bson" (the register, the light files and what the stack
// was made with, sealed by its digest) and "stack.fit" (whose digest the registration
// records) in the node's cache folder, and cacheReady, which writes what the node
// holds into a new folder and takes what it lacks from it.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "common/error.h"
#include "common/fileBytes.h"
#include "common/log.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/jobCacheFolder.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerCacheChecks.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerInputIdentity.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/stacker/stackerResultVersions.h"

namespace kelvo {

namespace {

// A register of a hundred thousand frames fits; links are never followed.
constexpr FileLimits kRegistrationLimits = cacheFileLimits(256 * kMiB);

}  // namespace

// Reads folder_ under the mutex because fillLeftFolder points it at another folder for a while; an
// empty result means there is no cache folder.
std::string NodeDSOStacker::cacheFolder() const {
  const std::lock_guard lock(mutex_);
  return folder_;
}

// Joins the file name onto the current cache folder. It returns an empty string when there is no
// folder, and every reader and writer here treats that as "no cache" and returns early.
std::string NodeDSOStacker::cachePath(const char* file) const {
  const std::string folder = cacheFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / file).string();
}

// Uses the error_code overload, so a missing or unreachable path gives false instead of throwing.
// Only a regular file counts, so a directory with the cache file's name reads as absent.
bool NodeDSOStacker::cacheFileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Logs only when a file was actually removed. A failed removal is silent and leaves the file where
// it was.
void NodeDSOStacker::removeCacheFile(const std::string& path) const {
  if (!cacheFileExists(path)) return;
  std::error_code error;
  if (std::filesystem::remove(path, error)) log_file::global().message("[stacker] cache removed %s", path.c_str());
}

// Points the node at the new cache folder, then writes what it holds and reads what it lacks. The
// stack comes first, then the registration (written if registered, read if not), then the stack
// again if none is held, and the calibration last.
void NodeDSOStacker::cacheReady() {
  {
    const std::lock_guard lock(mutex_);
    folder_ = cacheDirectory();
  }
  // While a job runs, nothing is read or written here; the folder is only queued in
  // foldersBehind_.
  if (phase() != idle) {
    foldersBehind_.push_back(cacheDirectory());
    return;
  }
  // The stack first: the registration written next records its digest.
  if (stack_) storeStack();
  // Reading the registration restores the integrated block, and loadStack at the next step depends
  // on it. Keep the registration before the stack.
  if (registered()) {
    storeRegistration(true);
  } else {
    loadRegistration();
  }
  if (!stack_) loadStack();
  bool ready = false, saved = false;
  {
    const std::lock_guard lock(mutex_);
    ready = calibrationReady_;
    saved = calibrationSaved_;
  }
  if (ready) {
    // Saved into another folder, or taken out of this one by hand.
    if (saved && !mastersStored()) {
      const std::lock_guard lock(mutex_);
      calibrationSaved_ = saved = false;
    }
    // The calibration is written on the GPU service's thread. A failure is logged and swallowed,
    // so cacheReady does not throw from this write.
    if (!saved) {
      try {
        gpuService_.runSync([this] { storeCalibration(); });
      } catch (const std::exception& e) {
        log_file::global().warning("[stacker] calibration cache write failed: %s", e.what());
      }
    }
  } else if (loadCalibration()) {
    // A calibration restored from the folder marks the parameters dirty.
    parametersDirty = true;
  }
}

// Fills another project's folder by pointing folder_ at it for the duration. At the end, folder_
// and calibrationSaved_ are put back, so the node's own folder and saved state are unchanged.
void NodeDSOStacker::fillLeftFolder(const std::string& folder) {
  // makeNodeFolder may throw; that is logged and the folder is left unfilled.
  try {
    // A project whose cache went since (cleared, trimmed) gets none again.
    if (folder.empty() || !makeNodeFolder(folder)) return;
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] cache not filled %s: %s", folder.c_str(), e.what());
    return;
  }
  bool saved = false;
  {
    const std::lock_guard lock(mutex_);
    folder_ = folder;
    saved = calibrationSaved_;
  }
  // The registration there records the digest of the stack there.
  const std::string digest = integrated_.stackDigest;
  if (stack_) {
    integrated_.stackDigest = writeStackFile(stack_, stackAstrometry_).digest;
    // An empty digest means the write failed. The stale stack.fit there is removed so the
    // registration, which then records no digest, is not paired with an older file.
    if (integrated_.stackDigest.empty()) removeCacheFile(cachePath("stack.fit"));
  }
  storeRegistration(true);
  integrated_.stackDigest = digest;
  // The calibration saved flag is cleared so storeCalibration writes into this folder; it is
  // restored from the saved copy at the end.
  if (calibrationReady() && !mastersStored()) {
    {
      const std::lock_guard lock(mutex_);
      calibrationSaved_ = false;
    }
    try {
      gpuService_.runSync([this] { storeCalibration(); });
    } catch (const std::exception& e) {
      log_file::global().warning("[stacker] calibration cache write failed: %s", e.what());
    }
  }
  const std::lock_guard lock(mutex_);
  folder_ = cacheDirectory();
  calibrationSaved_ = saved;
}

// Keeps registration.bson in step with the node: it is removed when nothing is registered and
// rewritten otherwise. A write failure is logged, not thrown, and verbose only controls the
// success message.
void NodeDSOStacker::storeRegistration(bool verbose) {
  const std::string path = cachePath("registration.bson");
  if (path.empty()) return;
  if (!registered()) {
    removeCacheFile(path);
    return;
  }
  try {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!writeRegistration().to_bson_file(path)) throw error_t("failed to write %s", path.c_str());
    if (verbose) log_file::global().message("[stacker] registration saved %s", path.c_str());
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] registration cache write failed: %s", e.what());
  }
}

// Builds the registration document under the mutex. sealDocument runs after every key is set, and
// readSealedDocument in loadRegistration checks that seal.
json::value NodeDSOStacker::writeRegistration() const {
  const std::lock_guard lock(mutex_);
  json::value root(json::type::object);
  writeResultVersion(root, kRegistrationResults);
  root("referenceIndex") = register_.referenceIndex();
  root("frameCount") = frameCount_;
  root("quality") = thresholdsJson(register_.qualityThresholds());
  if (integrated_.present) {
    json::value block = thresholdsJson(integrated_.thresholds);
    block("frameCount") = integrated_.frameCount;
    block("reference") = integrated_.reference;
    block("debayer") = integrated_.debayer;
    block("dropSize") = static_cast<double>(integrated_.dropSize);
    // uncovered is written only when positive; readRegistration reads its absence as fully
    // covered.
    if (integrated_.uncovered > 0) block("uncovered") = static_cast<double>(integrated_.uncovered);
    if (!integrated_.stackDigest.empty()) block("stackDigest") = integrated_.stackDigest;
    if (integrated_.scale != ValueScale::Unknown) block("scale") = static_cast<int>(integrated_.scale);
    writeResultVersion(block, kStackResults);
    root("integrated") = std::move(block);
  }
  json::value files(json::type::array);
  for (const std::string& path : lightPaths_) files.append(json::value(path));
  root("files") = std::move(files);
  // Stamps are written when the record has none, or when its stamped light list has as many files
  // as lightPaths_. Otherwise the key is left out.
  if (!registeredFrom_.stamped || registeredFrom_.files[lightsInput].size() == lightPaths_.size())
    root(kInputStampsKey) = madeFromJson(registeredFrom_, kAllInputs);
  json::value records(json::type::array);
  // Each record's index picks its entry in fileAstrometry_. An index past the end, say 5 with
  // three entries, is written with an empty FrameAstrometry.
  for (int i = 0; i < register_.size(); ++i) {
    const FrameRecord* record = register_.record(i);
    const size_t at = static_cast<size_t>(record->index);
    records.append(recordJson(*record, at < fileAstrometry_.size() ? fileAstrometry_[at] : FrameAstrometry{}));
  }
  root("records") = std::move(records);
  root("inputsHash") = hashText(registeredHash_);
  sealDocument(root);
  return root;
}

void NodeDSOStacker::loadRegistration() {
  const std::string path = cachePath("registration.bson");
  if (!cacheFileExists(path)) return;
  try {
    const int64_t written = fileModifiedNs(path);
    const json::value root = readSealedDocument(path, kRegistrationLimits, "registration.bson");
    const ResultAge age = resultAge(root, kRegistrationResults);
    // A record from another result version is removed together with stack.fit, since that stack's
    // digest lives only in this record.
    if (age != ResultAge::current) {
      // Register makes it again; the stack it describes goes with it.
      log_file::global().message("[stacker] registration cache not restored: %s", resultAgeText(age));
      removeCacheFile(path);
      removeCacheFile(cachePath("stack.fit"));
      return;
    }
    // readRegistration throws on a malformed block, such as an invalid debayer. The catch below
    // logs it and leaves the file on disk.
    readRegistration(root);
    // Kept without stamps: only files unchanged since it was written prove it.
    const std::lock_guard lock(mutex_);
    if (!registeredFrom_.stamped && registeredFrom_.writtenNs == 0) registeredFrom_.writtenNs = written;
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] registration cache ignored: %s", e.what());
    return;
  }
  // A different inputs hash is not yet a reason to drop the record: adoptSpelledRegistration may
  // prove it was written for the same files named differently.
  const uint64_t h = inputsHash();
  if (registeredInputsHash() != h) adoptSpelledRegistration(h);
  // Another night's lights, flats or darks copied with their names, sizes and times,
  // or a file rewritten in place, are registered anew; one cut short or emptied by a
  // copy under way drops nothing.
  LinkedInputs now = windowInputs();
  // always is true, so the full check runs even if these sequences were checked before. A false
  // result means the registration was cleared.
  if (!checkRegisteredInputs("registration cache not restored", now, true)) return;
  log_file::global().message("[stacker] registration restored %s", path.c_str());
}

// Returns false only when the registration was cleared. Without a lights sequence, or while a job
// runs, it returns true without looking. When always is false, it returns early if each input's
// sequence is the one remembered in checkedInputs_.
bool NodeDSOStacker::checkRegisteredInputs(const char* cleared, LinkedInputs& now, bool always) {
  if (!now.sequence(lightsInput) || phase() != idle) return true;
  if (!always) {
    bool checked = true;
    for (int i = 0; i < kStackerInputs; ++i) checked = checked && checkedInputs_[size_t(i)].lock() == now.shared(i);
    if (checked) return true;
  }
  return settleRegistrationCheck(cleared, registrationCheck(now), now);
}

// Copies registeredFrom_ under the lock so the file comparison in checkMadeFrom runs unlocked.
// With nothing registered, or no recorded hash, the verdict is unproven.
InputCheck NodeDSOStacker::registrationCheck(LinkedInputs& now) const {
  MadeFrom made;
  {
    const std::lock_guard lock(mutex_);
    if (!registered_ || registeredHash_ == 0) {
      InputCheck nothing;
      nothing.verdict = InputCheck::unproven;
      return nothing;
    }
    made = registeredFrom_;
  }
  return checkMadeFrom(made, now, kAllInputs, inputBit(lightsInput));
}

bool NodeDSOStacker::settleRegistrationCheck(const char* cleared, const InputCheck& check, LinkedInputs& now) {
  if (check.verdict == InputCheck::unproven) return true;
  // Changed inputs clear the registration, and the caller learns of it through the false result.
  if (check.verdict == InputCheck::changed) {
    log_file::global().message("[stacker] %s: %s", cleared, changedInputText(check, false).c_str());
    clearRegistration();
    return false;
  }
  const uint64_t h = inputsHash();
  // Remembers the sequences just checked, so a later check with always false skips them.
  for (int i = 0; i < kStackerInputs; ++i) checkedInputs_[size_t(i)] = now.shared(i);
  // Kept for the next look: files that cannot be loaded now, or whose bytes the window's
  // thread does not read.
  if (check.verdict == InputCheck::unreadable || check.unsettled > 0) {
    {
      // keptHash_ marks the current inputs as ones the record was kept for without full proof.
      const std::lock_guard lock(mutex_);
      keptHash_ = h;
    }
    if (check.verdict == InputCheck::unreadable)
      noteRefusal("registration kept", inputFileName(check) + " '" + check.path + "' cannot be read",
                  unreadableInputNote(check));
    return true;
  }
  // A settled check clears keptHash_.
  MadeFrom made;
  bool current = false;
  {
    const std::lock_guard lock(mutex_);
    keptHash_ = 0;
    made = registeredFrom_;
    current = registeredHash_ == h;
  }
  // Other inputs, or a record that compares only some files, are the identities' to tell.
  if (!check.complete || (current && check.retimed == 0)) return true;
  // From here the inputs hold the registered pictures but under a new hash or new times. The
  // record takes the current hash, the retimed stamps and the current light names, and is written
  // again.
  const std::shared_ptr<Sequence> lights = now.shared(lightsInput);
  {
    const std::lock_guard lock(mutex_);
    registeredHash_ = h;
    registeredFrom_ = retimedMadeFrom(made, now, kAllInputs);
    lightPaths_ = recordedLightNames(*lights);
  }
  log_file::global().message("[stacker] registration kept: its files hold the pictures registered (%d written again)",
                             check.retimed);
  storeRegistration(false);
  return true;
}

// Rebuilds an identity from the light names the record holds, spelled against the current light
// sequence and mixed with the calibration inputs' paths. If it equals the recorded hash, the
// record is adopted under the current hash h. It returns false when nothing is registered, there
// are no lights, no hash is recorded, or the lights cannot be spelled.
bool NodeDSOStacker::adoptSpelledRegistration(uint64_t h) {
  const std::shared_ptr<Sequence> lights = input(0).source ? linkedSequence(0) : nullptr;
  std::vector<std::string> names;
  uint64_t recorded = 0;
  {
    const std::lock_guard lock(mutex_);
    if (!registered_) return false;
    names = lightPaths_;
    recorded = registeredHash_;
  }
  if (!lights || recorded == 0) return false;
  const uint64_t spelledLights = spelledLightsIdentity(names, *lights);
  if (spelledLights == 0) return false;
  const uint64_t spelled = mixCalibrationInputs(spelledLights, [](const Sequence& frames) {
    return spelledSequenceIdentity(frames.paths(), frames.paths(), frames.count());
  });
  if (spelled != recorded) return false;
  {
    const std::lock_guard lock(mutex_);
    registeredHash_ = h;
    lightPaths_ = recordedLightNames(*lights);
  }
  log_file::global().message("[stacker] registration cache written before kept for the same lights");
  storeRegistration(false);
  return true;
}

// Takes the size from the registered astrometry first, then from the lights sequence. When both
// fail, width and height are both 0.
void NodeDSOStacker::lightFrameSize(const std::vector<FrameAstrometry>& astrometry, int reference, int& width,
                                    int& height) const {
  registeredFrameSize(astrometry, reference, width, height);
  if (width <= 0 && lights_ && !lights_->dimensions(width, height)) width = height = 0;
}

void NodeDSOStacker::readRegistration(const json::value& root) {
  RegistrationFile file = registrationFromJson(root);
  int width = 0, height = 0;
  lightFrameSize(file.astrometry, file.reference, width, height);
  // checkRegistration runs on the file's data before the register is restored from it.
  checkRegistration(file, width, height);
  // The measurements hold for any thresholds; the grades follow the node's settings,
  // whatever thresholds the file was written with.
  DSOQualityThresholds graded;
  {
    const std::lock_guard lock(mutex_);
    const bool any = !file.records.empty();
    // Grades follow the node's thresholds, or the defaults when it has none. With no setting,
    // automatic thresholds replace them right after.
    register_.restore(std::move(file.records), file.reference, settingThresholds_.value_or(DSOQualityThresholds{}));
    if (!settingThresholds_) register_.setQualityThresholds(register_.automaticThresholds());
    graded = register_.qualityThresholds();
    fileAstrometry_ = std::move(file.astrometry);
    lightPaths_ = file.files;
    registeredFrom_ = file.made;
    frameCount_ = file.frameCount;
    // The node counts as registered only when the file held at least one record. The hash stays 0
    // until the end of this method.
    registered_ = any;
    registeredHash_ = 0;
  }
  // Clearing checkedInputs_ makes the next non-forced check look at the files again.
  checkedInputs_ = {};
  const json::value& quality = root("quality");
  if (quality.get_type() == json::type::object && thresholdsFromJson(quality, graded) != graded)
    log_file::global().message("[stacker] registration cache graded with the settings' thresholds, not its own");

  // The integrated state is reset first, so a file without an integrated block leaves none behind.
  resetIntegrated();
  const json::value& block = root("integrated");
  if (block.get_type() == json::type::object) {
    Integrated integrated;
    integrated.present = true;
    integrated.thresholds = thresholdsFromJson(block, DSOQualityThresholds{});
    integrated.frameCount = jsonInt(block("frameCount"));
    integrated.reference = jsonInt(block("reference"));
    if (block.has_key("debayer")) {
      integrated.debayer = jsonInt(block("debayer"));
      // Only debayer values 0, 1 and 2 are accepted; tally runs under the lock before the throw.
      if (integrated.debayer < 0 || integrated.debayer > 2) {
        const std::lock_guard lock(mutex_);
        tally();
        throw std::runtime_error("invalid debayer");
      }
    }
    double drop = 0;
    if (readNumber(block("dropSize"), drop)) integrated.dropSize = static_cast<float>(drop);
    // Files written before the cover was measured read as covered.
    double uncovered = 0;
    if (readNumber(block("uncovered"), uncovered))
      integrated.uncovered = static_cast<float>(std::clamp(uncovered, 0.0, 1.0));
    integrated.stackDigest = block("stackDigest").as_string();
    // Records written before the stack kept its lights' scale read as unknown: the
    // restored stack then takes the one its file shows.
    const int scale = block.has_key("scale") ? jsonInt(block("scale")) : 0;
    // Any other value, for example 0 or 7, leaves the scale Unknown.
    if (scale == static_cast<int>(ValueScale::Unit) || scale == static_cast<int>(ValueScale::Camera))
      integrated.scale = static_cast<ValueScale>(scale);
    integrated.age = resultAge(block, kStackResults);
    integrated_ = integrated;
  }

  const std::lock_guard lock(mutex_);
  tally();
  if (!registered_) return;
  // A record without a textual inputsHash gets one computed from its file names and frame count.
  if (root("inputsHash").get_type() == json::type::string) {
    registeredHash_ = hashFromJson(root("inputsHash"));
  } else {
    registeredHash_ = sequenceIdentity(file.files, file.frameCount);
  }
}

// Gathers the expected frame size, whether any record is CFA, the debayer mode and the recorded
// digest under the lock, then checks the file outside it.
void NodeDSOStacker::checkStackFile(const std::string& path) const {
  int width = 0, height = 0, debayer = 0;
  bool cfa = false;
  std::string digest;
  {
    const std::lock_guard lock(mutex_);
    lightFrameSize(fileAstrometry_, register_.referenceIndex(), width, height);
    for (int i = 0; i < register_.size(); ++i) cfa = cfa || register_.record(i)->cfa;
    debayer = integrated_.debayer;
    digest = integrated_.stackDigest;
  }
  // Drizzle 2x doubles the grid; mosaics always give colour.
  const int scale = debayer == 2 ? 2 : 1;
  // Example: a 4000×3000 reference with debayer 2 expects an 8000×6000 stack.
  kelvo::checkStackFile(path, width * scale, height * scale, !cfa, digest);
}

// Writes the FITS file and its digest on the GPU service's thread. On failure it logs and returns
// an empty StoredStack; the path is set only after a successful write.
NodeDSOStacker::StoredStack NodeDSOStacker::writeStackFile(const ImageRef& image,
                                                           const FrameAstrometry& astrometry) const {
  const std::string path = cachePath("stack.fit");
  if (path.empty() || !image) return {};
  StoredStack stored;
  try {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    gpuService_.runSync([&] {
      writeFitsCompact(path, *image, astrometry);
      stored.digest = fileDigest(path);
    });
    stored.path = path;
    log_file::global().message("[stacker] stack saved %s", path.c_str());
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] stack cache write failed: %s", e.what());
  }
  return stored;
}

void NodeDSOStacker::storeStack() {
  if (cachePath("stack.fit").empty() || !stack_) return;
  // A failed write stores an empty digest, so the registration then records no stack digest.
  integrated_.stackDigest = writeStackFile(stack_, stackAstrometry_).digest;
}

void NodeDSOStacker::adoptStoredStack(const StoredStack& stored) {
  // The digest is taken only for a stack stored at this folder's stack.fit.
  if (!stored.path.empty() && stored.path == cachePath("stack.fit")) integrated_.stackDigest = stored.digest;
}

// Restores the stack only when the registration holds an integrated block that is current and made
// with the node's settings. Otherwise the block is dropped and the file removed.
void NodeDSOStacker::loadStack() {
  const std::string path = cachePath("stack.fit");
  if (!integrated_.present || path.empty()) return;
  bool current = false;
  {
    const std::lock_guard lock(mutex_);
    current = integratedCurrent();
  }
  // Made by a program whose stacks differ, or with thresholds or settings the node
  // does not hold (changes that were not saved): Integrate makes the stack of these.
  const char* stale = integrated_.age != ResultAge::current ? resultAgeText(integrated_.age)
                      : !current                            ? "made with other settings"
                                                            : nullptr;
  if (stale) {
    log_file::global().message("[stacker] stack cache not restored: %s", stale);
    resetIntegrated();
    removeCacheFile(path);
    return;
  }
  ImageRef image;
  FrameAstrometry astrometry;
  ValueScale scale = ValueScale::Unknown;
  if (cacheFileExists(path)) {
    try {
      // Refusal and the size and digest checks come before the GPU load, so a mismatched file is
      // never decoded.
      refuseLinkedCacheFile(path);
      checkStackFile(path);
      gpuService_.runSync([&] {
        Sequence sequence({path});
        FrameReader reader(context_);
        LoadedFrame frame = reader.load(sequence, 0, FrameLoad::Demosaic, nullptr, nullptr);
        if (frame.image) {
          image = std::move(frame.image);
          astrometry = std::move(frame.astrometry);
          scale = frame.scale;
        }
        reader.discard();
      });
    } catch (const std::exception& e) {
      log_file::global().warning("[stacker] stack cache ignored: %s", e.what());
      // Any partly loaded image is dropped, so the failure falls through to resetIntegrated.
      image.reset();
    }
  }
  // A missing or rejected file drops the integrated block too, so the registration no longer
  // claims a stack.
  if (!image) {
    resetIntegrated();
    return;
  }
  stack_ = std::move(image);
  stackAstrometry_ = std::move(astrometry);
  // The scale read from the file is used only when the record held none.
  if (integrated_.scale == ValueScale::Unknown) integrated_.scale = scale;
  // stackGeneration_ is bumped for each stack restored.
  ++stackGeneration_;
  log_file::global().message("[stacker] stack restored %s", path.c_str());
}

}  // namespace kelvo
