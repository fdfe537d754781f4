#include "nodes/stretch/nodeStretch.h"

#include <cmath>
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

constexpr VkFormat kWorkFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

const char* modeName(int32_t mode) {
  switch (mode) {
    case stretch::kModeGhs: return "ghs";
    case stretch::kModeAsinh: return "asinh";
    default: return "mtf";
  }
}

// A stored number of the stretch, held to the float range; `fallback` (the default)
// for anything that is not a finite number.
float numberOr(const json::value& object, const char* key, float fallback) {
  constexpr float kLimit = std::numeric_limits<float>::max();
  return readParameter(object(key), -kLimit, kLimit, fallback);
}

// Stores `value` in `slot` when it differs; whether it did.
bool store(float& slot, float value) {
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
  addOutput(PortKind::image, "image", ImageDomain::nonlinear, -1);
}

NodeStretch::~NodeStretch() = default;

const char* NodeStretch::typeId() const { return nodeTypes::stretch; }

json::value NodeStretch::writeSettings() const {
  const stretch::Settings& s = settings_;
  json::value out(json::type::object);
  out("mode") = modeName(s.mode);
  json::value& mtf = out("mtf");
  mtf = json::value(json::type::object);
  mtf("black") = double{s.black};
  mtf("midtone") = double{s.midtone};
  mtf("white") = double{s.white};
  json::value& asinh = out("asinh");
  asinh = json::value(json::type::object);
  asinh("stretch") = double{s.asinhStretch};
  asinh("black") = double{s.asinhBlack};
  asinh("midtone") = double{s.asinhMidtone};
  asinh("white") = double{s.asinhWhite};
  json::value& ghs = out("ghs");
  ghs = json::value(json::type::object);
  ghs("black") = double{s.ghsBlack};
  ghs("white") = double{s.ghsWhite};
  ghs("stretch") = double{s.ghsStretch};
  ghs("local") = double{s.ghsLocal};
  ghs("symmetry") = double{s.ghsSymmetry};
  ghs("lowProtect") = double{s.ghsLowProtect};
  ghs("highProtect") = double{s.ghsHighProtect};
  return out;
}

void NodeStretch::readSettings(const json::value& settings) {
  const auto isObject = [](const json::value& v) { return v.get_type() == json::type::object; };
  if (!isObject(settings) || !isObject(settings("mtf")) || !isObject(settings("asinh")) ||
      !isObject(settings("ghs")))
    throw std::runtime_error("stretch settings are invalid");
  const json::value& modeValue = settings("mode");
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
  const json::value& mtf = settings("mtf");
  s.black = numberOr(mtf, "black", s.black);
  s.midtone = numberOr(mtf, "midtone", s.midtone);
  s.white = numberOr(mtf, "white", s.white);
  const json::value& asinh = settings("asinh");
  s.asinhStretch = numberOr(asinh, "stretch", s.asinhStretch);
  s.asinhBlack = numberOr(asinh, "black", s.asinhBlack);
  s.asinhMidtone = numberOr(asinh, "midtone", s.asinhMidtone);
  s.asinhWhite = numberOr(asinh, "white", s.asinhWhite);
  const json::value& ghs = settings("ghs");
  s.ghsBlack = numberOr(ghs, "black", s.ghsBlack);
  s.ghsWhite = numberOr(ghs, "white", s.ghsWhite);
  s.ghsStretch = numberOr(ghs, "stretch", s.ghsStretch);
  s.ghsLocal = numberOr(ghs, "local", s.ghsLocal);
  s.ghsSymmetry = numberOr(ghs, "symmetry", s.ghsSymmetry);
  s.ghsLowProtect = numberOr(ghs, "lowProtect", s.ghsLowProtect);
  s.ghsHighProtect = numberOr(ghs, "highProtect", s.ghsHighProtect);
  settings_ = s;
}

void NodeStretch::plotLevels(float& black, float& white) const {
  black = stretch::blackOf(settings_);
  white = stretch::whiteOf(settings_);
}

// Setters ignore values that are not finite numbers: a stored NaN would reach the
// settings file, which cannot hold it.

void NodeStretch::setMode(int mode) {
  const int32_t m = mode == stretch::kModeAsinh || mode == stretch::kModeGhs ? mode : stretch::kModeMtf;
  if (m == settings_.mode) return;
  settings_.mode = m;
  parametersDirty = true;
  syncModeControl();
}

void NodeStretch::setLevels(float black, float midtone, float white) {
  if (!std::isfinite(black) || !std::isfinite(midtone) || !std::isfinite(white)) return;
  stretch::Settings& s = settings_;
  bool changed = store(s.black, black);
  changed = store(s.midtone, midtone) || changed;
  changed = store(s.white, white) || changed;
  if (changed) parametersDirty = true;
}

void NodeStretch::setAsinhLevels(float black, float midtone, float white) {
  if (!std::isfinite(black) || !std::isfinite(midtone) || !std::isfinite(white)) return;
  stretch::Settings& s = settings_;
  bool changed = store(s.asinhBlack, black);
  changed = store(s.asinhMidtone, midtone) || changed;
  changed = store(s.asinhWhite, white) || changed;
  if (changed) parametersDirty = true;
}

void NodeStretch::setGhsLevels(float black, float white) {
  if (!std::isfinite(black) || !std::isfinite(white)) return;
  stretch::Settings& s = settings_;
  bool changed = store(s.ghsBlack, black);
  changed = store(s.ghsWhite, white) || changed;
  if (changed) parametersDirty = true;
}

void NodeStretch::setStrengthPercent(float percent) {
  if (!std::isfinite(percent)) return;
  if (store(settings_.asinhStretch, stretch::asinh::stretchFromUiPercent(percent))) parametersDirty = true;
}

void NodeStretch::setGhsStretch(float D) {
  if (!std::isfinite(D)) return;
  if (store(settings_.ghsStretch, stretch::clampTo(D, 0, 20))) parametersDirty = true;
}

void NodeStretch::setGhsLocal(float b) {
  if (!std::isfinite(b)) return;
  if (store(settings_.ghsLocal, stretch::clampTo(b, -5, 15))) parametersDirty = true;
}

void NodeStretch::setGhsSymmetry(float SP) {
  if (!std::isfinite(SP)) return;
  const stretch::Settings& s = settings_;
  if (SP < s.ghsLowProtect) SP = s.ghsLowProtect;
  if (SP > s.ghsHighProtect) SP = s.ghsHighProtect;
  if (store(settings_.ghsSymmetry, SP)) parametersDirty = true;
}

void NodeStretch::setGhsLowProtect(float LP) {
  if (!std::isfinite(LP)) return;
  if (LP < 0) LP = 0;
  if (LP > settings_.ghsSymmetry) LP = settings_.ghsSymmetry;
  if (store(settings_.ghsLowProtect, LP)) parametersDirty = true;
}

void NodeStretch::setGhsHighProtect(float HP) {
  if (!std::isfinite(HP)) return;
  if (HP < settings_.ghsSymmetry) HP = settings_.ghsSymmetry;
  if (HP > 1) HP = 1;
  if (store(settings_.ghsHighProtect, HP)) parametersDirty = true;
}

uint64_t NodeStretch::contentHash(uint64_t inputHash) const {
  const stretch::Settings& s = settings_;
  uint64_t h = hashMixWord(inputHash, static_cast<uint32_t>(s.mode));
  for (const float v : {s.black, s.midtone, s.white, s.asinhStretch, s.asinhBlack, s.asinhMidtone, s.asinhWhite,
                        s.ghsBlack, s.ghsWhite, s.ghsStretch, s.ghsLocal, s.ghsSymmetry, s.ghsLowProtect,
                        s.ghsHighProtect})
    h = hashMixFloat(h, v);
  return h;
}

void NodeStretch::evaluate() {
  const bool fitFirst = std::exchange(autoPending_, false);
  Image* input = inputImage(0);
  const Frame& in = this->input(0).frame;
  if (input && enabled && fitFirst) fitAuto();
  const ProcessingStep step{.in = in, .source = input, .domain = ImageDomain::nonlinear, .passDomain = in.domain};
  const Processed done = processFrame(*this, work_, step, [&] { return contentHash(in.hash); }, [&](Image& source) {
    Image& result = ensureImage(context_.images(), work_, "stretch.image", source.width(), source.height(), kWorkFormat);
    ComputeDispatch pass(context_, *stretchShader_);
    pass.read("u_image", source).write("u_result", result);
    stretch::setUniforms(pass, stretch::toneOf(settings_));
    pass.over(result).submitChunks(stretchChunks_, nullptr, nullptr, nullptr, "stretch");
  });
  if (done == Processed::passedThrough) dropWork();
  if (done != Processed::unchanged) refreshPlot();
}

void NodeStretch::dispatch(Shader& shader, const char* inputName, Image& input, const char* outputName,
                           Image& output, GpuChunkState& chunks) {
  ComputeDispatch(context_, shader)
      .read(inputName, input)
      .write(outputName, output)
      .over(output)
      .submitChunks(chunks, nullptr, nullptr, nullptr, shader.name().c_str());
}

void NodeStretch::dropWork() {
  work_.reset();
  fitLuma_.reset();
  fitMax_.reset();
  forgetPlot();
}

}  // namespace kelvo
