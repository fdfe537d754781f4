/*
 * Implements the colour-calibration node. It holds three per-channel gains and three background
 * levels, saves them as arrays, and applies them with the colorCalibration shader. An Auto
 * operation is tracked by flags on the UI thread: startAuto queues an operation that calls
 * beginAuto. finishAuto, finishAutoCancelled or abortOperation each end it, clear the running
 * state and call finishOperation. A successful result is kept only if the input's hash still
 * equals startHash_. Background jobs are counted under jobMutex_, so the destructor can wait until
 * every one has ended.
 */
#include "nodes/colorCalibration/nodeColorCalibration.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/lumaReadback.h"
#include "astrometry/starDetector.h"
#include "common/contentHash.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/framePublish.h"
#include "nodes/parameters.h"
#include "nodes/processingCard.h"
#include "ui/clock.h"
#include "ui/controls/column.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/slider.h"

namespace kelvo {

namespace {

// The floor applied to gains in the shader, the hash and the sliders, so a stored gain of 0 or
// below acts as 1e-6.
constexpr float kSmallestGain = 1e-6f;
const char* const kInvalidSettings = "color calibration settings are invalid";

// The three elements of an array, or of an object's members; false for anything else.
bool threeElements(const json::value& value, const json::value* out[3]) {
  // An object with exactly three members is also accepted, and its values are taken in member
  // order.
  if (value.get_type() == json::type::array) {
    if (value.array().size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) out[i] = &value[i];
    return true;
  }
  if (value.get_type() == json::type::object) {
    if (value.object().size() != 3) return false;
    size_t i = 0;
    for (const auto& member : value.object()) out[i++] = &member.second;
    return true;
  }
  return false;
}

// The stored gains and background levels, element by element. A gain that is not a
// finite number reads as the smallest gain, a level as 0.
constexpr ParameterSpec kGain{"gain", NodeColorCalibration::kMinGain, NodeColorCalibration::kMaxGain,
                              NodeColorCalibration::kMinGain};
// Background levels may hold any finite float; evaluate treats negatives as 0.
constexpr ParameterSpec kBackgroundMean{"backgroundMean", -std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::max(), 0};

float clampGain(float value) { return std::clamp(value, NodeColorCalibration::kMinGain, NodeColorCalibration::kMaxGain); }

}  // namespace

NodeColorCalibration::NodeColorCalibration(GpuContext& context, Catalog& catalog, ThreadQueue& mainQueue,
                                           ThreadQueue& backgroundQueue, GpuService& gpuService)
    : context_(context),
      catalog_(catalog),
      mainQueue_(mainQueue),
      backgroundQueue_(backgroundQueue),
      gpuService_(gpuService),
      calibrationShader_(Shader::create(context, "colorCalibration")),
      photometryShader_(Shader::create(context, "measurePhotometry")),
      luma_(std::make_unique<LumaReadback>(context)) {
  addInput(PortKind::image, "image", ImageDomain::linear, 0);
  addOutput(PortKind::image, "image", ImageDomain::linear, 0);
}

NodeColorCalibration::~NodeColorCalibration() {
  // Any Auto operation is aborted first so outstanding jobs can end. The destructor then blocks
  // until jobsInFlight_ reaches 0, because those jobs still call endJob on this node.
  token_.reset();
  abortOperation();
  std::unique_lock lock(jobMutex_);
  jobsDone_.wait(lock, [this] { return jobsInFlight_ == 0; });
}

json::value NodeColorCalibration::writeSettings() const {
  json::value settings(json::type::object);
  json::value& gain = settings(kGain.key);
  gain = json::value(json::type::array);
  for (float g : gain_) gain.append(json::value(static_cast<double>(g)));
  json::value& background = settings(kBackgroundMean.key);
  background = json::value(json::type::array);
  for (float b : background_) background.append(json::value(static_cast<double>(b)));
  return settings;
}

void NodeColorCalibration::readSettings(const json::value& settings) {
  const json::value* gains[3];
  const json::value* means[3];
  // Everything is checked before anything is assigned, so invalid settings leave the current gains
  // and levels untouched.
  if (settings.get_type() != json::type::object || !threeElements(settings(kGain.key), gains) ||
      !threeElements(settings(kBackgroundMean.key), means))
    throw std::runtime_error(kInvalidSettings);
  for (size_t c = 0; c < 3; ++c) {
    gain_[c] = readParameter(*gains[c], kGain);
    background_[c] = readParameter(*means[c], kBackgroundMean);
  }
}

void NodeColorCalibration::setGain(int channel, float value) {
  // An out-of-range channel or NaN is ignored, while an infinity clamps to the nearest gain bound.
  if (channel < 0 || channel > 2 || std::isnan(value)) return;
  const float clamped = clampGain(value);
  float& stored = gain_[static_cast<size_t>(channel)];
  // Only a real change marks the parameters dirty.
  if (clamped != stored) {
    stored = clamped;
    parametersDirty = true;
  }
}

bool NodeColorCalibration::identityGain() const {
  // Identity means each gain, after the floor, is within 1e-6 of 1; evaluate then passes the input
  // through.
  return std::all_of(gain_.begin(), gain_.end(),
                     [](float g) { return std::fabs(std::max(g, kSmallestGain) - 1.0f) < 1e-6f; });
}

uint64_t NodeColorCalibration::resultHash(uint64_t inputHash) const {
  uint64_t h = inputHash;
  // Hashing the floored gains and clamped levels the shader actually sees means stored values that
  // render the same also hash the same.
  for (float g : gain_) h = hashMixFloat(h, std::max(g, kSmallestGain));
  // The background levels change the pixels as much as the gains do.
  for (float b : background_) h = hashMixFloat(h, std::max(b, 0.0f));
  return h;
}

void NodeColorCalibration::setWcs(WCSModel wcs) {
  wcs_ = std::move(wcs);
  parametersDirty = true;
}

void NodeColorCalibration::evaluate() {
  const Frame& in = input(0).frame;
  const bool hasWcs = wcs_.ok;
  const bool active = in.image && enabled;
  // The else branch covers no image, a disabled node and identity gains.
  if (active && !identityGain()) {
    const uint64_t hash = resultHash(in.hash);
    if (!sameHash(0, hash)) {
      std::array<float, 3> b{};
      // Negative levels count as 0.
      for (size_t c = 0; c < 3; ++c) b[c] = std::max(background_[c], 0.0f);
      Image& source = *in.image;
      Image& result = ensureImage(context_.images(), result_, "colorCalibration.out", source.width(),
                                  source.height(), VK_FORMAT_R32G32B32A32_SFLOAT);
      ComputeDispatch(context_, *calibrationShader_)
          .read("u_image", source)
          .write("u_result", result)
          .uniform("gain", vec3{std::max(gain_[0], kSmallestGain), std::max(gain_[1], kSmallestGain),
                               std::max(gain_[2], kSmallestGain)})
          .uniform("backgroundGray", std::cbrt(std::max(b[0] * b[1] * b[2], 0.0f)))
          .uniform("backgroundRgb", vec3{b[0], b[1], b[2]})
          .over(result)
          .submit();
      publishFrame(output(0), in, result_, hash, ImageDomain::linear);
    }
  } else {
    // The node's own result image is released when showFrame returns true.
    if (showFrame(output(0), in, in.domain)) result_.reset();
    // An inactive node attaches no WCS, while an active one with identity gains still falls
    // through and attaches it to the passed-through frame.
    if (!active) return;
  }
  if (hasWcs) output(0).frame.astrometry.wcs = wcs_;
}

void NodeColorCalibration::buildView(ui::View& box) {
  // References to the old controls are dropped before the new card is built.
  releaseView();
  ui::NodeCard& card = addProcessingCard(*this, box);
  static const char* const kLabels[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    ui::Slider& s = card.body->add<ui::Slider>();
    s.label = kLabels[c];
    s.min = kMinGain;
    s.max = kMaxGain;
    s.decimals = 5;
    s.bind([this, c] { return std::max(gain_[static_cast<size_t>(c)], kSmallestGain); },
           [this, c](float v) { setGain(c, v); });
    s.value = s.get();
    holdWhileDragged(*this, s);
    sliders_[c] = ui::ViewRef(&s);
  }
  ui::OperationButton& auto_ = card.body->add<ui::OperationButton>();
  auto_.onAction = [this] { startAuto(); };
  // While Auto runs, the button requests a cancel. Otherwise, for example while the operation
  // still waits in the queue, cancel() is called.
  auto_.onCancel = [this] {
    if (running_) {
      requestCancelAuto();
    } else {
      cancel();
    }
  };
  auto_.onDismiss = [this] { errorText_.clear(); };
  auto_.stateOf = [this] { return autoState(); };
  button_ = ui::ViewRef(&auto_);
}

void NodeColorCalibration::releaseView() {
  for (ui::ViewRef& s : sliders_) s.reset();
  button_.reset();
}

ui::Slider* NodeColorCalibration::slider(int channel) const {
  return channel < 0 || channel > 2 ? nullptr : static_cast<ui::Slider*>(sliders_[channel].get());
}

ui::OperationButton* NodeColorCalibration::button() const {
  return static_cast<ui::OperationButton*>(button_.get());
}

ui::OperationState NodeColorCalibration::autoState() const {
  using State = ui::OperationState;
  // Checked in order: running, waiting, failed, idle.
  if (running_) {
    const std::string status = progressText_.empty() ? "Running" : progressText_;
    return cancelling_ ? State::cancelling(status, progressValue_) : State::running(status, progressValue_);
  }
  if (operationPending()) return State::running("Waiting", -1);
  if (!errorText_.empty()) return State::failed(errorText_);
  return State::idle("Auto");
}

std::string NodeColorCalibration::viewportStatus() const {
  if (running_) return cancelling_ ? "Cancelling" : (progressText_.empty() ? "Running" : progressText_);
  return operationPending() ? "Waiting" : "";
}

bool NodeColorCalibration::viewportBusy() const { return running_ || operationPending(); }

void NodeColorCalibration::setAutoProgress(std::string text, float value) {
  progressText_ = std::move(text);
  progressValue_ = value;
  errorText_.clear();
}

void NodeColorCalibration::startAuto() {
  // Ignored while an Auto runs or is queued, so at most one Auto runs at a time.
  if (running_ || operationPending()) return;
  enqueueOperation(
      [this] {
        beginAuto();
        // When beginAuto did not start a run, the operation is finished at once.
        if (!running_) finishOperation();
      },
      [] {});
}

void NodeColorCalibration::requestCancelAuto() {
  if (!running_ || cancelling_) return;
  // Cancelling only signals the solve and the catalog request; running_ stays set until one of the
  // finish methods runs.
  cancelling_ = true;
  if (solveCancel_) *solveCancel_ = true;
  if (catalogRequest_) catalogRequest_->cancel();
}

void NodeColorCalibration::dropAutoImage() { autoImage_.reset(); }

// Unlike abortOperation, this drops the requests without signalling them to cancel.
void NodeColorCalibration::releaseRequests() {
  dropAutoImage();
  solveCancel_.reset();
  catalogRequest_.reset();
}

namespace {

// Seconds since `start`, and the start cleared; 0 when there was none.
double takeElapsed(double& start) {
  // A start of 0 means no timer was running, which yields 0 seconds.
  const double elapsed = start > 0 ? ui::steadySeconds() - start : 0;
  start = 0;
  return elapsed;
}

}  // namespace

void NodeColorCalibration::finishAutoCancelled() {
  const double elapsed = takeElapsed(startTime_);
  releaseRequests();
  running_ = false;
  cancelling_ = false;
  progressText_.clear();
  errorText_.clear();
  if (log_file::global().level() >= 3 && elapsed > 0) log_file::global().message("[color-cal] cancelled in %.1fs", elapsed);
  finishOperation();
}

void NodeColorCalibration::finishAuto(bool ok, const std::string& text, std::array<float, 3> gains,
                                      std::array<float, 3> background) {
  const double elapsed = takeElapsed(startTime_);
  dropAutoImage();
  running_ = false;
  cancelling_ = false;
  progressText_.clear();
  log_file& log = log_file::global();
  if (ok) {
    // A result computed for an input that has since changed is logged and discarded.
    if (input(0).frame.hash == startHash_) {
      errorText_.clear();
      gain_ = gains;
      background_ = background;
      log.message("[color-cal] %s gain=(%.3f,%.3f,%.3f) bg=(%.5f,%.5f,%.5f) in %.1fs", text.c_str(), gains[0],
                  gains[1], gains[2], background[0], background[1], background[2], elapsed);
      // Marks the parameters dirty so the next evaluation applies the new gains and levels.
      parametersDirty = true;
    } else if (elapsed > 0) {
      log.message("[color-cal] result not kept (%.1fs)", elapsed);
    } else {
      log.message("[color-cal] result not kept");
    }
  } else {
    if (elapsed > 0) {
      log.message("[color-cal] %s (%.1fs)", text.c_str(), elapsed);
    } else {
      log.message("[color-cal] %s", text.c_str());
    }
    // The error text stays until it is dismissed or progress is set again.
    errorText_ = text.empty() ? "Failed" : text;
  }
  finishOperation();
}

void NodeColorCalibration::abortOperation() {
  startTime_ = 0;
  dropAutoImage();
  ++jobCounter_;
  // The cancel flag is set before the pointer is dropped, so a solve still holding it sees the
  // cancel.
  if (solveCancel_) *solveCancel_ = true;
  solveCancel_.reset();
  if (catalogRequest_) catalogRequest_->cancel();
  catalogRequest_.reset();
  running_ = false;
  cancelling_ = false;
  progressText_.clear();
  errorText_.clear();
  finishOperation();
}

void NodeColorCalibration::beginJob() {
  std::lock_guard lock(jobMutex_);
  // Each increment is paired with one endJob.
  ++jobsInFlight_;
}

void NodeColorCalibration::endJob() {
  // Notified under the lock: the destructor may free the node as soon as it sees 0.
  std::lock_guard lock(jobMutex_);
  --jobsInFlight_;
  jobsDone_.notify_all();
}

}  // namespace kelvo
