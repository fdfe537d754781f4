/*
 * Implements the Adjustments node around one Parameters table built from kSpecs. Setting values,
 * hashing, settings input and output, and the shader's uniforms all go through that table by
 * parameter index. evaluate gives processFrame the input, the neutral test, the result hash and a
 * dispatch that renders into a float RGBA work image the size of the source. The card's sliders
 * read and write the same table and are held as view references.
 */
#include "nodes/tone/nodeAdjustments.h"

#include <vulkan/vulkan.h>

#include <stdexcept>

#include "common/contentHash.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/framePublish.h"
#include "nodes/processingCard.h"
#include "ui/controls/column.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"
#include "ui/theme.h"

namespace kelvo {

namespace {

constexpr float kNeutralTolerance = 1e-6f;

// Rows are indexed by Parameter, so their order must follow the enum. Each key serves as both the
// settings member and the shader uniform name. A scale of 100 shows the 0 to 1 range as 0 to 100.
constexpr ParameterSpec kSpecs[NodeAdjustments::kParameters] = {
    {"green", 0, 1, 0, "SCNR", 100, "%", 0},
    {"temp", -1, 1, 0, "Temp", 100, "", 1},
    {"tint", -1, 1, 0, "Tint", 100, "", 1},
    {"vibrance", -1, 1, 0, "Vibrance", 100, "", 1},
    {"saturation", 0, 10, 1, "Saturation", 1, "", 1},
};

// The two sliders drawn over a color gradient, from and to.
struct SliderGradient {
  bool on;
  vec4 from, to;
};

// Indexed by Parameter like kSpecs; only Temp and Tint draw a gradient.
constexpr SliderGradient kGradients[NodeAdjustments::kParameters] = {
    {false, {}, {}},
    {true, ui::kTemperatureCool, ui::kTemperatureWarm},
    {true, ui::kTintGreen, ui::kTintMagenta},
    {false, {}, {}},
    {false, {}, {}},
};

constexpr float kSliderSensitivity = 0.25f;

}  // namespace

NodeAdjustments::NodeAdjustments(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "adjustments")), values_(*this, kSpecs) {
  // Both ports take either domain; evaluate publishes the result in the input's domain.
  addInput(PortKind::image, "image", ImageDomain::either, 0);
  addOutput(PortKind::image, "image", ImageDomain::either, 0);
}

NodeAdjustments::~NodeAdjustments() = default;

void NodeAdjustments::set(Parameter parameter, float value) {
  values_.set(parameter, value);
}

bool NodeAdjustments::neutral() const { return values_.neutral(kNeutralTolerance); }

json::value NodeAdjustments::writeSettings() const {
  json::value settings(json::type::object);
  values_.write(settings);
  return settings;
}

void NodeAdjustments::readSettings(const json::value& settings) {
  // For an object, each parameter is read with readParameter and applied through set, so missing
  // or out-of-range members go through set's checks.
  if (settings.get_type() == json::type::null) return;
  if (settings.get_type() != json::type::object) throw std::runtime_error("adjustments settings must be an object");
  for (int p = 0; p < kParameters; ++p) set(static_cast<Parameter>(p), readParameter(settings(kSpecs[p].key), kSpecs[p]));
}

uint64_t NodeAdjustments::resultHash(uint64_t inputHash) const { return values_.hash(inputHash); }

void NodeAdjustments::evaluate() {
  const Frame& in = input(0).frame;
  // The first lambda gives the result hash and the second renders into the work image from the
  // source.
  processFrame(
      *this, work_, {.in = in, .source = in.image.image(), .neutral = neutral(), .domain = in.domain, .passDomain = in.domain},
      [&] { return resultHash(in.hash); },
      [&](Image& source) {
        // The result is 32-bit float RGBA at the source's size, whatever the source's format.
        Image& result = ensureImage(context_.images(), work_, "adjustments.out", source.width(), source.height(),
                                    VK_FORMAT_R32G32B32A32_SFLOAT);
        ComputeDispatch pass(context_, *shader_);
        pass.read("u_image", source).write("u_result", result);
        // Each value is bound to the uniform named by its key, so renaming a key means renaming it
        // in the shader too.
        for (int p = 0; p < kParameters; ++p) pass.uniform(kSpecs[p].key, values_[p]);
        pass.over(result).submit();
      });
}

void NodeAdjustments::buildView(ui::View& box) {
  // Drops the references to an earlier card's sliders before building the new ones.
  releaseView();
  ui::NodeCard& card = addProcessingCard(*this, box);
  for (int p = 0; p < kParameters; ++p) {
    ui::Slider& slider = addParameterSlider(
        *this, *card.body, kSpecs[p], [this, p] { return values_[p]; },
        [this, p](float v) { set(static_cast<Parameter>(p), v); });
    slider.sensitivity = kSliderSensitivity;
    slider.gradient = kGradients[p].on;
    slider.gradientFrom = kGradients[p].from;
    slider.gradientTo = kGradients[p].to;
    sliders_[p] = ui::ViewRef(&slider);
  }
}

void NodeAdjustments::releaseView() {
  for (ui::ViewRef& slider : sliders_) slider.reset();
}

ui::Slider* NodeAdjustments::slider(Parameter parameter) const {
  // Null when no card has been built or after releaseView.
  return static_cast<ui::Slider*>(sliders_[parameter].get());
}

}  // namespace kelvo
