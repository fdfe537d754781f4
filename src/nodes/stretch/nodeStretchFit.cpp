// The Stretch node's measurements: the automatic fit ("luma", the background, the
// luminance histogram, "rgbMax" and its histogram) and the curve editor's luminance
// histograms, kept while the input and the points stay.
#include <algorithm>
#include <cmath>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/gpuHistogram.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/framePublish.h"
#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchAuto.h"
#include "stretch/stretchClamp.h"

namespace kelvo {

namespace {

// Single-channel 32-bit float, used both by the fit's image (luminance, then channel maxima) and
// by the editor's luminance image.
constexpr VkFormat kLumaFormat = VK_FORMAT_R32_SFLOAT;
// About 2^21 samples: a 6000x4000 input gives sqrt(24e6 / 2097152) ≈ 3.38, floored to step 3.
// Below 4 * 2^21 pixels the root stays under 2, so the step is 1.
constexpr double kAutoSamplePixels = 1 << 21;

// Releases the fit's image however the fit ends.
struct ReleaseOnExit {
  ImageRef& image;
  // Runs on every way out of fitAuto, including measureAndFit's early false and any exception, so
  // the fit's image is never kept between fits.
  ~ReleaseOnExit() { image.reset(); }
};

}  // namespace

void NodeStretch::autoStretch() {
  if (inputImage(0)) {
    if (fitAuto()) parametersDirty = true;
    return;
  }
  autoPending_ = true;
  parametersDirty = true;
}

int NodeStretch::autoSampleStep(int width, int height) {
  // Negative sizes count as 0 and the product is taken in double so large frames do not overflow
  // int; an empty frame gives step 1.
  const double pixels = static_cast<double>(std::max(width, 0)) * std::max(height, 0);
  return std::max(1, static_cast<int>(std::floor(std::sqrt(pixels / kAutoSamplePixels))));
}

bool NodeStretch::fitAuto() {
  Image* input = inputImage(0);
  return input && fitAuto(autoSampleStep(input->width(), input->height()));
}

bool NodeStretch::fitAuto(int sampleStep) {
  Image* input = inputImage(0);
  // An empty input fails before any image is allocated or any pass runs.
  if (!input || input->width() < 1 || input->height() < 1) return false;
  ReleaseOnExit release{fitImage_};
  return measureAndFit(*input, std::max(sampleStep, 1));
}

const UnitRange& NodeStretch::inputRange(Image& input) {
  const Frame& frame = this->input(0).frame;
  // Cached by the image's address, the frame's hash and its scale; a change in any one measures
  // again.
  if (rangeImage_ == &input && rangeHash_ == frame.hash && rangeScale_ == frame.scale) return inputRange_;
  // Shares the fit's histogram, so this must run before the fit reads that histogram's results.
  if (!fitHistogram_) fitHistogram_ = std::make_unique<GpuHistogram>(context_);
  inputRange_ = fitHistogram_->findUnitRange(input, frame.scale);
  rangeImage_ = &input;
  rangeHash_ = frame.hash;
  rangeScale_ = frame.scale;
  return inputRange_;
}

bool NodeStretch::measureAndFit(Image& input, int sampleStep) {
  // Measured first: it uses fitHistogram_, whose min, max and percentiles the passes below then
  // replace.
  const UnitRange range = inputRange(input);
  const int width = input.width();
  const int height = input.height();
  // The luminance and then the channel maxima, one after the other in one image: its
  // histogram is read before the maxima overwrite it.
  ensureImage(context_.images(), fitImage_, "stretch.fit", width, height, kLumaFormat);
  if (!fitHistogram_) fitHistogram_ = std::make_unique<GpuHistogram>(context_);
  if (!fitBackground_) fitBackground_ = std::make_unique<BackgroundMeasure>(context_);

  dispatch(*lumaShader_, "u_image", input, "u_luma", *fitImage_, lumaChunks_);
  // The background is measured on the input itself, not on the luminance image.
  const BackgroundStats background = fitBackground_->measure(input);
  fitHistogram_->processRobust(*fitImage_, sampleStep);
  const stretch::LumaRange luma{fitHistogram_->min(), fitHistogram_->max(), fitHistogram_->percentileAbs(0.5f)};
  // A flat or unmeasured image stops here, before the maxima pass; the release guard frees the
  // image.
  if (!stretch::autoUsable(luma, background)) return false;

  dispatch(*rgbMaxShader_, "u_image", input, "u_out", *fitImage_, rgbMaxChunks_);
  // Every pixel, no sample step, so the 99.95th percentile below sees the whole tail of the
  // channel maxima.
  fitHistogram_->processRobust(*fitImage_);
  const float maxWB = fitHistogram_->max();
  const float whiteP = fitHistogram_->percentileAbs(0.9995f);
  // Read before the fit, which may move the points onto the unit scale.
  const bool pointsOnFrameValues = settings_.pointsOnFrameValues;
  const bool fitted = stretch::fitAuto(settings_, luma, background, maxWB, whiteP, range);
  // The editor's histograms were made on the frame's values.
  if (pointsOnFrameValues && !settings_.pointsOnFrameValues) forgetPlot();
  return fitted;
}

void NodeStretch::refreshPlot() {
  // A hidden editor counts as no input, so its cache is dropped instead of kept up to date.
  Image* input = editorShown() ? inputImage(0) : nullptr;
  if (!input) {
    forgetPlot();
    return;
  }
  PlotCache& c = plot_;
  float black;
  float white;
  plotLevels(black, white);
  black = stretch::finiteOrZero(black);
  white = stretch::finiteOrZero(white);
  const uint64_t inputHash = this->input(0).frame.hash;
  const UnitRange range = settings_.pointsOnFrameValues ? UnitRange{} : inputRange(*input);
  const int width = input->width();
  const int height = input->height();

  bool zoomCurrent;
  // A new luminance image or hash invalidates both histograms; otherwise the zoom is reused only
  // when both points match and bins exist.
  if (!c.lumaValid || !c.luma || c.image != input || c.inputHash != inputHash) {
    ensureImage(context_.images(), c.luma, "stretch.plotLuma", width, height, kLumaFormat);
    dispatch(*lumaShader_, "u_image", *input, "u_luma", *c.luma, lumaChunks_);
    c.fullValid = false;
    zoomCurrent = false;
  } else {
    zoomCurrent = black == c.zoomBlack && white == c.zoomWhite && !c.zoomBins.empty();
  }
  if (!c.histogram) c.histogram = std::make_unique<GpuHistogram>(context_);

  // The full histogram is rebuilt when stale, when a point leaves its span or when the span is
  // empty: with a span of [0, 1], white 1.2 forces a rebuild.
  if (!c.fullValid || black < c.fullMin || white > c.fullMax || !(c.fullMax > c.fullMin)) {
    c.histogram->findRobustRange(*c.luma);
    const float lo = std::min(black, range.toUnit(c.histogram->min()));
    float hi = std::max(white, range.toUnit(c.histogram->max()));
    // Equal bounds get a span of 1: lo = hi = 0.3 gives [0.3, 1.3].
    if (hi <= lo) hi = lo + 1;
    // The bounds are kept on the points' scale but binned on the input's values through fromUnit.
    c.histogram->process(*c.luma, range.fromUnit(lo), range.fromUnit(hi));
    c.fullBins = c.histogram->histogram().bins;
    c.fullMin = lo;
    c.fullMax = hi;
    c.fullValid = true;
  }
  if (!zoomCurrent) {
    // black >= white leaves no zoom histogram.
    if (black < white) {
      c.histogram->process(*c.luma, range.fromUnit(black), range.fromUnit(white));
      c.zoomBins = c.histogram->histogram().bins;
    } else {
      c.zoomBins.clear();
    }
    c.image = input;
    c.inputHash = inputHash;
    c.zoomBlack = black;
    c.zoomWhite = white;
    c.lumaValid = true;
  }
}

void NodeStretch::forgetPlot() {
  PlotCache& c = plot_;
  // The histogram object is kept for reuse; the luminance image and bins go, and both flags force
  // a full rebuild next time.
  c.luma.reset();
  c.zoomBins.clear();
  c.fullBins.clear();
  c.image = nullptr;
  c.fullValid = false;
  c.lumaValid = false;
}

}  // namespace kelvo
