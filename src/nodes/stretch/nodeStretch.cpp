/*
 * Implements the Stretch node, which maps a linear image to a nonlinear one with the mtf, asinh or
 * ghs curve that settings_.mode selects. One table pairs every curve number with its JSON key and
 * Settings member, and it drives saving, loading and hashing in the same order. The setters store
 * only finite values and raise parametersDirty only when something changed. evaluate first runs a
 * pending automatic fit, then lets processFrame run the stretch shader into the work image, pass
 * the input through or keep the previous result. It then drops or refreshes the plot to match.
 */
#include "nodes/stretch/nodeStretch.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/gpuHistogram.h"
#include "common/contentHash.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/parameters.h"
#include "nodes/framePublish.h"
#include "nodes/nodeTypeIds.h"
#include "stretch/stretchAsinh.h"
#include "stretch/stretchClamp.h"
#include "stretch/stretchTone.h"
#include "stretch/stretchUniforms.h"

namespace kelvo {

namespace {

// Work image format: four 32-bit floats per pixel.
constexpr VkFormat kWorkFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

const char* modeName(int32_t mode) {
  switch (mode) {
    // Any mode other than ghs or asinh is written as "mtf".
    case stretch::kModeGhs: return "ghs";
    case stretch::kModeAsinh: return "asinh";
    default: return "mtf";
  }
}

// The numbers of the three curves, each row under its curve's member of the settings,
// in settings and hash order. Stored numbers are held only to the float range: the pass
// sanitizes what it uses.
struct StretchNumber {
  // The JSON object ("mtf", "asinh" or "ghs") the number is written under and read from.
  const char* curve;
  // Key, full float range and the default from a default Settings.
  ParameterSpec spec;
  float stretch::Settings::*member;
};

// Bounds for every number's spec: the whole finite float range.
constexpr float kLimit = std::numeric_limits<float>::max();
constexpr stretch::Settings kDefaults{};

constexpr StretchNumber number(const char* curve, const char* key, float stretch::Settings::*member) {
  // The default is read through the member pointer, so it always matches Settings' initializer.
  return {curve, {key, -kLimit, kLimit, kDefaults.*member}, member};
}

// The order matters: contentHash mixes numbers in this order, so reordering rows changes every
// stored hash.
constexpr StretchNumber kNumbers[] = {
    number("mtf", "black", &stretch::Settings::black),
    number("mtf", "midtone", &stretch::Settings::midtone),
    number("mtf", "white", &stretch::Settings::white),
    number("asinh", "stretch", &stretch::Settings::asinhStretch),
    number("asinh", "black", &stretch::Settings::asinhBlack),
    number("asinh", "midtone", &stretch::Settings::asinhMidtone),
    number("asinh", "white", &stretch::Settings::asinhWhite),
    number("ghs", "black", &stretch::Settings::ghsBlack),
    number("ghs", "white", &stretch::Settings::ghsWhite),
    number("ghs", "stretch", &stretch::Settings::ghsStretch),
    number("ghs", "local", &stretch::Settings::ghsLocal),
    number("ghs", "symmetry", &stretch::Settings::ghsSymmetry),
    number("ghs", "lowProtect", &stretch::Settings::ghsLowProtect),
    number("ghs", "highProtect", &stretch::Settings::ghsHighProtect),
};

// Stores `value` in `slot` when it differs; whether it did.
bool store(float& slot, float value) {
  // Equal values leave the slot and the dirty flag alone.
  if (slot == value) return false;
  slot = value;
  return true;
}

}  // namespace

NodeStretch::NodeStretch(GpuContext& context)
    : context_(context),
      stretchShader_(Shader::create(context, "stretch")),
      lumaShader_(Shader::create(context, "luma")),
      rgbMaxShader_(Shader::create(context, "rgbMax")) {
  addInput(PortKind::image, "image", ImageDomain::linear, -1);
  // The input is declared linear and the output nonlinear.
  addOutput(PortKind::image, "image", ImageDomain::nonlinear, -1);
}

NodeStretch::~NodeStretch() = default;

const char* NodeStretch::typeId() const { return nodeTypes::stretch; }

json::value NodeStretch::writeSettings() const {
  json::value out(json::type::object);
  out("mode") = modeName(settings_.mode);
  for (const StretchNumber& n : kNumbers) out(n.curve)(n.spec.key) = double{settings_.*n.member};
  // "frame" or "unit", which readSettings reads back.
  out("points") = settings_.pointsOnFrameValues ? "frame" : "unit";
  return out;
}

void NodeStretch::readSettings(const json::value& settings) {
  const auto isObject = [](const json::value& v) { return v.get_type() == json::type::object; };
  // The root and each curve's entry must be objects, or loading stops before anything changes.
  if (!isObject(settings) || !isObject(settings("mtf")) || !isObject(settings("asinh")) ||
      !isObject(settings("ghs")))
    throw std::runtime_error("stretch settings are invalid");
  const json::value& modeValue = settings("mode");
  // A mode that is not a string reads as empty and so hits the unknown-mode error.
  const std::string mode = modeValue.get_type() == json::type::string ? modeValue.as_string() : std::string();
  stretch::Settings s;
  if (mode == "mtf") {
    s.mode = stretch::kModeMtf;
  } else if (mode == "asinh") {
    s.mode = stretch::kModeAsinh;
  } else if (mode == "ghs") {
    s.mode = stretch::kModeGhs;
  } else {
    throw std::runtime_error("unknown stretch mode");
  }
  for (const StretchNumber& n : kNumbers) s.*n.member = readParameter(settings(n.curve)(n.spec.key), n.spec);
  // Settings stored before the points were put on the unit scale have no "points".
  const json::value& points = settings("points");
  // Only the string "unit" selects the unit scale; a missing "points" or any other value means
  // frame values.
  s.pointsOnFrameValues = points.get_type() != json::type::string || points.as_string() != "unit";
  // Assigned only after every check, so a throw above leaves the current settings in place.
  settings_ = s;
}

void NodeStretch::plotLevels(float& black, float& white) const {
  black = stretch::blackOf(settings_);
  white = stretch::whiteOf(settings_);
}

void NodeStretch::setMode(int mode) {
  // Unknown values fall back to mtf, and the same mode does not mark the parameters dirty.
  const int32_t m = mode == stretch::kModeAsinh || mode == stretch::kModeGhs ? mode : stretch::kModeMtf;
  if (m == settings_.mode) return;
  settings_.mode = m;
  parametersDirty = true;
}

// Setters ignore values that are not finite numbers: a stored NaN would reach the
// settings file, which cannot hold it.
void NodeStretch::storeNumbers(std::initializer_list<std::pair<float stretch::Settings::*, float>> numbers) {
  // Every value is checked before any is stored, so one non-finite value rejects the whole group:
  // setLevels(0, NaN, 1) changes none of the three.
  for (const auto& [member, value] : numbers)
    if (!std::isfinite(value)) return;
  bool changed = false;
  // store is called before the ||, so later members are still updated after an earlier one
  // changed.
  for (const auto& [member, value] : numbers) changed = store(settings_.*member, value) || changed;
  if (changed) parametersDirty = true;
}

void NodeStretch::setLevels(float black, float midtone, float white) {
  storeNumbers({{&stretch::Settings::black, black}, {&stretch::Settings::midtone, midtone},
                {&stretch::Settings::white, white}});
}

void NodeStretch::setAsinhLevels(float black, float midtone, float white) {
  storeNumbers({{&stretch::Settings::asinhBlack, black}, {&stretch::Settings::asinhMidtone, midtone},
                {&stretch::Settings::asinhWhite, white}});
}

void NodeStretch::setGhsLevels(float black, float white) {
  storeNumbers({{&stretch::Settings::ghsBlack, black}, {&stretch::Settings::ghsWhite, white}});
}

void NodeStretch::setStrengthPercent(float percent) {
  // The UI percent is converted into the asinh stretch value before it is stored.
  if (std::isfinite(percent))
    storeNumbers({{&stretch::Settings::asinhStretch, stretch::asinh::stretchFromUiPercent(percent)}});
}

void NodeStretch::setGhsStretch(float D) {
  // D is clamped to [0, 20], and b in setGhsLocal to [-5, 15].
  if (std::isfinite(D)) storeNumbers({{&stretch::Settings::ghsStretch, stretch::clampTo(D, 0, 20)}});
}

void NodeStretch::setGhsLocal(float b) {
  if (std::isfinite(b)) storeNumbers({{&stretch::Settings::ghsLocal, stretch::clampTo(b, -5, 15)}});
}

void NodeStretch::setGhsSymmetry(float SP) {
  const stretch::Settings& s = settings_;
  // The symmetry point is held between the two protect points: with LP 0.2 and HP 0.8, SP 0.9
  // stores 0.8.
  if (std::isfinite(SP))
    storeNumbers({{&stretch::Settings::ghsSymmetry, std::min(std::max(SP, s.ghsLowProtect), s.ghsHighProtect)}});
}

void NodeStretch::setGhsLowProtect(float LP) {
  if (std::isfinite(LP))
    storeNumbers({{&stretch::Settings::ghsLowProtect, std::min(std::max(LP, 0.0f), settings_.ghsSymmetry)}});
}

void NodeStretch::setGhsHighProtect(float HP) {
  if (std::isfinite(HP))
    storeNumbers({{&stretch::Settings::ghsHighProtect, std::min(std::max(HP, settings_.ghsSymmetry), 1.0f)}});
}

uint64_t NodeStretch::contentHash(uint64_t inputHash) const {
  // The mode is mixed first, then every number in table order.
  uint64_t h = hashMixWord(inputHash, static_cast<uint32_t>(settings_.mode));
  for (const StretchNumber& n : kNumbers) h = hashMixFloat(h, settings_.*n.member);
  // Mixed only when set, so stretches on the unit scale keep their hashes.
  if (settings_.pointsOnFrameValues) h = hashMixWord(h, 1);
  return h;
}

void NodeStretch::evaluate() {
  // The request is cleared even when no fit runs (no input, or the node is disabled), so a pending
  // fit is dropped, not kept for later.
  const bool fitFirst = std::exchange(autoPending_, false);
  Image* input = inputImage(0);
  const Frame& in = this->input(0).frame;
  if (input && enabled && fitFirst) fitAuto();
  const ProcessingStep step{
      .in = in, .source = input, .domain = ImageDomain::nonlinear, .passDomain = in.domain, .unitResult = true};
  const Processed done = processFrame(*this, work_, step, [&] { return contentHash(in.hash); }, [&](Image& source) {
    // The work image is sized to the current source, whatever size it had before.
    Image& result = ensureImage(context_.images(), work_, "stretch.image", source.width(), source.height(), kWorkFormat);
    ComputeDispatch pass(context_, *stretchShader_);
    pass.read("u_image", source).write("u_result", result);
    // The tone comes from the settings and the source's value range.
    stretch::setUniforms(pass, stretch::toneOf(settings_, inputRange(source)));
    pass.over(result).submitChunks(stretchChunks_, nullptr, nullptr, nullptr, "stretch");
  });
  // A pass-through leaves nothing of this node's, so the work images and the plot go.
  if (done == Processed::passedThrough) dropWork();
  // An unchanged result keeps its plot as it is.
  if (done != Processed::unchanged) refreshPlot();
}

void NodeStretch::dispatch(Shader& shader, const char* inputName, Image& input, const char* outputName,
                           Image& output, GpuChunkState& chunks) {
  // Runs shader over the whole output in chunks, labelled with the shader's name.
  ComputeDispatch(context_, shader)
      .read(inputName, input)
      .write(outputName, output)
      .over(output)
      .submitChunks(chunks, nullptr, nullptr, nullptr, shader.name().c_str());
}

void NodeStretch::dropWork() {
  // Releases the work image, the range pointer, the fit image and the plot together.
  work_.reset();
  rangeImage_ = nullptr;
  fitImage_.reset();
  forgetPlot();
}

}  // namespace kelvo
