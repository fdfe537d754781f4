/*
 * Applies five colour adjustments to one image in a single GPU compute pass, with every parameter
 * described by one row of kSpecs. set clamps a value into its row's range, marks the node dirty on
 * a change and keeps the slider in step. evaluate passes the input through when there is no image,
 * the node is disabled or all values are neutral; otherwise it hashes the values into the input
 * hash and skips the pass when the output already holds that hash. The same keys name the settings
 * members and the shader uniforms.
 */
#include "nodes/nodeAdjustments.h"

#include <vulkan/vulkan.h>

#include <cmath>
#include <stdexcept>

#include "common/contentHash.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/framePublish.h"
#include "nodes/processingCard.h"
#include "nodes/settingsNumbers.h"
#include "ui/controls/column.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {

namespace {

// A value within this distance of its row's neutral still counts as neutral in neutral().
constexpr float kNeutralTolerance = 1e-6f;

// One parameter: its range, neutral value, settings key, and its slider, which shows
// the value times `scale`.
struct ParameterSpec {
  float min, max, neutral;
  const char* key;
  const char* label;
  float scale;
  const char* suffix;
  int decimals;
  bool gradient;
  vec4 from, to;
};

// Indexed by Parameter and by the loop index p, so the row order is the parameter order;
// saturation alone is neutral at 1, with range 0..10 and slider scale 1.
constexpr ParameterSpec kSpecs[NodeAdjustments::kParameters] = {
    {0, 1, 0, "green", "SCNR", 100, "%", 0, false, {}, {}},
    {-1, 1, 0, "temp", "Temp", 100, "", 1, true, {0.22f, 0.32f, 0.48f, 1}, {0.52f, 0.40f, 0.22f, 1}},
    {-1, 1, 0, "tint", "Tint", 100, "", 1, true, {0.22f, 0.42f, 0.28f, 1}, {0.48f, 0.24f, 0.40f, 1}},
    {-1, 1, 0, "vibrance", "Vibrance", 100, "", 1, false, {}, {}},
    {0, 10, 1, "saturation", "Saturation", 1, "", 1, false, {}, {}},
};

constexpr float kSliderSensitivity = 0.25f;

}  // namespace

NodeAdjustments::NodeAdjustments(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "adjustments")) {
  addInput(PortKind::image, "image", ImageDomain::either, 0);
  addOutput(PortKind::image, "image", ImageDomain::either, 0);
}

NodeAdjustments::~NodeAdjustments() = default;

// A NaN leaves the stored value alone, but the slider is still reset to it; e.g. Temp 1.7 clamps
// to 1 and the slider shows 100.
void NodeAdjustments::set(Parameter parameter, float value) {
  const ParameterSpec& spec = kSpecs[parameter];
  float& stored = values_[parameter];
  if (!std::isnan(value)) {
    const float clamped = value < spec.min ? spec.min : (value > spec.max ? spec.max : value);
    if (clamped != stored) {
      stored = clamped;
      parametersDirty = true;
    }
  }
  if (ui::Slider* s = slider(parameter)) s->value = stored * spec.scale;
}

bool NodeAdjustments::neutral() const {
  for (int p = 0; p < kParameters; ++p)
    if (std::fabs(values_[p] - kSpecs[p].neutral) > kNeutralTolerance) return false;
  return true;
}

json::value NodeAdjustments::writeSettings() const {
  json::value settings(json::type::object);
  for (int p = 0; p < kParameters; ++p) settings(kSpecs[p].key) = static_cast<double>(values_[p]);
  return settings;
}

void NodeAdjustments::readSettings(const json::value& settings) {
  if (settings.get_type() == json::type::null) return;
  if (settings.get_type() != json::type::object) throw std::runtime_error("adjustments settings must be an object");
  // Each member goes through set, so out-of-range values are clamped and NaN is ignored.
  for (int p = 0; p < kParameters; ++p) set(static_cast<Parameter>(p), settingsFloat(settings(kSpecs[p].key)));
}

uint64_t NodeAdjustments::resultHash(uint64_t inputHash) const {
  // Folds the values in table order into the input hash, so the same input under other values gets
  // another hash.
  uint64_t h = inputHash;
  for (float v : values_) h = hashMixFloat(h, v);
  return h;
}

void NodeAdjustments::evaluate() {
  const Frame& in = input(0).frame;
  if (!in.image || !enabled || neutral()) {
    // The input's own frame is shown; the work image is released only when showFrame returns true.
    if (showFrame(output(0), in, in.domain)) work_.reset();
    return;
  }
  const uint64_t hash = resultHash(in.hash);
  // The output already holds this result, so the GPU pass is skipped.
  if (sameHash(0, hash)) return;

  Image& source = *in.image;
  // The work image follows the source's size, in 32-bit float RGBA.
  Image& result = ensureImage(context_.images(), work_, "adjustments.out", source.width(), source.height(),
                              VK_FORMAT_R32G32B32A32_SFLOAT);
  ComputeDispatch pass(context_, *shader_);
  pass.read("u_image", source).write("u_result", result);
  // Each value reaches the shader as the uniform named by its settings key.
  for (int p = 0; p < kParameters; ++p) pass.uniform(kSpecs[p].key, values_[p]);
  pass.over(result).submit();
  publishFrame(output(0), in, work_, hash, in.domain);
}

void NodeAdjustments::buildView(ui::View& box) {
  releaseView();
  ui::NodeCard& card = addProcessingCard(*this, box);
  for (int p = 0; p < kParameters; ++p) {
    const ParameterSpec& spec = kSpecs[p];
    ui::Slider& slider = card.body->add<ui::Slider>();
    slider.label = spec.label;
    slider.suffix = spec.suffix;
    slider.min = spec.min * spec.scale;
    slider.max = spec.max * spec.scale;
    slider.decimals = spec.decimals;
    slider.sensitivity = kSliderSensitivity;
    slider.gradient = spec.gradient;
    slider.gradientFrom = spec.from;
    slider.gradientTo = spec.to;
    slider.value = values_[p] * spec.scale;
    holdWhileDragged(*this, slider);
    // Slider units are divided back by the scale; e.g. an SCNR slider at 40 sets green to 0.4.
    slider.onChange = [this, p](float v) { set(static_cast<Parameter>(p), v / kSpecs[p].scale); };
    // Kept so set can update the slider; releaseView clears every reference before the card goes
    // away.
    sliders_[p] = ui::ViewRef(&slider);
  }
}

void NodeAdjustments::releaseView() {
  for (ui::ViewRef& slider : sliders_) slider.reset();
}

ui::Slider* NodeAdjustments::slider(Parameter parameter) const {
  return static_cast<ui::Slider*>(sliders_[parameter].get());
}

}  // namespace kelvo
