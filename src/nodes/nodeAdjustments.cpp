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
#include "nodes/settingsNumbers.h"

namespace kelvo {

namespace {

constexpr float kNeutralTolerance = 1e-6f;

}  // namespace

NodeAdjustments::NodeAdjustments(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "adjustments")) {
  addInput(PortKind::image, "image", ImageDomain::either, 0);
  addOutput(PortKind::image, "image", ImageDomain::either, 0);
}

NodeAdjustments::~NodeAdjustments() = default;

void NodeAdjustments::store(float& parameter, float value, float lo, float hi) {
  if (std::isnan(value)) return;
  const float clamped = value < lo ? lo : (value > hi ? hi : value);
  if (clamped == parameter) return;
  parameter = clamped;
  parametersDirty = true;
}

void NodeAdjustments::setGreen(float value) { store(green_, value, 0, 1); }
void NodeAdjustments::setTemp(float value) { store(temp_, value, -1, 1); }
void NodeAdjustments::setTint(float value) { store(tint_, value, -1, 1); }
void NodeAdjustments::setVibrance(float value) { store(vibrance_, value, -1, 1); }
void NodeAdjustments::setSaturation(float value) { store(saturation_, value, 0, 10); }

bool NodeAdjustments::neutral() const {
  return green_ <= kNeutralTolerance && std::fabs(temp_) <= kNeutralTolerance &&
         std::fabs(tint_) <= kNeutralTolerance && std::fabs(vibrance_) <= kNeutralTolerance &&
         std::fabs(saturation_ - 1.0f) <= kNeutralTolerance;
}

json::value NodeAdjustments::writeSettings() const {
  json::value settings(json::type::object);
  settings("green") = static_cast<double>(green_);
  settings("temp") = static_cast<double>(temp_);
  settings("tint") = static_cast<double>(tint_);
  settings("vibrance") = static_cast<double>(vibrance_);
  settings("saturation") = static_cast<double>(saturation_);
  return settings;
}

void NodeAdjustments::readSettings(const json::value& settings) {
  if (settings.get_type() == json::type::null) return;
  if (settings.get_type() != json::type::object) throw std::runtime_error("adjustments settings must be an object");
  setGreen(settingsFloat(settings("green")));
  setTemp(settingsFloat(settings("temp")));
  setTint(settingsFloat(settings("tint")));
  setVibrance(settingsFloat(settings("vibrance")));
  setSaturation(settingsFloat(settings("saturation")));
}

uint64_t NodeAdjustments::resultHash(uint64_t inputHash) const {
  uint64_t h = inputHash;
  for (float v : {green_, temp_, tint_, vibrance_, saturation_}) h = hashMixFloat(h, v);
  return h;
}

void NodeAdjustments::evaluate() {
  const Frame& in = input(0).frame;
  if (!in.image || !enabled || neutral()) {
    if (showFrame(output(0), in, in.domain)) work_.reset();
    return;
  }
  const uint64_t hash = resultHash(in.hash);
  if (sameHash(0, hash)) return;

  Image& source = *in.image;
  Image& result = ensureImage(context_.images(), work_, "adjustments.out", source.width(), source.height(),
                              VK_FORMAT_R32G32B32A32_SFLOAT);
  ComputeDispatch(context_, *shader_)
      .read("u_image", source)
      .write("u_result", result)
      .uniform("green", green_)
      .uniform("temp", temp_)
      .uniform("tint", tint_)
      .uniform("vibrance", vibrance_)
      .uniform("saturation", saturation_)
      .over(result)
      .submit();
  publishFrame(output(0), in, work_, hash, in.domain);
}

}  // namespace kelvo
