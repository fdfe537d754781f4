/*
 * Implements the Transform node: flips, a rotation angle kept in [0, 360) and a normalised crop
 * rectangle. These are applied to the input in one "transform" shader pass into a work image sized
 * to the crop window. evaluate hashes the flips, the angle and the pixel crop window, and lets
 * processFrame decide to skip, pass through or run. After a run it rewrites the output's
 * astrometry and geometry with the same mapping. The card shows the settings and an Edit switch,
 * buildTools adds the CropTool to the viewport, and while editing the crop is not applied.
 */
#include "nodes/transform/nodeTransform.h"

#include <cmath>
#include <stdexcept>

#include "common/contentHash.h"
#include "common/format.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "nodes/transform/cropTool.h"
#include "nodes/framePublish.h"
#include "nodes/parameters.h"
#include "nodes/processingCard.h"
#include "nodes/transform/transformMapping.h"
#include "ui/controls/button.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/statTable.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

// The work image uses four 32-bit float channels.
constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

// Stored angles beyond 1e7 degrees (where a float no longer tells whole turns apart)
// read as the limit; the node then wraps the angle into one turn.
constexpr ParameterSpec kAngle{"angle", -1e7f, 1e7f, 0};

// An angle wrapped into [0, 360); anything that is not a finite number is 0.
float wrapAngle(float degrees) {
  // Non-finite input maps to 0 before fmod, which would return NaN for it.
  if (!std::isfinite(degrees)) return 0;
  float r = std::fmod(degrees, 360.0f);
  // fmod keeps the sign of its input, so -90 becomes 270 here.
  if (r < 0) r += 360.0f;
  // A tiny negative remainder plus 360 can round to exactly 360 in float, and that case becomes 0.
  if (r >= 360.0f) r = 0;
  if (!(r >= 0 && r < 360.0f)) r = 0;
  return r;
}

}  // namespace

NodeTransform::NodeTransform(GpuContext& context) : context_(context), shader_(Shader::create(context, "transform")) {
  addInput(PortKind::image, "image", ImageDomain::either, 0);
  addOutput(PortKind::image, "image", ImageDomain::either, 0);
}

NodeTransform::~NodeTransform() = default;

json::value NodeTransform::writeSettings() const {
  json::value settings;
  settings("flipH") = flipH_;
  settings("flipV") = flipV_;
  settings(kAngle.key) = static_cast<double>(angle_);
  // The crop is written as a four-element array x0, y0, x1, y1, the shape readSettings accepts.
  json::value& crop = settings("crop");
  crop[0] = static_cast<double>(crop_.x);
  crop[1] = static_cast<double>(crop_.y);
  crop[2] = static_cast<double>(crop_.z);
  crop[3] = static_cast<double>(crop_.w);
  return settings;
}

void NodeTransform::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object) throw std::runtime_error("transform settings are invalid");
  const json::value& flipH = settings("flipH");
  const json::value& flipV = settings("flipV");
  // A flip is on only for a boolean true; a missing or differently typed value turns it off.
  flipH_ = flipH.get_type() == json::type::boolean && flipH.as_bool();
  flipV_ = flipV.get_type() == json::type::boolean && flipV.as_bool();
  // The stored angle is first bounded by kAngle, then wrapped into one turn.
  angle_ = wrapAngle(readParameter(settings(kAngle.key), kAngle));

  // The crop is an array of at least four edges; an edge that is not a finite number
  // is the frame's edge.
  const json::value& crop = settings("crop");
  // Without a valid crop array, the current crop is left unchanged.
  if (crop.get_type() == json::type::array && crop.array().size() >= 4) {
    constexpr float kFrame[4] = {0, 0, 1, 1};
    float edges[4];
    // Each edge is read within [0, 1], with the frame's own edge for that position as fallback.
    for (size_t i = 0; i < 4; ++i) edges[i] = readParameter(crop[i], 0, 1, kFrame[i]);
    setCropRect({edges[0], edges[1], edges[2], edges[3]});
  }
}

void NodeTransform::setCropRect(vec4 rect) {
  // Only clamps and stores the rectangle; nothing is marked dirty here. The crop is not applied
  // while editing, and toggleEdit marks the node dirty when editing ends.
  crop_ = clampCropRect(rect);
}

void NodeTransform::setAngle(float degrees) {
  const float wrapped = wrapAngle(degrees);
  // An equal wrapped angle returns early, so setting 360 while the angle is 0 does not mark the
  // node dirty.
  if (wrapped == angle_) return;
  angle_ = wrapped;
  parametersDirty = true;
}

void NodeTransform::toggleFlipH() {
  flipH_ = !flipH_;
  parametersDirty = true;
}

void NodeTransform::toggleFlipV() {
  flipV_ = !flipV_;
  parametersDirty = true;
}

void NodeTransform::toggleEdit() {
  // Marked dirty because cropApplied depends on editing_, so entering or leaving the editor
  // changes the output.
  editing_ = !editing_;
  parametersDirty = true;
}

void NodeTransform::buildView(ui::View& box) {
  ui::NodeCard& card = addProcessingCard(*this, box);
  ui::Button& edit = card.body->add<ui::Button>();
  edit.text = "Edit";
  edit.tooltip = "Crop, rotate and flip";
  edit.onClick = [this] { toggleEdit(); };
  edit.faceOf = [this] { return editing_ ? ui::kControlOnFace : ui::kControlFace; };
  ui::StatTable& table = card.body->add<ui::StatTable>();
  table.add("Rotate").textOf = [this] { return rotateText(); };
  table.add("Flip").textOf = [this] { return flipText(); };
  table.add("Crop").textOf = [this] { return cropText(); };
}

void NodeTransform::buildTools(ui::View& surface) {
  CropTool& tool = surface.add<CropTool>(*this);
  // The tool exists from the start and is only hidden while the node is not editing.
  tool.hiddenOf = [this] { return !editing_; };
  cropTool_ = ui::ViewRef(&tool);
}

void NodeTransform::takeChrome(ui::View*& tools, ui::View*& overlay) {
  // The tool is handed to the caller and forgotten here; no overlay view is used.
  tools = cropTool_.get();
  overlay = nullptr;
  cropTool_.reset();
}

// While editing, the output keeps the full frame so the area outside the rectangle stays visible;
// a full-frame rectangle never crops.
bool NodeTransform::cropApplied() const { return !editing_ && !fullCropRect(crop_); }

bool NodeTransform::passthrough() const {
  // The node is neutral only with angle kind 0, no flip and no applied crop.
  return !flipH_ && !flipV_ && transformAngleKind(angle_) == 0 && !cropApplied();
}

bool NodeTransform::cropWindow(int width, int height, int& x0, int& y0, int& x1, int& y1) const {
  return kelvo::cropWindow(crop_, cropApplied(), width, height, x0, y0, x1, y1);
}

void NodeTransform::evaluate() {
  Image* source = inputImage(0);
  const Frame& in = input(0).frame;
  const ProcessingStep step{
      .in = in, .source = source, .neutral = passthrough(), .domain = in.domain, .passDomain = in.domain};
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const auto hash = [&] {
    // The hash lambda also fills the pixel crop window that run uses for the work image size and
    // origin, so run depends on the hash having been computed first.
    cropWindow(source->width(), source->height(), x0, y0, x1, y1);
    uint64_t h = in.hash;
    h = hashMixWord(h, flipH_ ? 1 : 0);
    h = hashMixWord(h, flipV_ ? 1 : 0);
    h = hashMixFloat(h, angle_);
    // The pixel window enters the hash rather than the normalised rectangle, so crop changes that
    // round to the same pixels reuse the result.
    h = hashMixWord(h, static_cast<uint32_t>(x0));
    h = hashMixWord(h, static_cast<uint32_t>(y0));
    h = hashMixWord(h, static_cast<uint32_t>(x1 - x0));
    return hashMixWord(h, static_cast<uint32_t>(y1 - y0));
  };
  const auto run = [&](Image& image) {
    render(image, ensureImage(context_.images(), work_, "transform.image", x1 - x0, y1 - y0, kFormat), x0, y0);
  };
  // Astrometry and geometry are rewritten only after an actual render; otherwise the node returns
  // here and leaves the output to processFrame.
  if (processFrame(*this, work_, step, hash, run) != Processed::ran) return;

  const int width = source->width(), height = source->height();
  const int kind = transformAngleKind(angle_);
  Frame& result = output(0).frame;
  // The render's own mapping, built from the source size, crop origin, flips and angle, is applied
  // to the WCS over the cropped size.
  const TransformAffine map = transformAffine(width, height, x0, y0, flipH_, flipV_, kind, angle_);
  // A SIP distortion the mapping cannot carry is dropped, and the warning is logged only at log
  // level 2 or higher.
  if (transformWcs(result.astrometry.wcs, map, x1 - x0, y1 - y0) == WcsCarry::droppedSip &&
      log_file::global().level() >= 2)
    log_file::global().warning("[transform] dropped SIP WCS");
  result.geometry = transformedGeometry(in.geometry, width, height, x0, y0, flipH_, flipV_, kind, angle_);
}

void NodeTransform::render(Image& source, Image& target, int originX, int originY) {
  const int kind = transformAngleKind(angle_);
  float radians = 0, cover = 1;
  // Only angle kind -1 passes a real angle and a cover scale; other kinds reach the shader through
  // the quarter uniform, with angle 0 and cover 1.
  if (kind == -1) {
    // Converts degrees to radians; 30 degrees gives about 0.5236.
    radians = angle_ * 3.1415927f / 180.0f;
    cover = coverScale(source.width(), source.height(), radians);
  }
  // The target is the image the last evaluation published, rewritten in place: window
  // frames still in flight may sample it (the display draws the published output
  // without waiting for this node), so they finish before it is written.
  context_.waitIdle();
  ComputeDispatch(context_, *shader_)
      .read("u_image", source)
      .write("u_result", target)
      .uniform("srcW", source.width())
      .uniform("srcH", source.height())
      .uniform("originX", originX)
      .uniform("originY", originY)
      .uniform("flipH", flipH_ ? 1 : 0)
      .uniform("flipV", flipV_ ? 1 : 0)
      .uniform("quarter", kind)
      .uniform("angle", radians)
      .uniform("cover", cover)
      .over(target)
      .submit();
  ++renders_;
}

// Shows the signed angle with one decimal and a degree sign.
std::string NodeTransform::rotateText() const { return std::string(format_string("%.1f", signedAngle())) + "\u00b0"; }

std::string NodeTransform::flipText() const {
  if (flipH_ && flipV_) return "H+V";
  if (flipH_) return "H";
  if (flipV_) return "V";
  // Shows an em dash when neither flip is on.
  return "\u2014";
}

std::string NodeTransform::cropText() const {
  if (fullCropRect(crop_)) return "Full";
  // Gives the crop size in whole percents of the frame; a crop of (0.1, 0.2, 0.6, 0.95) reads
  // 50×75%.
  const long w = std::lround((crop_.z - crop_.x) * 100);
  const long h = std::lround((crop_.w - crop_.y) * 100);
  return std::to_string(w) + "\u00d7" + std::to_string(h) + "%";
}

}  // namespace kelvo
