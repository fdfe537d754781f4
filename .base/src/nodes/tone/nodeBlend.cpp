/*
 * Implements the Blend node, which combines a base and an overlay of the same size in one shader
 * pass chosen by mode_. Modes are saved in settings by id and shown by label, from two tables
 * indexed by Mode. evaluate chooses between pass-through and the shader pass, and sets a status
 * message when the sizes differ. The result hash mixes both inputs with the mode.
 */
#include "nodes/tone/nodeBlend.h"

#include <vulkan/vulkan.h>

#include <iterator>
#include <stdexcept>

#include "common/contentHash.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/framePublish.h"
#include "nodes/processingCard.h"
#include "ui/controls/column.h"
#include "ui/controls/combo.h"
#include "ui/controls/nodeCard.h"

namespace kelvo {

namespace {

// Both tables follow Mode's order; ids are what settings store, so renaming one stops settings
// with the old id from reading.
constexpr const char* kModeIds[NodeBlend::kModes] = {"add", "screen", "multiply", "lighten", "darken", "difference"};
constexpr const char* kModeLabels[NodeBlend::kModes] = {"Add", "Screen", "Multiply", "Lighten", "Darken",
                                                        "Difference"};

// Any value outside 1 to kModes-1 falls back to 0 (add), so modeId and modeLabel never index out
// of range.
int modeIndex(int mode) { return mode >= 1 && mode < NodeBlend::kModes ? mode : 0; }

}  // namespace

NodeBlend::NodeBlend(GpuContext& context) : context_(context), shader_(Shader::create(context, "blend")) {
  addInput(PortKind::image, "base", ImageDomain::either, 0);
  addInput(PortKind::image, "overlay", ImageDomain::either, 0);
  addOutput(PortKind::image, "image", ImageDomain::either, 0);
}

NodeBlend::~NodeBlend() = default;

const char* NodeBlend::modeId(int mode) { return kModeIds[modeIndex(mode)]; }

const char* NodeBlend::modeLabel(int mode) { return kModeLabels[modeIndex(mode)]; }

NodeBlend::Mode NodeBlend::parseMode(const std::string& name) {
  for (int mode = 0; mode < kModes; ++mode)
    if (name == kModeIds[mode]) return static_cast<Mode>(mode);
  throw std::runtime_error("unknown blend mode");
}

json::value NodeBlend::writeSettings() const {
  json::value settings(json::type::object);
  settings("mode") = modeId(mode_);
  return settings;
}

void NodeBlend::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object) throw std::runtime_error("blend settings must be an object");
  const json::value& mode = settings("mode");
  // A missing or non-string mode becomes the empty string, which matches no id, so parseMode
  // throws.
  mode_ = parseMode(mode.get_type() == json::type::string ? mode.as_string() : std::string());
}

void NodeBlend::setMode(int mode) {
  // Unlike modeIndex, this clamps to the nearest end: -1 gives add and 99 gives difference. An
  // unchanged mode leaves the node clean.
  const Mode clamped = static_cast<Mode>(mode < 0 ? 0 : (mode >= kModes ? kModes - 1 : mode));
  if (clamped == mode_) return;
  mode_ = clamped;
  parametersDirty = true;
}

uint64_t NodeBlend::resultHash(uint64_t baseHash, uint64_t overlayHash) const {
  // Mixing in the mode gives each mode its own result hash for the same two inputs.
  return hashMixWord(hashMixHash(baseHash, overlayHash), static_cast<uint32_t>(mode_));
}

void NodeBlend::evaluate() {
  const Frame& base = input(0).frame;
  const Frame& overlay = input(1).frame;
  // Blending needs the node enabled and both images present.
  const bool both = enabled && base.image && overlay.image;
  const bool sizesDiffer = both && (base.image->width() != overlay.image->width() ||
                                    base.image->height() != overlay.image->height());
  // Each evaluation without a size mismatch clears the message.
  status_ = sizesDiffer ? "Inputs must have the same size" : "";
  // Without a base the overlay passes through.
  const Frame& in = enabled && !base.image && overlay.image ? overlay : base;
  const ProcessingStep step{.in = in,
                            .source = in.image.image(),
                            .neutral = !both || sizesDiffer,
                            .domain = base.domain,
                            .passDomain = in.domain};
  processFrame(*this, work_, step, [&] { return resultHash(base.hash, overlay.hash); }, [&](Image& source) {
    Image& result =
        ensureImage(context_.images(), work_, "blend.out", source.width(), source.height(), VK_FORMAT_R32G32B32A32_SFLOAT);
    ComputeDispatch(context_, *shader_)
        .read("u_base", source)
        .read("u_overlay", *overlay.image)
        .write("u_result", result)
        .uniform("mode", static_cast<int>(mode_))
        .over(result)
        .submit();
  });
}

void NodeBlend::buildView(ui::View& box) {
  ui::NodeCard& card = addProcessingCard(*this, box);
  ui::Combo& combo = card.body->add<ui::Combo>();
  combo.label = "Mode";
  combo.setItems({std::begin(kModeLabels), std::end(kModeLabels)});
  // The combo starts at the current mode; its changes go through setMode's clamp.
  combo.setIndex(mode_);
  combo.onChange = [this](int mode) { setMode(mode); };
}

}  // namespace kelvo
