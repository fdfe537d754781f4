/*
 * Source node for one image file. `open` stores the path and clears `loadedPath_`; `evaluate`
 * decodes when the two differ, keeps the decoded frame in the node's own pool image and publishes
 * it on output 0. A hash of the path lets `evaluate` return early when the output already carries
 * that file. The card's title, icon, tooltip and status are computed on demand from `path_`,
 * `loadedPath_` and `status_`.
 */
#include "nodes/sources/nodeImage.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/contentHash.h"
#include "common/log.h"
#include "common/openedFolder.h"
#include "common/platform.h"
#include "fileIO/sequence.h"
#include "gpu/image.h"
#include "nodes/sources/sourceFrame.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"

namespace kelvo {

NodeImage::NodeImage(GpuContext& context) : context_(context), reader_(context) {
  addOutput(PortKind::image, "image", ImageDomain::either, -1);
}

NodeImage::~NodeImage() = default;

json::value NodeImage::writeProjectState() const {
  json::value state;
  state("file") = path_;
  return state;
}

std::vector<std::string> NodeImage::sourceFiles() const {
  if (path_.empty()) return {};
  return {path_};
}

void NodeImage::readProjectState(const json::value& state) {
  if (state.get_type() != json::type::object || state("file").get_type() != json::type::string)
    throw std::runtime_error("image project state is invalid");
  open(state("file").as_string());
}

void NodeImage::open(std::string path) {
  path_ = std::move(path);
  // Clearing `loadedPath_` makes `fileWaiting` true and forces a decode at the next evaluation,
  // even for the same path, unless `evaluate` finds that its output already carries this path's
  // hash.
  loadedPath_.clear();
}

void NodeImage::publishEmpty() {
  output(0).frame = Frame{};
  output(0).domains = ImageDomain::either;
}

void NodeImage::evaluate() {
  // With no path, the held image and its metadata are dropped too, so whatever file is opened
  // later is decoded anew.
  if (path_.empty()) {
    publishEmpty();
    image_.reset();
    loadedPath_.clear();
    astrometry_ = FrameAstrometry{};
    status_ = "No file";
    return;
  }
  // Mixes the path's bytes into seed 0; `loadedFileFrame` receives the result together with the
  // image.
  const uint64_t hash = hashMixBytes(0, path_);
  if (sameHash(0, hash)) {
    // The path chosen again: the image held is that file's.
    loadedPath_ = path_;
    return;
  }
  // Decodes only when the path differs from the last one tried. A path that failed leaves `image_`
  // empty, and the empty frame is published without reading the file again.
  if (loadedPath_ != path_) decode();
  if (!image_) {
    publishEmpty();
    return;
  }
  Port& out = output(0);
  out.frame = loadedFileFrame(hash, image_, path_, astrometry_, scale_);
  // The output advertises the domain of the frame it carries.
  out.domains = out.frame.domain;
}

void NodeImage::decode() {
  log_file::global().message("[load] image %s", path_.c_str());
  // Set before the load: a file that fails is not read again at every evaluation.
  loadedPath_ = path_;
  image_.reset();
  astrometry_ = FrameAstrometry{};
  try {
    Sequence sequence({path_});
    // A demosaiced load, unlike the preview's raw one, so the output is a color image.
    LoadedFrame frame = reader_.load(sequence, 0, FrameLoad::Demosaic, nullptr, nullptr);
    image_ = keepLoadedFrame("image.image", reader_, frame);
    astrometry_ = frame.astrometry;
    scale_ = frame.scale;
    status_ = frameSizeText(image_->width(), image_->height()) + exposureText(astrometry_);
  } catch (const std::exception& e) {
    // An unreadable file must not end the evaluation: it becomes the node's status.
    log_file::global().error("[image] %s", e.what());
    image_.reset();
    // Frees the reader's images after a failed read.
    reader_.discard();
    astrometry_ = FrameAstrometry{};
    status_ = shortFailure(e.what());
  }
}

void NodeImage::buildView(ui::View& box) {
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.hasToggle = false;
  card.onIcon = [this] { headerAction(); };
  card.headerOf = [this] { return ui::CardHeader{cardTitle(), cardTooltip(), headerIcon()}; };
  addStatusLabel(*card.body).textOf = [this] { return statusLabel(); };
}

std::string NodeImage::viewportStatus() const {
  // A held image hides the viewport message; otherwise a path with a status shows that status,
  // such as a failure.
  if (image_) return {};
  if (!path_.empty() && !status_.empty()) return status_;
  return "Open file";
}

void NodeImage::headerAction() {
  // With a path set, the button only opens the file's folder; the file dialog is offered only when
  // no path is set.
  if (!path_.empty()) {
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) openDirectory(folder);
    return;
  }
  const std::vector<std::string> chosen = pickExistingPaths(lastOpenedFolder());
  if (chosen.empty()) return;
  rememberOpenedFile(chosen.front());
  // `open` does not mark the node dirty, so this caller does, then calls `request` when it is set.
  open(chosen.front());
  parametersDirty = true;
  if (request) request();
}

std::string NodeImage::statusLabel() const {
  if (fileWaiting()) return kLoadingLabel;
  return status_.empty() ? "No file" : status_;
}

std::string NodeImage::cardTitle() const {
  return path_.empty() ? typeName() : std::filesystem::path(path_).filename().string();
}

std::string NodeImage::cardTooltip() const {
  return path_.empty() ? std::string() : std::filesystem::path(path_).filename().string();
}

const char* NodeImage::headerIcon() const { return path_.empty() ? "Load" : "Folder"; }

}  // namespace kelvo
