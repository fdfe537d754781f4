/*
 * Drives GraXpert deconvolution from a node whose target (object or stars), strength and FWHM are
 * saved as JSON and edited through a combo, two sliders and an Auto FWHM button. The button posts
 * a star measurement to the background queue that detects on the GPU and reports back through
 * measured, which either sets the FWHM or leaves a status text. makeRun copies the settings, reads
 * the input back, builds the params tensor and tiles the image through gxDeconvolve.
 */
#include "graxpert/nodeGxDeconvolution.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "astrometry/starDetector.h"
#include "common/log.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "graxpert/gxCacheRecord.h"
#include "graxpert/gxDeconvolutionTiles.h"
#include "graxpert/gxFwhm.h"
#include "graxpert/gxRuntime.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"

namespace kelvo {

NodeGxDeconvolution::NodeGxDeconvolution(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                                         GpuService& gpu)
    : NodeGraxpert(context, mainQueue, backgroundQueue, gpu), measure_(*this, mainQueue, backgroundQueue) {}

NodeGxDeconvolution::~NodeGxDeconvolution() {
  // The measurement uses the detector: it ends before the detector goes.
  measure_.shutdown();
}

json::value NodeGxDeconvolution::writeSettings() const {
  json::value settings(json::type::object);
  settings("target") = target_ == stars ? "stars" : "object";
  settings("strength") = static_cast<double>(strength_);
  settings("fwhm") = static_cast<double>(fwhm_);
  return settings;
}

void NodeGxDeconvolution::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object)
    throw std::runtime_error("graxpert deconvolution settings must be an object");
  const json::value& target = settings(std::string_view("target"));
  const std::string word = target.get_type() == json::type::string ? target.as_string() : std::string();
  if (word != "object" && word != "stars") throw std::runtime_error("unknown graxpert deconvolution target");
  // Only these two words pass; the chosen constant then goes through setTarget, which touches the
  // node only on a change.
  setTarget(word == "stars" ? stars : object);
  setStrength(gxSettingNumber(settings, "strength"));
  setFwhm(gxSettingNumber(settings, "fwhm"));
}

gxModelId NodeGxDeconvolution::modelId() const {
  return target_ == stars ? gxModelId::deconvolutionStars : gxModelId::deconvolutionObject;
}

void NodeGxDeconvolution::setTarget(int target) {
  const int value = target > 0 ? stars : object;
  if (value == target_) return;
  target_ = value;
  touch();
}

void NodeGxDeconvolution::setStrength(float strength) { setNumber(strength_, strength, 1); }

void NodeGxDeconvolution::setFwhm(float fwhm) {
  // Any FWHM change, including one from a measurement, drops the last measurement message so the
  // viewport shows the node's own status again.
  fwhmStatus_.clear();
  setNumber(fwhm_, fwhm, 10);
}

void NodeGxDeconvolution::buildControls(ui::View& body) {
  ui::Combo& combo = body.add<ui::Combo>();
  combo.label = "Target";
  combo.setItems({"Object", "Stars"});
  combo.indexOf = [this] { return target_; };
  combo.onChange = [this](int index) { setTarget(index); };

  addSlider(body, "Strength", "", 1, strength_, [this](float value) { setStrength(value); });
  addSlider(body, "FWHM", "px", 10, fwhm_, [this](float value) { setFwhm(value); });

  ui::Button& button = body.add<ui::Button>();
  button.text = "Auto FWHM";
  button.onClick = [this] { measureFwhm(); };
  button.enabledOf = [this] { return !measuring_; };
}

std::string NodeGxDeconvolution::viewportStatus() const {
  std::string status = NodeGraxpert::viewportStatus();
  // The FWHM message wins over the base status except while that reads "Running", so a job's
  // progress stays visible.
  if (!fwhmStatus_.empty() && status != "Running") return fwhmStatus_;
  return status;
}

void NodeGxDeconvolution::measureFwhm() {
  // measuring_ both blocks a second measurement and disables the button; each early exit resets it
  // through fail, and the posted task through measured.
  if (measuring_) return;
  measuring_ = true;
  fwhmStatus_.clear();
  const auto fail = [this](std::string text) {
    fwhmStatus_ = std::move(text);
    parametersDirty = true;
    measuring_ = false;
  };
  try {
    if (request) request();
    Image* image = inputImage(0);
    if (!image) return fail("No image");
    if (!backgroundQueue().running()) return fail("Queue is stopped");
    fwhmStatus_ = "Measuring FWHM";
    parametersDirty = true;
    measure_.begin();
    // Captures a copy of input(0).frame.image rather than the pointer checked above.
    const bool posted = measure_.post([this, image = input(0).frame.image](const std::atomic<bool>&) {
      float fwhm = 0;
      std::string error;
      try {
        // Detection and the detector's first creation both happen inside gpu().runSync; the
        // detector is kept for later measurements.
        gpu().runSync([&] {
          if (!detector_) detector_ = std::make_unique<StarDetector>(context());
          fwhm = measureStarFwhm(*detector_, *image);
        });
      } catch (const std::exception& e) {
        // Failures travel back as text instead of being thrown, so measured still runs and clears
        // measuring_.
        error = e.what();
      }
      return std::function<void()>([this, fwhm, error] { measured(fwhm, error); });
    });
    if (!posted) fail("Queue is stopped");
  } catch (const std::exception& e) {
    log_file::global().message("[graxpert] deconvolution fwhm failed: %s", e.what());
    fail(e.what());
  }
}

void NodeGxDeconvolution::measured(float fwhm, const std::string& error) {
  measuring_ = false;
  measure_.ended();
  if (!error.empty()) {
    fwhmStatus_ = error;
    parametersDirty = true;
    log_file::global().message("[graxpert] deconvolution fwhm failed: %s", error.c_str());
  } else if (fwhm > 0) {
    log_file::global().message("[graxpert] deconvolution fwhm %.2f", fwhm);
    setFwhm(fwhm);
  } else {
    fwhmStatus_ = "No stars";
    parametersDirty = true;
    log_file::global().message("[graxpert] deconvolution fwhm: no stars");
  }
}

NodeGraxpert::RunFn NodeGxDeconvolution::makeRun() const {
  // this is captured for readbackImage, while the model, strength and FWHM are copied so that
  // later edits leave a started job unchanged.
  return [this, model = modelId(), strength = strength_, fwhm = fwhm_](
             const ImageRef& input, std::vector<float>& output, const std::atomic<bool>& cancel,
             const std::function<void(float)>& progress) {
    const auto start = std::chrono::steady_clock::now();
    const int width = input->width(), height = input->height();
    readbackImage(*input, output);
    const bool forStars = model == gxModelId::deconvolutionStars;
    const GxDeconvolutionParams params = gxDeconvolutionParams(forStars, strength, fwhm);
    const std::vector<float> tensor = gxParamsTensor(params);
    const std::string path = gxModelPath(model).string();
    const GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
      // Each model call gets a batch of shape {3, 1, tile, tile}, plus the {3, 2} params tensor
      // built once above.
      gxRun(path, in, {3, 1, kGxDeconvolutionTile, kGxDeconvolutionTile}, tensor, {3, 2}, out, &cancel);
    };
    const int tiles = gxDeconvolve(output, width, height, call, cancel, progress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log_file::global().message("[graxpert] deconvolution %dx%d %s tiles %d, %.1fs  fwhm %.2f sigma %.3f strength %.2f",
                               width, height, forStars ? "stars" : "object", tiles, seconds, fwhm, params.sigma,
                               params.strength);
  };
}

}  // namespace kelvo
