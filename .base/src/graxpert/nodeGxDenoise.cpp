/*
 * Runs the GraXpert denoise model over the node's input. The only setting is a strength, which is
 * saved and read as JSON and bound to a slider, and makeRun copies it into the run function. That
 * function reads the input image back into the output buffer. It then hands gxDenoise a model call
 * that runs the denoise model on one square tile of kGxDenoiseTile pixels with three channels,
 * honouring the cancel flag. When at least one tile ran, it logs the size, tile count, time and
 * the report's per-channel median and MAD.
 */
#include "graxpert/nodeGxDenoise.h"

#include <chrono>
#include <stdexcept>

#include "common/log.h"
#include "gpu/image.h"
#include "graxpert/gxCacheRecord.h"
#include "graxpert/gxDenoiseTiles.h"
#include "graxpert/gxRuntime.h"

namespace kelvo {

NodeGxDenoise::NodeGxDenoise(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                             GpuService& gpu)
    : NodeGraxpert(context, mainQueue, backgroundQueue, gpu) {}

json::value NodeGxDenoise::writeSettings() const {
  json::value settings(json::type::object);
  settings("strength") = static_cast<double>(strength_);
  return settings;
}

void NodeGxDenoise::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object)
    throw std::runtime_error("graxpert denoise settings must be an object");
  setStrength(gxSettingNumber(settings, "strength"));
}

void NodeGxDenoise::setStrength(float strength) { setNumber(strength_, strength, 1); }

void NodeGxDenoise::buildControls(ui::View& body) {
  addSlider(body, "Strength", "", 1, strength_, [this](float value) { setStrength(value); });
}

NodeGraxpert::RunFn NodeGxDenoise::makeRun() const {
  // The strength is copied when makeRun is called, so moving the slider later does not change a
  // run already made.
  return [this, strength = strength_](const ImageRef& input, std::vector<float>& output,
                                      const std::atomic<bool>& cancel, const std::function<void(float)>& progress) {
    const int width = input->width(), height = input->height();
    // The output starts as the input's pixels, and gxDenoise then works on that buffer in place.
    readbackImage(*input, output);
    const std::string model = gxModelPath(gxModelId::denoise).string();
    // The call holds model and cancel by reference, so it is only usable while this run function
    // is executing. Its input shape is batch 1, tile height, tile width, three channels.
    const GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
      gxRun(model, in, {1, kGxDenoiseTile, kGxDenoiseTile, 3}, out, &cancel);
    };
    const auto start = std::chrono::steady_clock::now();
    const GxDenoiseReport report = gxDenoise(output, width, height, strength, call, cancel, progress);
    // With no tiles processed, nothing is logged, and the output keeps whatever gxDenoise left in
    // it.
    if (report.tiles == 0) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log_file::global().message(
        "[graxpert] denoise %dx%d tiles %d, %.1fs  med %.5f %.5f %.5f  mad %.5f %.5f %.5f", width, height,
        report.tiles, seconds, report.median[0], report.median[1], report.median[2], report.mad[0], report.mad[1],
        report.mad[2]);
  };
}

}  // namespace kelvo
