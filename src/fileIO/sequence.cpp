/*
 * Holds a sequence's ordered frame paths, or a single SER video, together with the shape and value
 * scale every frame must share. As frames load, lockSize, lockPlanes and judgeScale lock the first
 * values seen and throw when later frames differ. settleShape and settleScales survey every file
 * up front and replace those locks with the majority, logging whenever they override an earlier
 * lock. All of this state sits under shapeMutex_; the surveys run without it and take it only to
 * publish. The identity hashes each file's name, size and modification time, and refresh
 * recomputes it, dropping every lock when it changes.
 */
#include "fileIO/sequence.h"

#include <sys/stat.h>

#include <algorithm>
#include <compare>
#include <exception>
#include <filesystem>
#include <map>
#include <tuple>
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
    // Components are compared lower-cased, so "/Night/Lights" prefixes "/night/lights/red". A
    // prefix longer than other fails.
    if (o == other.end() || lowerAscii(component.string()) != lowerAscii(o->string())) return false;
    ++o;
  }
  return true;
}

// The folder a frame lies in, absolute: a path relative to the working folder ("." or
// ".." from a terminal, or a bare file name) names its folder too.
fs::path folderOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  // A bare name such as "a.fit" has an empty parent and is taken as the working folder.
  if (parent.empty()) parent = ".";
  std::error_code error;
  const fs::path absolute = fs::absolute(parent, error);
  // When absolute fails, the relative path is normalised instead.
  fs::path folder = (error ? parent : absolute).lexically_normal();
  // "/night/lights/." and "/night/lights/" normalise with a trailing separator.
  if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  return folder;
}

std::string commonFolderName(const std::vector<std::string>& paths) {
  // paths must not be empty, since its first entry seeds the common folder.
  fs::path common = folderOf(paths.front());
  for (size_t i = 1; i < paths.size(); ++i) {
    const fs::path folder = folderOf(paths[i]);
    // common climbs one folder at a time until it prefixes this frame's folder. At the root,
    // parent_path returns itself, so common is emptied to end the loop. For example, /n/lights/red
    // and /n/lights/blue leave /n/lights.
    while (!common.empty() && !isFolderPrefix(common, folder)) {
      const fs::path parent = common.parent_path();
      common = parent == common ? fs::path() : parent;
    }
  }
  if (common.empty() || common == common.root_path()) return {};
  const std::string name = common.filename().string();
  // A "." or ".." can remain only when absolute failed; it gives no name.
  return name == "." || name == ".." ? std::string() : name;
}

// The file's size and modification time; a missing file counts as empty.
uint64_t mixFileStamp(uint64_t h, const std::string& path) {
  struct stat info {};
  // A failed stat zeroes info, so a missing file mixes size 0 and time 0.
  if (::stat(path.c_str(), &info) != 0) info = {};
  h = hashMixHash(h, static_cast<uint64_t>(info.st_size));
  // For example, 2 s plus 500 ns gives 2,000,000,500.
  const uint64_t mtimeNs = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull +
                           static_cast<uint64_t>(info.st_mtim.tv_nsec);
  return hashMixHash(h, mtimeNs);
}

uint64_t mixText(uint64_t h, const std::string& text) {
  // The length is mixed before the bytes, so names "ab","c" hash differently from "a","bc".
  h = hashMixWord(h, static_cast<uint32_t>(text.size()));
  return hashMixBytes(h, text);
}

// A frame's shape and evidence as its file tells them; planes 0 when it cannot be read.
struct SurveyedFrame {
  int width = 0, height = 0, planes = 0;
  ScaleEvidence evidence;
  // A tuple lets shapes compare equal and key the map in settleShape.
  auto shape() const { return std::tuple(width, height, planes); }
};

// Stops once `cancel` (may be null) is set.
std::vector<SurveyedFrame> surveyFrames(const std::vector<std::string>& paths, const std::atomic<bool>* cancel) {
  std::vector<SurveyedFrame> frames(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SurveyedFrame& frame = frames[i];
    try {
      // cancel is passed down so a RAW decode already running stops too.
      readFrameShape(paths[i], frame.width, frame.height, frame.planes, frame.evidence, cancel);
    } catch (const std::exception&) {
      // Fails again, with its reason, when the frame is loaded.
      frame = {};
    }
    // Frames left unread after a cancel keep planes 0, like unreadable ones.
    if (cancel && cancel->load()) break;
  }
  return frames;
}

std::vector<ScaleEvidence> surveyedEvidence(const std::vector<SurveyedFrame>& frames) {
  std::vector<ScaleEvidence> evidence;
  evidence.reserve(frames.size());
  // Unreadable frames keep their default evidence, so indices stay aligned with paths.
  for (const SurveyedFrame& frame : frames) evidence.push_back(frame.evidence);
  return evidence;
}

}  // namespace

// Each file's name, size and modification time, then the count: a file rewritten under
// the same name gives another identity, so caches keyed on it miss, while the folders
// the files were reached through do not count.
uint64_t sequenceIdentity(const std::vector<std::string>& paths, int count) {
  uint64_t h = 0;
  for (const std::string& path : paths) h = mixFileStamp(mixText(h, fs::path(path).filename().string()), path);
  // For a SER video, count is the frame count, while paths holds one file.
  return hashMixWord(h, static_cast<uint32_t>(count));
}

uint64_t spelledSequenceIdentity(const std::vector<std::string>& names, const std::vector<std::string>& files,
                                 int count) {
  // Mismatched lists give 0 instead of mixing partial pairs.
  if (names.size() != files.size()) return 0;
  uint64_t h = 0;
  // The name is hashed as given, while the stamp comes from files[i], so the two may differ.
  for (size_t i = 0; i < names.size(); ++i) h = mixFileStamp(mixText(h, names[i]), files[i]);
  return hashMixWord(h, static_cast<uint32_t>(count));
}

Sequence::Sequence(const std::vector<std::string>& inputs) {
  paths_ = collectFramePaths(inputs);
  // Exactly one SER path makes a video sequence; a SER among several paths is refused below.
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
  // Every SER frame shares the one video path.
  return ser_ ? paths_.front() : paths_[static_cast<size_t>(i)];
}

bool Sequence::refresh() {
  // A SER sequence never refreshes here; serChanged reports changes to it.
  if (ser_) return false;
  // The hash stats every file, so it is computed before the lock is taken.
  const uint64_t identity = sequenceIdentity(paths_, count());
  std::lock_guard lock(shapeMutex_);
  if (identity == identity_.load()) return false;
  identity_ = identity;
  // Any change drops every lock and the survey results, so later loads and surveys start afresh.
  sizeLocked_ = planesLocked_ = scaleLocked_ = scaleFirm_ = false;
  shapeSettled_ = scalesSettled_ = false;
  judged_.clear();
  seen_.clear();
  lockedWidth_ = lockedHeight_ = lockedPlanes_ = 0;
  lockedScale_ = ValueScale::Unknown;
  return true;
}

bool Sequence::serChanged() const { return ser_ && ser_->changed(); }

bool Sequence::dimensions(int& width, int& height) const {
  std::lock_guard lock(shapeMutex_);
  if (!sizeLocked_) return false;
  width = lockedWidth_;
  height = lockedHeight_;
  return true;
}

void Sequence::lockSize(int width, int height, const std::string& path) {
  std::lock_guard lock(shapeMutex_);
  // The first caller sets the size; every later one must match it.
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

ValueScale Sequence::judgeScale(int index, const ScaleEvidence& evidence, const std::string& path) {
  std::lock_guard lock(shapeMutex_);
  // A frame whose scale a survey settled keeps that scale, and its evidence is not added to seen_.
  const bool settled =
      index >= 0 && size_t(index) < judged_.size() && judged_[size_t(index)].scale != ValueScale::Unknown;
  ValueScale scale = settled ? judged_[size_t(index)].scale : ValueScale::Unknown;
  if (!settled) {
    // The evidence replaces any earlier entry for this index. Everything seen is judged together,
    // and this frame's result is taken at its position in seen_. For example, with indices 2, 5
    // and 9, index 5 is at 1.
    seen_[index] = evidence;
    std::vector<ScaleEvidence> loaded;
    int at = 0;
    for (const auto& [i, e] : seen_) {
      if (i == index) at = int(loaded.size());
      loaded.push_back(e);
    }
    scale = judgeScales(loaded)[size_t(at)].scale;
  }
  // Unknown locks nothing.
  if (scale == ValueScale::Unknown) return scale;
  const bool firm = settled || evidence.decisive();
  // A new scale replaces the lock only while the lock is unset or rests on indecisive evidence.
  // For example, Unit locked from indecisive evidence yields to decisive Camera, which is logged.
  // Once the lock is firm, a differing scale throws.
  if (!scaleLocked_ || (scale != lockedScale_ && !scaleFirm_)) {
    if (scaleLocked_) {
      log_file::global().message("sequence of %s in place of %s, shown by '%s'", valueScaleText(scale).c_str(),
                                 valueScaleText(lockedScale_).c_str(), path.c_str());
    }
    scaleLocked_ = true;
    scaleFirm_ = firm;
    lockedScale_ = scale;
  } else if (scale != lockedScale_) {
    throw error_t("sequence value scale mismatch at '%s' (%s) expected (%s)", path.c_str(),
                  valueScaleText(scale).c_str(), valueScaleText(lockedScale_).c_str());
  }
  // Firmness only ever grows until refresh clears it.
  scaleFirm_ = scaleFirm_ || firm;
  return scale;
}

bool Sequence::settledEvidence(int index, ScaleEvidence& evidence) const {
  std::lock_guard lock(shapeMutex_);
  if (index < 0 || size_t(index) >= judged_.size() || judged_[size_t(index)].scale == ValueScale::Unknown) return false;
  evidence = judged_[size_t(index)];
  return true;
}

// The caller holds shapeMutex_, and counted has one entry per surveyed frame.
void Sequence::lockJudgedScales(const std::vector<ScaleEvidence>& surveyed, const std::vector<bool>& counted) {
  std::vector<ScaleEvidence> judged = judgeScales(surveyed);
  int unit = 0, camera = 0;
  for (size_t i = 0; i < judged.size(); ++i) {
    if (!counted[i]) continue;
    unit += judged[i].scale == ValueScale::Unit ? 1 : 0;
    camera += judged[i].scale == ValueScale::Camera ? 1 : 0;
  }
  // Every frame's judgement is kept, counted or not, so settledEvidence can answer by index.
  judged_ = std::move(judged);
  scalesSettled_ = true;
  // With no counted frame of known scale, judged_ is still stored and the existing lock is kept.
  if (unit + camera == 0) return;
  // Ties go to Unit: 3 Unit and 3 Camera give Unit.
  const ValueScale scale = camera > unit ? ValueScale::Camera : ValueScale::Unit;
  if (scaleLocked_ && lockedScale_ != scale) {
    log_file::global().message("sequence of %s in place of %s, shared by %d of %d files", valueScaleText(scale).c_str(),
                               valueScaleText(lockedScale_).c_str(), std::max(unit, camera), count());
  }
  scaleLocked_ = true;
  scaleFirm_ = true;
  lockedScale_ = scale;
}

void Sequence::settleScales(const std::atomic<bool>* cancel) {
  {
    std::lock_guard lock(shapeMutex_);
    // The flag is read under the lock, which is then released so the survey's file reads do not
    // block other callers.
    if (scalesSettled_ || ser_) return;
  }
  const std::vector<SurveyedFrame> frames = surveyFrames(paths_, cancel);
  // A survey cut short settles nothing.
  if (cancel && cancel->load()) return;
  std::vector<bool> counted(frames.size());
  // Unreadable frames do not vote.
  for (size_t i = 0; i < frames.size(); ++i) counted[i] = frames[i].planes != 0;
  std::lock_guard lock(shapeMutex_);
  lockJudgedScales(surveyedEvidence(frames), counted);
}

void Sequence::settleShape(const std::atomic<bool>* cancel) {
  {
    std::lock_guard lock(shapeMutex_);
    if (shapeSettled_ || ser_) return;
  }
  const std::vector<SurveyedFrame> frames = surveyFrames(paths_, cancel);
  // A survey cut short settles nothing.
  if (cancel && cancel->load()) return;
  using Shape = std::tuple<int, int, int>;
  std::map<Shape, int> counts;
  for (const SurveyedFrame& frame : frames) {
    if (frame.planes != 0) ++counts[frame.shape()];
  }
  // Orders shapes by frame count, then by area, then by planes. Of two shapes with 5 frames each,
  // 6000x4000 beats 4000x3000.
  const auto fewer = [](const std::pair<const Shape, int>& a, const std::pair<const Shape, int>& b) {
    if (a.second != b.second) return a.second < b.second;
    const auto [widthA, heightA, planesA] = a.first;
    const auto [widthB, heightB, planesB] = b.first;
    const int64_t areaA = int64_t(widthA) * heightA, areaB = int64_t(widthB) * heightB;
    if (areaA != areaB) return areaA < areaB;
    return planesA < planesB;
  };
  const auto common = std::max_element(counts.begin(), counts.end(), fewer);
  std::lock_guard lock(shapeMutex_);
  shapeSettled_ = true;
  // With no readable frame, the shape counts as settled but nothing is locked, and the scales are
  // left unsettled.
  if (common == counts.end()) return;
  const auto [width, height, planes] = common->first;
  const int shared = common->second;
  if (sizeLocked_ && (lockedWidth_ != width || lockedHeight_ != height)) {
    log_file::global().message("sequence size %dx%d in place of %dx%d, shared by %d of %d files", width, height,
                               lockedWidth_, lockedHeight_, shared, count());
  }
  if (planesLocked_ && lockedPlanes_ != planes) {
    log_file::global().message("sequence of %s in place of %s, shared by %d of %d files",
                               colorPlanesText(planes).c_str(), colorPlanesText(lockedPlanes_).c_str(), shared,
                               count());
  }
  // The majority overrides any lock set earlier by loaded frames.
  sizeLocked_ = planesLocked_ = true;
  lockedWidth_ = width;
  lockedHeight_ = height;
  lockedPlanes_ = planes;
  // The scale most frames of that shape take.
  std::vector<bool> counted(frames.size());
  // Only frames of the winning shape vote on the scale, though all frames are still judged.
  for (size_t i = 0; i < frames.size(); ++i) counted[i] = frames[i].planes != 0 && frames[i].shape() == common->first;
  lockJudgedScales(surveyedEvidence(frames), counted);
}

}  // namespace kelvo
