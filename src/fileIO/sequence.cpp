#include "fileIO/sequence.h"

#include <sys/stat.h>

#include <algorithm>
#include <compare>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include "common/contentHash.h"
#include "common/error.h"
#include "common/log.h"
#include "fileIO/collectFramePaths.h"
#include "fileIO/frameFile.h"
#include "fileIO/readFrameFile.h"
#include "fileIO/serFile.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

bool isSerPath(const std::string& path) { return lowerExtension(path) == ".ser"; }

// Whether every component of prefix starts other, compared ASCII-lower-cased.
bool isFolderPrefix(const fs::path& prefix, const fs::path& other) {
  auto o = other.begin();
  for (const fs::path& component : prefix) {
    if (o == other.end() || lowerAscii(component.string()) != lowerAscii(o->string())) return false;
    ++o;
  }
  return true;
}

// The folder a frame lies in, absolute: a path relative to the working folder ("." or
// ".." from a terminal, or a bare file name) names its folder too.
fs::path folderOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = ".";
  std::error_code error;
  const fs::path absolute = fs::absolute(parent, error);
  fs::path folder = (error ? parent : absolute).lexically_normal();
  // "/night/lights/." and "/night/lights/" normalise with a trailing separator.
  if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  return folder;
}

std::string commonFolderName(const std::vector<std::string>& paths) {
  fs::path common = folderOf(paths.front());
  for (size_t i = 1; i < paths.size(); ++i) {
    const fs::path folder = folderOf(paths[i]);
    while (!common.empty() && !isFolderPrefix(common, folder)) {
      const fs::path parent = common.parent_path();
      common = parent == common ? fs::path() : parent;
    }
  }
  if (common.empty() || common == common.root_path()) return {};
  const std::string name = common.filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

// The file's size and modification time; a missing file counts as empty.
uint64_t mixFileStamp(uint64_t h, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) info = {};
  h = hashMixHash(h, static_cast<uint64_t>(info.st_size));
  const uint64_t mtimeNs = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull +
                           static_cast<uint64_t>(info.st_mtim.tv_nsec);
  return hashMixHash(h, mtimeNs);
}

uint64_t mixText(uint64_t h, const std::string& text) {
  h = hashMixWord(h, static_cast<uint32_t>(text.size()));
  return hashMixBytes(h, text);
}

}  // namespace

// Each file's name, size and modification time, then the count: a file rewritten under
// the same name gives another identity, so caches keyed on it miss, while the folders
// the files were reached through do not count.
uint64_t sequenceIdentity(const std::vector<std::string>& paths, int count) {
  uint64_t h = 0;
  for (const std::string& path : paths) h = mixFileStamp(mixText(h, fs::path(path).filename().string()), path);
  return hashMixWord(h, static_cast<uint32_t>(count));
}

uint64_t spelledSequenceIdentity(const std::vector<std::string>& names, const std::vector<std::string>& files,
                                 int count) {
  if (names.size() != files.size()) return 0;
  uint64_t h = 0;
  for (size_t i = 0; i < names.size(); ++i) h = mixFileStamp(mixText(h, names[i]), files[i]);
  return hashMixWord(h, static_cast<uint32_t>(count));
}

Sequence::Sequence(const std::vector<std::string>& inputs) {
  paths_ = collectFramePaths(inputs);
  if (paths_.size() == 1 && isSerPath(paths_.front())) {
    ser_ = std::make_unique<SerFile>(paths_.front());
  } else {
    for (const std::string& path : paths_) {
      if (isSerPath(path)) throw error_t("'%s' is not a single-frame image", path.c_str());
    }
  }
  name_ = commonFolderName(paths_);

  identity_ = sequenceIdentity(paths_, count());
  log_file::global().message("sequence %d %s", count(), ser_ ? "frames" : "files");
}

Sequence::~Sequence() = default;

int Sequence::count() const {
  return ser_ ? ser_->frameCount : static_cast<int>(paths_.size());
}

const std::string& Sequence::path(int i) const {
  if (i < 0 || i >= count()) throw error_t("frame index %d is out of range", i);
  return ser_ ? paths_.front() : paths_[static_cast<size_t>(i)];
}

bool Sequence::dimensions(int& width, int& height) const {
  std::lock_guard lock(shapeMutex_);
  if (!sizeLocked_) return false;
  width = lockedWidth_;
  height = lockedHeight_;
  return true;
}

void Sequence::lockSize(int width, int height, const std::string& path) {
  std::lock_guard lock(shapeMutex_);
  if (!sizeLocked_) {
    sizeLocked_ = true;
    lockedWidth_ = width;
    lockedHeight_ = height;
  } else if (width != lockedWidth_ || height != lockedHeight_) {
    throw error_t("sequence size mismatch at '%s' (%dx%d) expected (%dx%d)", path.c_str(), width,
                  height, lockedWidth_, lockedHeight_);
  }
}

bool Sequence::planes(int& planes) const {
  std::lock_guard lock(shapeMutex_);
  if (!planesLocked_) return false;
  planes = lockedPlanes_;
  return true;
}

void Sequence::lockPlanes(int planes, const std::string& path) {
  std::lock_guard lock(shapeMutex_);
  if (!planesLocked_) {
    planesLocked_ = true;
    lockedPlanes_ = planes;
  } else if (planes != lockedPlanes_) {
    throw error_t("sequence channel mismatch at '%s' (%s) expected (%s)", path.c_str(),
                  colorPlanesText(planes).c_str(), colorPlanesText(lockedPlanes_).c_str());
  }
}

bool Sequence::valueScale(ValueScale& scale) const {
  std::lock_guard lock(shapeMutex_);
  if (!scaleLocked_) return false;
  scale = lockedScale_;
  return true;
}

void Sequence::lockScale(ValueScale scale, const std::string& path) {
  if (scale == ValueScale::Unknown) return;
  std::lock_guard lock(shapeMutex_);
  if (!scaleLocked_) {
    scaleLocked_ = true;
    lockedScale_ = scale;
  } else if (scale != lockedScale_) {
    throw error_t("sequence value scale mismatch at '%s' (%s) expected (%s)", path.c_str(),
                  valueScaleText(scale).c_str(), valueScaleText(lockedScale_).c_str());
  }
}

void Sequence::settleShape() {
  {
    std::lock_guard lock(shapeMutex_);
    if (shapeSettled_ || ser_) return;
  }
  struct Shape {
    int width, height, planes;
    auto operator<=>(const Shape&) const = default;
  };
  // How many frames have a shape, and how many of them each known scale.
  struct Votes {
    int frames = 0, unit = 0, camera = 0;
  };
  std::map<Shape, Votes> counts;
  for (const std::string& path : paths_) {
    try {
      Shape shape{};
      ValueScale scale = ValueScale::Unknown;
      readFrameShape(path, shape.width, shape.height, shape.planes, scale);
      Votes& votes = counts[shape];
      ++votes.frames;
      votes.unit += scale == ValueScale::Unit ? 1 : 0;
      votes.camera += scale == ValueScale::Camera ? 1 : 0;
    } catch (const std::exception&) {
      // Fails again, with its reason, when the frame is loaded.
    }
  }
  const auto fewer = [](const std::pair<const Shape, Votes>& a, const std::pair<const Shape, Votes>& b) {
    if (a.second.frames != b.second.frames) return a.second.frames < b.second.frames;
    const int64_t areaA = int64_t(a.first.width) * a.first.height, areaB = int64_t(b.first.width) * b.first.height;
    if (areaA != areaB) return areaA < areaB;
    return a.first.planes < b.first.planes;
  };
  const auto common = std::max_element(counts.begin(), counts.end(), fewer);
  std::lock_guard lock(shapeMutex_);
  shapeSettled_ = true;
  if (common == counts.end()) return;
  const Shape& shape = common->first;
  const Votes& votes = common->second;
  if (sizeLocked_ && (lockedWidth_ != shape.width || lockedHeight_ != shape.height)) {
    log_file::global().message("sequence size %dx%d in place of %dx%d, shared by %d of %d files", shape.width,
                               shape.height, lockedWidth_, lockedHeight_, votes.frames, count());
  }
  if (planesLocked_ && lockedPlanes_ != shape.planes) {
    log_file::global().message("sequence of %s in place of %s, shared by %d of %d files",
                               colorPlanesText(shape.planes).c_str(), colorPlanesText(lockedPlanes_).c_str(),
                               votes.frames, count());
  }
  sizeLocked_ = planesLocked_ = true;
  lockedWidth_ = shape.width;
  lockedHeight_ = shape.height;
  lockedPlanes_ = shape.planes;
  if (votes.unit + votes.camera == 0) return;
  const ValueScale scale = votes.camera > votes.unit ? ValueScale::Camera : ValueScale::Unit;
  if (scaleLocked_ && lockedScale_ != scale) {
    log_file::global().message("sequence of %s in place of %s, shared by %d of %d files", valueScaleText(scale).c_str(),
                               valueScaleText(lockedScale_).c_str(), std::max(votes.unit, votes.camera), count());
  }
  scaleLocked_ = true;
  lockedScale_ = scale;
}

}  // namespace kelvo
