/*
 * Implements the background-removal node. The three settings live in a Parameters set, and
 * evaluate hands processFrame their hash mixed with the input's hash. When a new result is needed,
 * evaluate calls rebuild, which measures or re-accepts samples, fits the model and rasterizes a
 * surface. It then dispatches backgroundApply over the source and that surface. The measurement is
 * keyed on input hash, sample count and tolerance, so later rebuilds can skip it. The overlay view
 * draws the sample marks, mapped from the input's geometry to the display geometry that
 * updateTools records.
 */
#include "nodes/background/nodeBackground.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "analyzers/backgroundRbfModel.h"
#include "analyzers/backgroundSamples.h"
#include "common/contentHash.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "nodes/framePublish.h"
#include "nodes/parameters.h"
#include "nodes/processingCard.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/nodeCard.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr int kMinSamples = 8, kMaxSamples = 40;
constexpr float kMinTolerance = 0.25f, kMaxTolerance = 6.0f;
// In settings and hash order.
enum { kSamples, kTolerance, kSmoothing };
// Entries follow the enum above, since kSpecs[p] is indexed by it.
constexpr ParameterSpec kSpecs[] = {
    {"samples", kMinSamples, kMaxSamples, 20, "Samples", 1, "", 0, true},
    {"tolerance", kMinTolerance, kMaxTolerance, 2, "Tolerance", 1, "", 2},
    {"smoothing", 0, 1, 0.5f, "Smoothing", 1, "", 2},
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The sample overlay: a view over the displayed image that draws what its function draws.
class BackgroundOverlay : public ui::View {
public:
  explicit BackgroundOverlay(std::function<void(ui::Canvas&, vec2)> paint) : paint_(std::move(paint)) {}
  void draw(ui::Canvas& canvas) override { paint_(canvas, size); }

private:
  std::function<void(ui::Canvas&, vec2)> paint_;
};

}  // namespace

vec2 mapImagePoint(vec2 point, const ImageGeometry& from, const ImageGeometry& to) {
  // Maps from `from` pixels into shared coordinates, then back into `to` pixels.
  return (inverseOrIdentity(to) * from).map(point);
}

NodeBackground::NodeBackground(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "backgroundApply")), values_(*this, kSpecs) {
  addInput(PortKind::image, "image", ImageDomain::linear, -1);
  addOutput(PortKind::image, "image", ImageDomain::linear, -1);
}

NodeBackground::~NodeBackground() = default;

json::value NodeBackground::writeSettings() const {
  json::value settings;
  values_.write(settings);
  return settings;
}

void NodeBackground::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object) throw std::runtime_error("background settings must be an object");
  values_.read(settings);
}

void NodeBackground::setSamples(float value) { values_.set(kSamples, value); }

void NodeBackground::setTolerance(float value) { values_.set(kTolerance, value); }

void NodeBackground::setSmoothing(float value) { values_.set(kSmoothing, value); }

int NodeBackground::samples() const { return static_cast<int>(values_[kSamples]); }

float NodeBackground::tolerance() const { return values_[kTolerance]; }

float NodeBackground::smoothing() const { return values_[kSmoothing]; }

void NodeBackground::setShowSamples(bool show) {
  // An unchanged value returns early, so it never asks for an evaluation.
  if (show == showSamples_) return;
  showSamples_ = show;
  // Only when the input's samples are not yet known does it mark the parameters dirty, so the next
  // evaluation measures them. Otherwise the overlay simply redraws.
  if (show && !overlayReady_) parametersDirty = true;
}

void NodeBackground::updateTools(const ImageViewSpace* space, bool previewed) {
  // Without a view space the display size becomes 0, and sampleMarks then returns no marks.
  previewed_ = space && previewed;
  displayGeometry_ = space ? space->geometry : ImageGeometry{};
  displayWidth_ = space ? space->width : 0;
  displayHeight_ = space ? space->height : 0;
}

void NodeBackground::buildView(ui::View& box) {
  ui::NodeCard& card = addProcessingCard(*this, box);
  // The card shows the sliders in a different order from the settings, and each slider reads and
  // writes through its index p.
  for (const int p : {kTolerance, kSmoothing, kSamples})
    addParameterSlider(*this, *card.body, kSpecs[p], [this, p] { return values_[p]; }, [this, p](float v) { values_.set(p, v); });
  ui::Button& show = card.body->add<ui::Button>();
  show.text = "Show";
  show.onClick = [this] { setShowSamples(!showSamples_); };
  show.faceOf = [this] { return showSamples_ ? ui::kControlActiveFace : ui::kControlFace; };
}

void NodeBackground::buildTools(ui::View& surface) {
  auto& overlay =
      surface.add<BackgroundOverlay>([this](ui::Canvas& canvas, vec2 size) { drawSamples(canvas, size); });
  // The overlay stays hidden unless samples are shown and the node is previewed.
  overlay.hiddenOf = [this] { return !overlayVisible(); };
  overlay_ = ui::ViewRef(&overlay);
}

// Hands the overlay over as the tools view, leaves the overlay slot empty, and stops tracking it.
void NodeBackground::takeChrome(ui::View*& tools, ui::View*& overlay) {
  tools = overlay_.get();
  overlay = nullptr;
  overlay_.reset();
}

// A cachedHash_ of 0 means no measurement; sampleMarks checks for it.
void NodeBackground::forgetMeasurement() {
  measured_ = false;
  overlayReady_ = false;
  cachedHash_ = 0;
}

void NodeBackground::evaluate() {
  Image* image = inputImage(0);
  const Frame& in = input(0).frame;
  // Forgets when the input has no image, or when the node is disabled and the input changed since
  // the measurement. A disabled node with an unchanged input keeps its samples for when it is
  // enabled again.
  if ((!image || !enabled) && (!image || in.hash != cachedHash_)) forgetMeasurement();
  const ProcessingStep step{.in = in, .source = image, .domain = ImageDomain::linear, .passDomain = in.domain};
  processFrame(*this, result_, step, [&] { return values_.hash(in.hash); }, [&](Image& source) {
    inputGeometry_ = in.geometry;
    // A failed rebuild, or one that left no surface, drops the result.
    if (!rebuild(source, in.hash) || !surface_) return result_.reset();
    Image& result =
        ensureImage(context_.images(), result_, "background.image", source.width(), source.height(), kFormat);
    // The apply pass reads the source and the surface along with backgroundMean_, and is submitted
    // in chunks tracked by chunks_.
    ComputeDispatch(context_, *shader_)
        .read("u_image", source)
        .read("u_background", *surface_)
        .write("u_result", result)
        .uniform("backgroundMean", backgroundMean_)
        .over(result)
        .submitChunks(chunks_, nullptr, nullptr, nullptr, "backgroundApply");
    ++counters_.passes;
  });
  // The surface lives as long as the result it made.
  if (!result_) surface_.reset();
}

bool NodeBackground::rebuild(Image& image, uint64_t inputHash) {
  // Cleared first, so an early false return leaves no surface or mean from the previous rebuild.
  surface_.reset();
  backgroundMean_ = 0;
  // The generator and model are made at the first rebuild and reused afterwards.
  if (!generator_) generator_ = std::make_unique<BackgroundSampleGenerator>(context_);
  if (!model_) model_ = std::make_unique<BackgroundRBFModel>(context_);
  log_file& log = log_file::global();

  const BackgroundSampleParams params{samples(), tolerance()};
  double measureSeconds = 0;
  const Clock::time_point measureStart = Clock::now();
  // Same input, already measured, and the same sample count: the boxes are reused. A tolerance
  // change re-runs only the rejection, and a smoothing-only change goes straight to the fit.
  if (measured_ && inputHash == cachedHash_ && samples() == cachedSamples_) {
    if (tolerance() != cachedTolerance_) {
      ++counters_.reacceptances;
      const bool accepted = generator_->reaccept(params);
      measureSeconds = secondsSince(measureStart);
      // cachedTolerance_ keeps its old value, so the next rebuild tries the re-acceptance again.
      if (!accepted) {
        log.warning("[background] reaccept failed, time=%.2fs", measureSeconds);
        return false;
      }
      cachedTolerance_ = tolerance();
    }
  } else {
    ++counters_.measurements;
    measured_ = generator_->process(image, params);
    measureSeconds = secondsSince(measureStart);
    // Clearing the key makes the next rebuild measure from scratch.
    if (!measured_) {
      overlayReady_ = false;
      cachedHash_ = 0;
      log.warning("[background] rebuild failed, measure=%.2fs", measureSeconds);
      return false;
    }
    overlayReady_ = true;
    cachedHash_ = inputHash;
    cachedSamples_ = samples();
    cachedTolerance_ = tolerance();
  }

  const std::vector<BackgroundSample>& accepted = generator_->accepted();
  if (!accepted.empty()) {
    double sum = 0;
    // Each sample adds R+G+B, averaged over samples. For example, (0.1, 0.2, 0.3) and (0.3, 0.2,
    // 0.1) give (0.6 + 0.6) / 2 = 0.6. With no accepted samples it stays 0.
    for (const BackgroundSample& s : accepted) sum += static_cast<double>(s.red) + s.green + s.blue;
    backgroundMean_ = static_cast<float>(sum / static_cast<double>(accepted.size()));
  }

  const Clock::time_point fitStart = Clock::now();
  ++counters_.fits;
  // The fit runs on every rebuild that gets this far, including when only smoothing changed.
  const bool fitted = model_->fit(accepted, {smoothing()});
  const double fitSeconds = secondsSince(fitStart);
  if (!fitted) {
    log.warning("[background] fit failed, measure=%.2fs fit=%.2fs", measureSeconds, fitSeconds);
    return false;
  }

  const Clock::time_point rasterStart = Clock::now();
  ++counters_.rasterizations;
  surface_ = model_->rasterize(image.width(), image.height());
  const double rasterSeconds = secondsSince(rasterStart);
  if (!surface_) {
    log.warning("[background] rasterize failed, measure=%.2fs fit=%.2fs", measureSeconds, fitSeconds);
    return false;
  }
  log.message("[background] samples=%zu mean=%.6f rmse=%.6f measure=%.2fs fit=%.2fs raster=%.2fs", accepted.size(),
              backgroundMean_, model_->residual(), measureSeconds, fitSeconds, rasterSeconds);
  return true;
}

NodeBackground::SampleMarks NodeBackground::sampleMarks(vec2 overlaySize) const {
  SampleMarks marks;
  const Frame& in = inputs().front().frame;
  // No marks unless the samples belong to the frame now on the input and a display size is known.
  if (!overlayReady_ || !generator_ || cachedHash_ == 0 || cachedHash_ != in.hash || displayWidth_ <= 0 ||
      displayHeight_ <= 0) {
    return marks;
  }
  // Scales display pixels to overlay points; a display 1000 pixels wide in a 500-point overlay
  // gives 0.5.
  const float scaleX = overlaySize.x / static_cast<float>(displayWidth_);
  const float scaleY = overlaySize.y / static_cast<float>(displayHeight_);
  const auto place = [&](const std::vector<BackgroundSample>& samples, std::vector<vec2>& centres) {
    for (const BackgroundSample& s : samples) {
      // Sample positions are in input pixels and are mapped into the displayed frame's pixels
      // before scaling.
      const vec2 p = mapImagePoint({s.x, s.y}, inputGeometry_, displayGeometry_);
      centres.push_back({scaleX * p.x, scaleY * p.y});
    }
  };
  // Rejected marks are placed first and drawn first, so accepted marks paint over them.
  place(generator_->rejected(), marks.rejected);
  place(generator_->accepted(), marks.accepted);
  return marks;
}

void NodeBackground::drawSamples(ui::CanvasRecorder& canvas, vec2 overlaySize) const {
  const SampleMarks marks = sampleMarks(overlaySize);
  const int rejected = static_cast<int>(marks.rejected.size());
  const int accepted = static_cast<int>(marks.accepted.size());
  canvas.drawCircles(marks.rejected.data(), rejected, 4, ui::kSampleRejected, false, 0);
  canvas.drawCircles(marks.accepted.data(), accepted, 4, ui::kSampleAccepted, false, 0);
  // Accepted samples get a ring of radius 4 plus a filled dot of radius 1.5, while rejected ones
  // get only the ring.
  canvas.drawCircles(marks.accepted.data(), accepted, 1.5f, ui::kSampleAccepted, true, 0);
}

}  // namespace kelvo
