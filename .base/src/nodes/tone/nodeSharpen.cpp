/*
 * Builds and runs the three-scale sharpen. sharpenPassPlan turns the weights and the on/off mask
 * into an ordered list of shader passes. evaluate hands that list to processFrame, which either
 * passes the input through when the plan is empty or runs the passes over a copy of the input. The
 * weights live in a Parameters set built from kSpecs and the switches in onMask_; both feed
 * resultHash and the settings. The card's sliders read and write through the same setters, and
 * their references are reset before each rebuild.
 */
#include "nodes/tone/nodeSharpen.h"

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
#include "nodes/parameters.h"
#include "ui/controls/column.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {

namespace {

// A scale counts as active only when its weight's magnitude exceeds this, so weights at or below
// it never make the plan non-empty on their own.
constexpr float kActiveWeight = 1e-6f;
// The scale switches as a number: bits past the third are ignored, and a float
// holds every integer up to this exactly.
constexpr float kMaskLimit = 16777216.0f;

// Bit `scale` of the mask, counting from 0: mask 5 (binary 101) has scales 0 and 2 on.
bool scaleOn(uint32_t onMask, int scale) { return (onMask >> scale) & 1u; }

// The scale weights; written as the "weights" array, so the keys only name them.
constexpr ParameterSpec kSpecs[NodeSharpen::kScales] = {
    {"weight1", 0, NodeSharpen::kMaxWeight, 0, "Scale 1", 1, "", 2},
    {"weight2", 0, NodeSharpen::kMaxWeight, 0, "Scale 2", 1, "", 2},
    {"weight3", 0, NodeSharpen::kMaxWeight, 0, "Scale 3", 1, "", 2},
};

}  // namespace

// First finds the highest active scale, then emits one pass per scale up to it, so inactive scales
// above it cost nothing. Example: weights {0.5, 0, 1.2} with mask 5 give passes {0,3,0.5},
// {1,5,0}, {2,5,1.2}; mask 3 with weights {0, 0, 2} has no active scale, so the plan is empty.
std::vector<SharpenPass> sharpenPassPlan(const std::array<float, 3>& weights, uint32_t onMask) {
  int last = -1;
  for (int scale = 0; scale < 3; ++scale)
    if (scaleOn(onMask, scale) && std::fabs(weights[static_cast<size_t>(scale)]) > kActiveWeight) last = scale;
  std::vector<SharpenPass> passes;
  for (int scale = 0; scale <= last; ++scale) {
    // A switched-on scale keeps its weight even when that weight is below the threshold; only a
    // switched-off scale gets boost 0.
    const float boost = scaleOn(onMask, scale) ? weights[static_cast<size_t>(scale)] : 0.0f;
    // The first pass uses 3 taps and every later pass uses 5.
    passes.push_back({scale, scale == 0 ? 3 : 5, boost});
  }
  return passes;
}

NodeSharpen::NodeSharpen(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "sharpen")), weights_(*this, kSpecs) {
  addInput(PortKind::image, "image", ImageDomain::either, 0);
  addOutput(PortKind::image, "image", ImageDomain::either, 0);
}

NodeSharpen::~NodeSharpen() = default;

void NodeSharpen::setWeight(int scale, float weight) {
  // Scales outside 0 to 2 are dropped here; the value itself goes through the Parameters set built
  // from kSpecs.
  if (scale >= 0 && scale < kScales) weights_.set(scale, weight);
}

std::array<float, NodeSharpen::kScales> NodeSharpen::weights() const {
  return {weights_[0], weights_[1], weights_[2]};
}

void NodeSharpen::setScaleEnabled(int scale, bool on) {
  if (scale < 0 || scale >= kScales) return;
  const uint32_t bit = 1u << scale;
  const uint32_t mask = on ? (onMask_ | bit) : (onMask_ & ~bit);
  // An unchanged mask returns early, so setting a switch to its current state does not mark the
  // node dirty.
  if (mask == onMask_) return;
  onMask_ = mask;
  parametersDirty = true;
}

// Neutral exactly when the plan has no passes, which is the same test evaluate uses to pass the
// input through.
bool NodeSharpen::neutral() const { return sharpenPassPlan(weights(), onMask_).empty(); }

void NodeSharpen::dropWork() {
  low_[0].reset();
  low_[1].reset();
  result_.reset();
}

json::value NodeSharpen::writeSettings() const {
  json::value settings(json::type::object);
  json::value& weights = settings("weights");
  weights = json::value(json::type::array);
  // Weights are written in scale order, and readSettings accepts exactly three in that order.
  for (float w : this->weights()) weights.append(json::value(static_cast<double>(w)));
  settings("onMask") = static_cast<int32_t>(onMask_);
  return settings;
}

void NodeSharpen::readSettings(const json::value& settings) {
  const json::value& weights = settings("weights");
  if (settings.get_type() != json::type::object || weights.get_type() != json::type::array ||
      weights.array().size() != kScales)
    throw std::runtime_error("sharpen settings must contain three weights");
  for (int scale = 0; scale < kScales; ++scale) 
    setWeight(scale, readParameter(weights[static_cast<size_t>(scale)], kSpecs[scale]));
  // The mask goes through readParameter with limits of ±2^24 and 0 as fallback. After the cast to
  // unsigned, a negative value keeps its two's-complement low bits, so -1 turns all three scales
  // on.
  const auto mask = static_cast<int32_t>(readParameter(settings("onMask"), -kMaskLimit, kMaskLimit, 0));
  // Each bit is applied through setScaleEnabled, so only bits 0 to 2 matter and only real changes
  // mark the node dirty.
  for (int scale = 0; scale < kScales; ++scale) setScaleEnabled(scale, scaleOn(static_cast<uint32_t>(mask), scale));
}

uint64_t NodeSharpen::resultHash(uint64_t inputHash) const {
  // Both the switches and the weights enter the hash, so switching a scale off changes the hash
  // even when its weight stays the same.
  return weights_.hash(hashMixWord(inputHash, onMask_));
}

void NodeSharpen::evaluate() {
  const Frame& in = input(0).frame;
  const std::vector<SharpenPass> passes = sharpenPassPlan(weights(), onMask_);
  // An empty plan makes the step neutral, so processFrame passes the input through instead of
  // running the lambda below.
  const ProcessingStep step{
      .in = in, .source = in.image.image(), .neutral = passes.empty(), .domain = in.domain, .passDomain = in.domain};
  const Processed done = processFrame(*this, result_, step, [&] { return resultHash(in.hash); }, [&](Image& source) {
    const int width = source.width();
    const int height = source.height();
    constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
    ImagePool& pool = context_.images();
    // The scratch and result images are float RGBA at the source size; ensureImage keeps them in
    // the node's ImageRefs across evaluations.
    Image* lows[2] = {&ensureImage(pool, low_[0], "sharpen.low0", width, height, kFormat),
                      &ensureImage(pool, low_[1], "sharpen.low1", width, height, kFormat)};
    Image& result = ensureImage(pool, result_, "sharpen.out", width, height, kFormat);
    // The passes only add detail to the result, so the result starts as a copy of the input.
    result.copyFrom(source);
    for (const SharpenPass& pass : passes) {
      // The low-pass images alternate. Step 0 reads the source and writes low0, step 1 reads low0
      // and writes low1, and step 2 reads low1 and writes low0, so each pass smooths the previous
      // pass's output further.
      Image& from = pass.step == 0 ? source : *lows[(pass.step - 1) % 2];
      // Each pass is submitted in chunks timed against chunks_, which the node keeps between
      // evaluations.
      ComputeDispatch(context_, *shader_)
          .read("u_source", from)
          .readWrite("u_low", *lows[pass.step % 2])
          .readWrite("u_result", result)
          .uniform("step", pass.step)
          .uniform("taps", pass.taps)
          .uniform("boost", pass.boost)
          .over(result)
          .submitChunks(chunks_, nullptr, nullptr, nullptr, "sharpen");
    }
  });
  // A pass-through publishes the input unchanged, so the scratch and result images are released
  // rather than held.
  if (done == Processed::passedThrough) dropWork();
}

void NodeSharpen::buildView(ui::View& box) {
  // Clears the old slider references first, so a rebuild never leaves them pointing at the
  // previous card.
  releaseView();
  ui::NodeCard& card = addProcessingCard(*this, box);
  for (int scale = 0; scale < kScales; ++scale) {
    ui::Slider& slider = addParameterSlider(
        *this, *card.body, kSpecs[scale], [this, scale] { return weight(scale); },
        [this, scale](float v) { setWeight(scale, v); });
    slider.hasSwitch = true;
    slider.getOn = [this, scale] { return scaleOn(onMask_, scale); };
    slider.onToggle = [this, scale](bool on) { setScaleEnabled(scale, on); };
    // Stored as view references, which read as null once the card is destroyed; slider() returns
    // them.
    sliders_[static_cast<size_t>(scale)] = ui::ViewRef(&slider);
  }
}

void NodeSharpen::releaseView() {
  for (ui::ViewRef& slider : sliders_) slider.reset();
}

ui::Slider* NodeSharpen::slider(int scale) const {
  return scale < 0 || scale >= kScales ? nullptr : static_cast<ui::Slider*>(sliders_[static_cast<size_t>(scale)].get());
}

}  // namespace kelvo
