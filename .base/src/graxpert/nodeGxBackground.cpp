/*
 * Wires the GraXpert background model into a node whose two settings, correction and smoothing,
 * are saved as JSON and edited through a combo and a slider. makeRun copies the shared pass and
 * both settings into the run function, so a started job keeps the values it began with even if the
 * card changes afterwards. The function builds a model call for the background model's padded
 * square input and hands it to the pass, which does the whole run.
 */
#include "graxpert/nodeGxBackground.h"

#include <stdexcept>

#include "graxpert/gxBackgroundMap.h"
#include "graxpert/gxBackgroundPass.h"
#include "graxpert/gxCacheRecord.h"
#include "graxpert/gxRuntime.h"
#include "gpu/image.h"
#include "ui/controls/combo.h"

namespace kelvo {

NodeGxBackground::NodeGxBackground(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                                   GpuService& gpu)
    : NodeGraxpert(context, mainQueue, backgroundQueue, gpu),
      pass_(std::make_shared<GxBackgroundPass>(context, gpu)) {}

NodeGxBackground::~NodeGxBackground() = default;

json::value NodeGxBackground::writeSettings() const {
  json::value settings(json::type::object);
  // Saved as a word rather than an index, so reading back can check it against the two known
  // words.
  settings("correction") = correction_ ? "division" : "subtraction";
  settings("smoothing") = static_cast<double>(smoothing_);
  return settings;
}

void NodeGxBackground::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object)
    throw std::runtime_error("graxpert background settings must be an object");
  const json::value& correction = settings(std::string_view("correction"));
  const std::string word = correction.get_type() == json::type::string ? correction.as_string() : std::string();
  // A missing or non-string correction reads as an empty word and is refused here, while a bad
  // smoothing only falls back.
  if (word != "subtraction" && word != "division") throw std::runtime_error("unknown graxpert background correction");
  setCorrection(word == "division" ? 1 : 0);
  setSmoothing(gxSettingNumber(settings, "smoothing"));
}

void NodeGxBackground::setCorrection(int correction) {
  // Any positive index maps to 1 (Divide in the combo), zero or negative to 0 (Subtract); the node
  // is touched only on a real change.
  const int value = correction > 0 ? 1 : 0;
  if (value == correction_) return;
  correction_ = value;
  touch();
}

void NodeGxBackground::setSmoothing(float smoothing) { setNumber(smoothing_, smoothing, 1); }

void NodeGxBackground::buildControls(ui::View& body) {
  ui::Combo& combo = body.add<ui::Combo>();
  combo.label = "Correction";
  combo.setItems({"Subtract", "Divide"});
  combo.indexOf = [this] { return correction_; };
  combo.onChange = [this](int index) { setCorrection(index); };

  addSlider(body, "Smoothing", "", 1, smoothing_, [this](float value) { setSmoothing(value); });
}

NodeGraxpert::RunFn NodeGxBackground::makeRun() const {
  return [pass = pass_, correction = correction_, smoothing = smoothing_](
             const ImageRef& input, std::vector<float>& output, const std::atomic<bool>& cancel,
             const std::function<void(float)>& progress) {
    const std::string model = gxModelPath(gxModelId::background).string();
    const GxModelCall call = [&](std::vector<float>& in, std::vector<float>& out) {
      // The cancel flag also goes to gxRun, which checks it again once it holds the runtime's
      // mutex.
      gxRun(model, in, {1, kGxPaddedSide, kGxPaddedSide, 3}, out, &cancel);
    };
    // Only 0 and 1 are reported: pass->run takes no progress callback.
    progress(0);
    pass->run(*input, output, correction, smoothing, call, cancel);
    progress(1);
  };
}

}  // namespace kelvo
