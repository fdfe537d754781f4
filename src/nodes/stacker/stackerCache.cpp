// NodeDSOStacker: "registration.bson" (the register, the light files and what the stack
// was made with) and "stack.fit" in the node's cache folder, and cacheReady, which
// writes what the node holds into a new folder and takes what it lacks from it.
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "common/error.h"
#include "common/jsonFile.h"
#include "common/log.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerJson.h"

namespace kelvo {

namespace {

// A register of a hundred thousand frames fits; links are never followed.
constexpr FileLimits kRegistrationLimits = cacheFileLimits(256 * kMiB);

}  // namespace

std::string NodeDSOStacker::cachePath(const char* file) const {
  if (cacheDirectory().empty()) return {};
  return (std::filesystem::path(cacheDirectory()) / file).string();
}

bool NodeDSOStacker::cacheFileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void NodeDSOStacker::removeCacheFile(const std::string& path) const {
  if (!cacheFileExists(path)) return;
  std::error_code error;
  if (std::filesystem::remove(path, error)) log_file::global().message("[stacker] cache removed %s", path.c_str());
}

void NodeDSOStacker::cacheReady() {
  if (phase() != idle) return;
  if (registered()) {
    storeRegistration(true);
  } else {
    loadRegistration();
  }
  if (stack_) {
    storeStack();
  } else {
    loadStack();
  }
  bool ready = false, saved = false;
  {
    const std::lock_guard lock(mutex_);
    ready = calibrationReady_;
    saved = calibrationSaved_;
  }
  if (ready) {
    if (!saved) {
      try {
        gpuService_.runSync([this] { storeCalibration(); });
      } catch (const std::exception& e) {
        log_file::global().warning("[stacker] calibration cache write failed: %s", e.what());
      }
    }
  } else if (loadCalibration()) {
    parametersDirty = true;
  }
}

void NodeDSOStacker::storeRegistration(bool verbose) {
  const std::string path = cachePath("registration.bson");
  if (path.empty()) return;
  if (!registered()) {
    removeCacheFile(path);
    return;
  }
  try {
    std::filesystem::create_directories(cacheDirectory());
    if (!writeRegistration().to_bson_file(path)) throw error_t("failed to write %s", path.c_str());
    if (verbose) log_file::global().message("[stacker] registration saved %s", path.c_str());
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] registration cache write failed: %s", e.what());
  }
}

json::value NodeDSOStacker::writeRegistration() const {
  const std::lock_guard lock(mutex_);
  json::value root(json::type::object);
  root("referenceIndex") = register_.referenceIndex();
  root("frameCount") = frameCount_;
  root("quality") = thresholdsJson(register_.qualityThresholds());
  if (integrated_.present) {
    json::value block = thresholdsJson(integrated_.thresholds);
    block("frameCount") = integrated_.frameCount;
    block("reference") = integrated_.reference;
    block("debayer") = integrated_.debayer;
    block("dropSize") = static_cast<double>(integrated_.dropSize);
    root("integrated") = std::move(block);
  }
  json::value files(json::type::array);
  for (const std::string& path : lightPaths_) files.append(json::value(path));
  root("files") = std::move(files);
  json::value records(json::type::array);
  for (int i = 0; i < register_.size(); ++i) {
    const FrameRecord* record = register_.record(i);
    const size_t at = static_cast<size_t>(record->index);
    records.append(recordJson(*record, at < fileAstrometry_.size() ? fileAstrometry_[at] : FrameAstrometry{}));
  }
  root("records") = std::move(records);
  root("inputsHash") = hashText(registeredHash_);
  return root;
}

void NodeDSOStacker::loadRegistration() {
  const std::string path = cachePath("registration.bson");
  if (cacheFileExists(path)) {
    try {
      json::value root;
      std::string error;
      if (!parseBsonFile(path, kRegistrationLimits, root, &error))
        throw error_t("%s", error.c_str());
      readRegistration(root);
      log_file::global().message("[stacker] registration restored %s", path.c_str());
    } catch (const std::exception& e) {
      log_file::global().warning("[stacker] registration cache ignored: %s", e.what());
    }
  }
}

void NodeDSOStacker::readRegistration(const json::value& root) {
  const json::value& recordList = root("records");
  const json::value& fileList = root("files");
  if (root.get_type() != json::type::object || recordList.get_type() != json::type::array ||
      fileList.get_type() != json::type::array)
    throw std::runtime_error("registration cache is invalid");

  const int reference = jsonInt(root("referenceIndex"));
  std::vector<FrameRecord> records;
  std::vector<FrameAstrometry> astrometry;
  records.reserve(recordList.array().size());
  astrometry.reserve(recordList.array().size());
  for (const json::value& element : recordList.array()) {
    FrameAstrometry frame;
    records.push_back(recordFromJson(element, static_cast<int>(records.size()), frame));
    records.back().state.isReference = records.back().index == reference;
    astrometry.push_back(std::move(frame));
  }
  std::vector<std::string> paths;
  for (const json::value& element : fileList.array()) {
    if (element.get_type() != json::type::string) throw std::runtime_error("registration file path must be a string");
    paths.push_back(element.as_string());
  }
  const int storedCount = jsonInt(root("frameCount"));
  {
    const std::lock_guard lock(mutex_);
    DSOQualityThresholds thresholds = register_.qualityThresholds();
    if (root("quality").get_type() == json::type::object) thresholds = thresholdsFromJson(root("quality"), thresholds);
    const bool any = !records.empty();
    register_.restore(std::move(records), reference, thresholds);
    fileAstrometry_ = std::move(astrometry);
    lightPaths_ = paths;
    frameCount_ = storedCount;
    registered_ = any;
    registeredHash_ = 0;
  }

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
      if (integrated.debayer < 0 || integrated.debayer > 2) {
        const std::lock_guard lock(mutex_);
        tally();
        throw std::runtime_error("invalid debayer");
      }
    }
    double drop = 0;
    if (readNumber(block("dropSize"), drop)) integrated.dropSize = static_cast<float>(drop);
    integrated_ = integrated;
  }

  const std::lock_guard lock(mutex_);
  tally();
  if (!registered_) return;
  if (root("inputsHash").get_type() == json::type::string) {
    registeredHash_ = hashFromJson(root("inputsHash"));
  } else {
    registeredHash_ = sequenceIdentity(paths, storedCount);
  }
}

void NodeDSOStacker::storeStack() {
  const std::string path = cachePath("stack.fit");
  if (path.empty() || !stack_) return;
  try {
    std::filesystem::create_directories(cacheDirectory());
    gpuService_.runSync([&] { writeFitsCompact(path, *stack_, stackAstrometry_); });
    log_file::global().message("[stacker] stack saved %s", path.c_str());
  } catch (const std::exception& e) {
    log_file::global().warning("[stacker] stack cache write failed: %s", e.what());
  }
}

void NodeDSOStacker::loadStack() {
  if (!integrated_.present || cacheDirectory().empty()) return;
  const std::string path = cachePath("stack.fit");
  ImageRef image;
  FrameAstrometry astrometry;
  if (cacheFileExists(path)) {
    try {
      refuseLinkedCacheFile(path);
      gpuService_.runSync([&] {
        Sequence sequence({path});
        FrameReader reader(context_);
        LoadedFrame frame = reader.load(sequence, 0, FrameLoad::Demosaic, nullptr, nullptr);
        if (frame.image) {
          image = std::move(frame.image);
          astrometry = std::move(frame.astrometry);
        }
        reader.discard();
      });
    } catch (const std::exception& e) {
      log_file::global().warning("[stacker] stack cache ignored: %s", e.what());
      image.reset();
    }
  }
  if (!image) {
    resetIntegrated();
    return;
  }
  stack_ = std::move(image);
  stackAstrometry_ = std::move(astrometry);
  ++stackGeneration_;
  log_file::global().message("[stacker] stack restored %s", path.c_str());
}

}  // namespace kelvo
