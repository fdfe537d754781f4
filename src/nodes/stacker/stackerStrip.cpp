// NodeDSOStacker: its side of the frame strip: showing the chosen light frame through
// the preview, what the strip shows (the cells' colors, the quality graph's samples,
// thresholds and steps), and the threshold changes the user makes on the graph.
#include <algorithm>
#include <utility>

#include "fileIO/sequence.h"
#include "nodes/preview/framePreview.h"
#include "nodes/preview/previewLoader.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "ui/theme.h"

namespace kelvo {

namespace {

ui::FrameThresholds stripThresholds(const DSOQualityThresholds& t) {
  return {t.minStars, t.minRoundness, t.maxWeightedFwhm, t.maxBackground};
}

}  // namespace

void NodeDSOStacker::attachStrip(ui::FrameStripDisplay& strip, FramePreview& preview, ShowFrame show,
                                 CloseStrip close) {
  detachStrip();
  strip_ = &strip;
  preview_ = &preview;
  showCallback_ = std::move(show);
  closeCallback_ = std::move(close);
  shownIndex_ = -1;
  framesShown_ = true;
  strip.bind(this);
  showFrame(0);
  // The preview may hold that frame already (another stacker of the same lights showed it).
  if (strip_ && preview.holds(shownSequence_, shownIndex_) && showCallback_)
    showCallback_(&preview.frame());
}

void NodeDSOStacker::detachStrip() {
  if (strip_) strip_->bind(nullptr);
  // A frame still loading is not shown.
  frameLoads_.stop();
  strip_ = nullptr;
  preview_ = nullptr;
  showCallback_ = nullptr;
  closeCallback_ = nullptr;
  shownSequence_.reset();
  shownIndex_ = -1;
  stripFailure_.clear();
  framesShown_ = false;
}

void NodeDSOStacker::showFrame(int index) {
  if (!strip_) return;
  const std::shared_ptr<Sequence> sequence = connectedSequence();
  if (!sequence || sequence->count() < 1) {
    requestClose();
    return;
  }
  // The strip follows at once; the picture when the frame has loaded.
  shownIndex_ = std::clamp(index, 0, sequence->count() - 1);
  shownSequence_ = sequence;
  loadShownFrame();
}

void NodeDSOStacker::loadShownFrame() {
  if (!preview_ || loadAsked_ || mastersBuilding()) return;
  // Started at the next pass of the loop: the choices of one batch of events (a key
  // held down) load only the last.
  loadAsked_ = true;
  frameLoads_.postMain([this] {
    loadAsked_ = false;
    startFrameLoad();
  });
}

bool NodeDSOStacker::mastersBuilding() const {
  // A running job gives the GPU thread back after every frame, so the chosen frame
  // loads at once; only the calibration masters are built in one piece, and a frame
  // chosen meanwhile loads once they are ready (prepareCalibration asks again).
  const int now = phase();
  return now == buildingDark || now == buildingFlat;
}

void NodeDSOStacker::startFrameLoad() {
  // A load on its way holds its cancel flag until it arrives.
  const bool loading = frameLoads_.cancelFlag() != nullptr;
  if (!preview_ || loading || preview_->holds(shownSequence_, shownIndex_) || mastersBuilding()) return;
  const uint64_t generation = frameLoads_.begin();
  frameLoads_.post([this, generation, loader = preview_->loader(), sequence = shownSequence_,
                    index = shownIndex_](const std::atomic<bool>& cancel) {
    FramePreview::Loaded loaded;
    if (!cancel.load()) loaded = loader->load(sequence, index, &cancel);
    return std::function<void()>(
        [this, generation, loaded = std::move(loaded)]() mutable { frameLoaded(generation, std::move(loaded)); });
  });
}

void NodeDSOStacker::frameLoaded(uint64_t generation, FramePreview::Loaded loaded) {
  // Current only while attached: detaching moves the generation on.
  if (!frameLoads_.current(generation)) return;
  frameLoads_.ended();
  const bool chosen = loaded.sequence == shownSequence_ && loaded.index == shownIndex_;
  // The viewport says why the chosen frame shows nothing.
  if (chosen) {
    const bool serChanged = !loaded.failure.empty() && loaded.sequence && loaded.sequence->serChanged();
    stripFailure_ = serChanged ? serChangedText(loaded.sequence->paths().front()) : loaded.failure;
  }
  // A frame passed over while it loaded is still shown, unless the preview already
  // holds the frame now chosen; a frame of lights since replaced is not.
  if (loaded.sequence == shownSequence_ && !preview_->holds(shownSequence_, shownIndex_)) {
    preview_->adopt(std::move(loaded));
    if (showCallback_) showCallback_(preview_->frame().image ? &preview_->frame() : nullptr);
  }
  if (!chosen) startFrameLoad();
}

void NodeDSOStacker::stepStrip(int delta) {
  if (strip_) showFrame(shownIndex_ + delta);
}

void NodeDSOStacker::jumpStrip(bool last) {
  if (!strip_) return;
  const std::shared_ptr<Sequence> sequence = connectedSequence();
  showFrame(last ? (sequence ? sequence->count() : 0) - 1 : 0);
}

void NodeDSOStacker::followStrip() {
  if (!strip_) return;
  const std::shared_ptr<Sequence> sequence = connectedSequence();
  if (!sequence || sequence->count() < 1) {
    requestClose();
    return;
  }
  if (sequence != shownSequence_) showFrame(std::max(shownIndex_, 0));
}

ui::FrameStripContent NodeDSOStacker::stripContent() const {
  ui::FrameStripContent content;
  const std::shared_ptr<Sequence> sequence = strip_ ? connectedSequence() : nullptr;
  if (!sequence || sequence->count() < 1) return content;
  content.count = sequence->count();
  content.index = std::clamp(shownIndex_, 0, content.count - 1);
  content.colors = frameColors(content.count);
  if (registered()) {
    for (FrameSample& sample : frameSamples(content.count)) {
      content.samples.push_back({sample.stars, sample.roundness, sample.fwhm, sample.background, sample.measured,
                                 sample.qualityOk, sample.registered, std::move(sample.error)});
    }
    content.plotted = true;
    content.thresholds = stripThresholds(qualityThresholds());
    content.steps = qualitySteps();
  }
  return content;
}

std::vector<vec4> NodeDSOStacker::frameColors(int count) const {
  std::vector<vec4> colors(static_cast<size_t>(std::max(count, 0)), ui::kFramePlainColor);
  const std::lock_guard lock(mutex_);
  for (int i = 0; i < count; ++i) {
    const FrameRecord* record = register_.record(i);
    if (register_.loadFailed(i)) {
      colors[i] = ui::kFrameFailedColor;
    } else if (registered_ && record && i == register_.referenceIndex()) {
      colors[i] = ui::kFrameReferenceColor;
    } else if (registered_ && record && record->state.regOk) {
      colors[i] = ui::kFrameRegisteredColor;
    } else if (registered_ && record) {
      colors[i] = ui::kFrameRejectedColor;
    }
  }
  return colors;
}

std::vector<NodeDSOStacker::FrameSample> NodeDSOStacker::frameSamples(int count) const {
  std::vector<FrameSample> samples(static_cast<size_t>(std::max(count, 0)));
  const std::lock_guard lock(mutex_);
  if (!registered_) return samples;
  for (int i = 0; i < count; ++i) {
    const FrameRecord* record = register_.record(i);
    if (!record) continue;
    FrameSample& sample = samples[i];
    sample.stars = static_cast<float>(record->stars);
    sample.roundness = record->roundness;
    sample.fwhm = record->state.weightedFwhm;
    sample.background = record->state.background;
    sample.measured = record->detect;
    sample.qualityOk = record->state.qualityOk;
    sample.registered = record->state.regOk;
    if (record->loadFailed) sample.error = record->loadError.empty() ? "failed to load" : record->loadError;
  }
  return samples;
}

DSOQualityThresholds NodeDSOStacker::qualityThresholds() const {
  const std::lock_guard lock(mutex_);
  return registered_ ? register_.qualityThresholds() : DSOQualityThresholds{};
}

ui::FrameSteps NodeDSOStacker::qualitySteps() const {
  const std::lock_guard lock(mutex_);
  if (!registered_) return {};
  const float* steps = register_.thresholdSteps();
  return {steps[0], steps[1], steps[2], steps[3]};
}

void NodeDSOStacker::setQualityThreshold(int metric, double value) {
  {
    const std::lock_guard lock(mutex_);
    if (phase_ != idle || !registered_) return;
    DSOQualityThresholds thresholds = register_.qualityThresholds();
    const float v = static_cast<float>(value);
    switch (metric) {
      case 3:
        thresholds.maxBackground = v;
        break;
      case 2:
        thresholds.maxWeightedFwhm = v;
        break;
      case 1:
        thresholds.minRoundness = v;
        break;
      default:
        thresholds.minStars = std::max(v, 0.0f);
        break;
    }
    register_.setQualityThresholds(thresholds);
    settingThresholds_ = register_.qualityThresholds();
    tally();
  }
}

void NodeDSOStacker::resetQualityThreshold(int metric) {
  {
    const std::lock_guard lock(mutex_);
    if (phase_ != idle || !registered_) return;
    register_.resetQualityThreshold(metric);
    settingThresholds_ = register_.qualityThresholds();
    tally();
  }
  saveQualityThresholds();
}

void NodeDSOStacker::saveQualityThresholds() {
  if (phase() != idle) return;
  if (registered()) storeRegistration(false);
}

void NodeDSOStacker::requestClose() { closeStrip(nullptr); }

void NodeDSOStacker::closeStrip(const Port* result) {
  // A copy: closing detaches the strip, which clears the callback.
  const CloseStrip close = closeCallback_;
  if (close) close(result);
}

}  // namespace kelvo
