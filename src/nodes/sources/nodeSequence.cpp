/*
 * Source node for a list of frame files or one SER file. `open` builds a shared Sequence and
 * publishes it on output 0, and `setIndex` chooses the current frame. `evaluate` decodes that
 * frame through the node's reader into its own pool image and publishes it on output 1.
 * `loadedSequence_` and `loadedIndex_` record the last attempt, so a failing frame is not read
 * again. A stored list that fails to open is kept in `unopenedFiles_` and written back unchanged.
 * The card offers a frame slider and a status label, both read from node state on demand.
 */
#include "nodes/sources/nodeSequence.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/contentHash.h"
#include "common/format.h"
#include "common/log.h"
#include "common/openedFolder.h"
#include "common/platform.h"
#include "fileIO/sequence.h"
#include "gpu/image.h"
#include "nodes/processingCard.h"
#include "nodes/sources/sourceFrame.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {

namespace {

// The path's bytes, then index + 1 as one word: the frames of one SER file differ.
uint64_t frameHash(const std::string& path, int index) {
  // For example, index 2 mixes the word 3 into the path's hash.
  return hashMixWord(hashMixBytes(0, path), static_cast<uint32_t>(index + 1));
}

}  // namespace

NodeSequence::NodeSequence(GpuContext& context) : context_(context), reader_(context) {
  // Output 0 carries the whole sequence, output 1 the current decoded frame.
  addOutput(PortKind::sequence, "sequence", ImageDomain::either, -1);
  addOutput(PortKind::image, "frame", ImageDomain::either, -1);
}

NodeSequence::~NodeSequence() = default;

// Zero with no sequence, so a caller can test for frames before touching `sequence_`.
int NodeSequence::frameCount() const { return sequence_ ? sequence_->count() : 0; }

json::value NodeSequence::writeProjectState() const {
  json::value state;
  json::value& files = state("files");
  files.check_type(json::type::array);
  // A list that failed to open is written back as stored, with its stored index, so saving does
  // not lose it.
  if (!unopenedFiles_.empty()) {
    for (const std::string& path : unopenedFiles_) files.append(path);
    state("currentIndex") = unopenedIndex_;
    return state;
  }
  // A SER sequence is written as its first path only; any other sequence as every path.
  if (sequence_ && sequence_->ser()) {
    files.append(sequence_->paths().front());
  } else if (sequence_) {
    for (const std::string& path : sequence_->paths()) files.append(path);
  }
  state("currentIndex") = currentIndex_;
  return state;
}

std::vector<std::string> NodeSequence::sourceFiles() const {
  if (!unopenedFiles_.empty()) return unopenedFiles_;
  return sequence_ ? sequence_->paths() : std::vector<std::string>{};
}

void NodeSequence::readProjectState(const json::value& state) {
  // A non-object state, a non-array "files" or a non-string element throws before `open`, leaving
  // the node unchanged.
  if (state.get_type() != json::type::object || state("files").get_type() != json::type::array)
    throw std::runtime_error("sequence project state is invalid");
  std::vector<std::string> files;
  for (const json::value& element : state("files").array()) {
    if (element.get_type() != json::type::string) throw std::runtime_error("sequence file path must be a string");
    files.push_back(element.as_string());
  }
  try {
    // If `open` throws, the node is emptied, and the stored list is kept for saving and for the
    // viewport status.
    open(files);
  } catch (const std::exception& e) {
    // One missing frame must not make the whole project unopenable.
    log_file::global().error("[sequence] %s", e.what());
    open({});
    unopenedFiles_ = std::move(files);
    unopenedIndex_ = state("currentIndex").as_int();
    status_ = shortFailure(e.what());
    return;
  }
  // The stored index is clamped into the frames: 9 with 4 frames becomes 3. `setIndex` ignores 0,
  // which `open` has already chosen.
  if (frameCount() > 0) setIndex(std::clamp(state("currentIndex").as_int(), 0, frameCount() - 1));
}

void NodeSequence::open(std::vector<std::string> paths) {
  // Empty paths are dropped first, so a list of only empty strings gives no sequence.
  std::erase_if(paths, [](const std::string& path) { return path.empty(); });
  // If the Sequence constructor throws, nothing below runs and every member keeps its previous
  // value; `headerAction` relies on this.
  std::shared_ptr<Sequence> next = paths.empty() ? nullptr : std::make_shared<Sequence>(paths);
  sequence_ = std::move(next);
  reader_.reset();
  // The first frame becomes current; -1 marks a node without frames.
  currentIndex_ = frameCount() > 0 ? 0 : -1;
  loadedIndex_ = -1;
  astrometry_ = FrameAstrometry{};
  status_ = sequence_ ? "" : "No file";
  loadedSequence_.reset();
  image_.reset();
  // The frame shown so far is no longer held: the files chosen again load anew.
  publishEmptyFrame();
  unopenedFiles_.clear();
  // Published at once; `evaluate` sets it again on every run.
  output(0).sequence = sequence_;
}

void NodeSequence::setIndex(int i) {
  // Out-of-range and unchanged indices are ignored, so only a real change marks the parameters
  // dirty.
  if (i < 0 || i >= frameCount() || i == currentIndex_) return;
  currentIndex_ = i;
  parametersDirty = true;
}

void NodeSequence::publishEmptyFrame() {
  output(1).frame = Frame{};
  output(1).domains = ImageDomain::either;
}

void NodeSequence::evaluate() {
  output(0).sequence = sequence_;
  // With no sequence or no current frame, the held frame and the record of the last attempt are
  // dropped.
  if (!sequence_ || currentIndex_ < 0) {
    publishEmptyFrame();
    image_.reset();
    loadedSequence_.reset();
    loadedIndex_ = -1;
    astrometry_ = FrameAstrometry{};
    // A stored list that would not open keeps its failure on show.
    if (unopenedFiles_.empty()) status_ = "No file";
    return;
  }
  const std::string& path = sequence_->path(currentIndex_);
  const uint64_t hash = frameHash(path, currentIndex_);
  // If output 1 already carries this frame's hash, nothing is decoded or republished.
  if (sameHash(1, hash)) return;
  // Decodes only when the sequence object or the index differs from the last attempt. After a
  // failure, the empty frame is published until one of them changes.
  if (sequence_ != loadedSequence_ || currentIndex_ != loadedIndex_) decode();
  if (!image_) {
    publishEmptyFrame();
    return;
  }
  Port& out = output(1);
  out.frame = loadedFileFrame(hash, image_, path, astrometry_, scale_);
  out.domains = out.frame.domain;
}

void NodeSequence::decode() {
  // Set before the load: a frame that fails is not read again at every evaluation.
  loadedSequence_ = sequence_;
  loadedIndex_ = currentIndex_;
  image_.reset();
  astrometry_ = FrameAstrometry{};
  try {
    LoadedFrame frame = reader_.load(*sequence_, currentIndex_, FrameLoad::Demosaic, nullptr, nullptr);
    image_ = keepLoadedFrame("sequence.frame", reader_, frame);
    astrometry_ = frame.astrometry;
    scale_ = frame.scale;
    status_ = frameSizeText(image_->width(), image_->height());
    // For example, index 2 of 10 frames appends " · 3/10"; a single frame gets no counter.
    if (frameCount() > 1) status_ += format_string(" \u00b7 %d/%d", currentIndex_ + 1, frameCount());
    status_ += exposureText(astrometry_);
  } catch (const std::exception& e) {
    log_file::global().error("[sequence] %s", e.what());
    image_.reset();
    reader_.discard();
    astrometry_ = FrameAstrometry{};
    status_ = shortFailure(e.what());
  }
}

void NodeSequence::buildView(ui::View& box) {
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.hasToggle = false;
  card.onIcon = [this] { headerAction(); };
  card.headerOf = [this] { return ui::CardHeader{cardTitle(), cardTooltip(), headerIcon()}; };
  ui::Slider& slider = card.body->add<ui::Slider>();
  slider.label = "Frame";
  slider.decimals = 0;
  slider.min = 1;
  // The slider shows 1-based frame numbers. Its maximum stays at least 1, so the range is valid
  // with no frames.
  slider.maxOf = [this] { return static_cast<float>(std::max(frameCount(), 1)); };
  slider.enabledOf = [this] { return frameCount() > 0; };
  // Index -1 reads as frame 1. A written value is rounded and lowered by one: 3.6 becomes index 3,
  // which is frame 4.
  slider.bind([this] { return static_cast<float>(currentIndex_ < 0 ? 1 : currentIndex_ + 1); },
              [this](float value) { setIndex(static_cast<int>(std::lround(value)) - 1); });
  // Marks the node as adjusting for the length of a drag.
  holdWhileDragged(*this, slider);
  addStatusLabel(*card.body).textOf = [this] { return statusLabel(); };
}

std::string NodeSequence::viewportStatus() const {
  if (image_) return {};
  // A status also shows when only an unopened stored list remains, so its failure stays visible.
  if ((sequence_ || !unopenedFiles_.empty()) && !status_.empty()) return status_;
  return "Open files";
}

void NodeSequence::headerAction() {
  // With frames, the button opens the first frame's folder instead of the file dialog.
  if (frameCount() > 0) {
    const std::filesystem::path folder = std::filesystem::path(sequence_->path(0)).parent_path();
    if (!folder.empty()) openDirectory(folder);
    return;
  }
  std::vector<std::string> chosen = pickExistingPaths(lastOpenedFolder());
  if (chosen.empty()) return;
  rememberOpenedFile(chosen.front());
  // `open` throws before changing any member, so after a failure only the status differs.
  try {
    open(std::move(chosen));
    parametersDirty = true;
    if (request) request();
  } catch (const std::exception& e) {
    // The dialog let through something that is no frame file: the node stays as it was.
    log_file::global().error("[sequence] %s", e.what());
    status_ = shortFailure(e.what());
  }
}

bool NodeSequence::fileWaiting() const {
  // True when a current frame exists that has not been attempted yet; a frame that failed counts
  // as attempted.
  return frameCount() > 0 && currentIndex_ >= 0 && (loadedSequence_ != sequence_ || loadedIndex_ != currentIndex_);
}

std::string NodeSequence::statusLabel() const {
  if (fileWaiting()) return kLoadingLabel;
  return status_.empty() ? "No file" : status_;
}

std::string NodeSequence::cardTitle() const {
  // The sequence's name when it has one, otherwise the first file's name.
  if (frameCount() == 0) return typeName();
  if (!sequence_->name().empty()) return sequence_->name();
  return std::filesystem::path(sequence_->path(0)).filename().string();
}

// The tooltip repeats the title when there are frames and is empty without them.
std::string NodeSequence::cardTooltip() const { return frameCount() == 0 ? std::string() : cardTitle(); }

const char* NodeSequence::headerIcon() const { return frameCount() == 0 ? "Load" : "Folder"; }

}  // namespace kelvo
