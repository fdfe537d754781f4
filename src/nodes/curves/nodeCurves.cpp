/*
 * Holds four tone curves, stores them as JSON settings, bakes them into a one-row float lookup
 * image on the GPU and applies that image to the input with the "curves" compute shader. Any edit
 * marks the LUT dirty through changed() or readSettings. evaluate() then routes through
 * processFrame: the input passes through when there is no image, the node is off or every curve is
 * identity. Otherwise the result is keyed by resultHash, and the run lambda rebuilds the LUT if
 * needed and dispatches. The floating editor is created by buildOverlay and toggled from the
 * card's button. While the editor is shown, refreshHistogram caches input bins keyed on the image
 * pointer and the frame hash.
 */
#include "nodes/curves/nodeCurves.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/contentHash.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/curves/curveEditor.h"
#include "nodes/framePublish.h"
#include "nodes/processingCard.h"
#include "nodes/parameters.h"
#include "ui/controls/button.h"
#include "ui/controls/column.h"
#include "ui/controls/floating.h"
#include "ui/controls/nodeCard.h"
#include "ui/rgbHistogram.h"

namespace kelvo {

namespace {

// Index i here is the same index into curves_ and the same texel channel in rebuildLut, so 0 is
// master and 1 to 3 are red, green and blue; reordering this table changes what saved documents
// mean.
constexpr const char* kCurveKeys[NodeCurves::kCurves] = {"master", "red", "green", "blue"};

// Clamps rather than rejects, so curve(-2) returns curve 0 and any i at or above kCurves returns
// the last curve.
int curveIndex(int i) { return i < 0 ? 0 : (i >= NodeCurves::kCurves ? NodeCurves::kCurves - 1 : i); }

// Throws when the value is not an object or its points are not an array. A missing or non-boolean
// "enabled" reads as false. Points are not sorted here; readSettings canonicalizes afterwards.
ToneCurve readCurve(const json::value& value) {
  if (value.get_type() != json::type::object) throw std::runtime_error("curve must be an object");
  const json::value& points = value("points");
  if (points.get_type() != json::type::array) throw std::runtime_error("curve points must be an array");
  ToneCurve curve;
  const json::value& enabled = value("enabled");
  curve.enabled = enabled.get_type() == json::type::boolean && enabled.as_bool();
  // Points past ToneCurve::kMaxPoints are silently dropped rather than rejected.
  const size_t n = std::min(points.array().size(), static_cast<size_t>(ToneCurve::kMaxPoints));
  for (size_t i = 0; i < n; ++i) {
    const json::value& point = points[i];
    // A point must be exactly a two-element array; [x] or [x, y, z] throws and aborts the whole
    // read.
    if (point.get_type() != json::type::array || point.array().size() != 2)
      throw std::runtime_error("curve point must contain x and y");
    curve.points[i] = {readParameter(point[0], 0, 1, 0), readParameter(point[1], 0, 1, 0)};
  }
  curve.count = static_cast<uint8_t>(n);
  return curve;
}

// Writes only the used() points, each as the [x, y] pair that readCurve expects, so a write
// followed by a read round-trips.
json::value writeCurve(const ToneCurve& curve) {
  json::value value(json::type::object);
  value("enabled") = curve.enabled;
  json::value& points = value("points");
  points = json::value(json::type::array);
  for (int i = 0; i < curve.used(); ++i) {
    const CurvePoint& p = curve.points[i];
    points.append(json::value{static_cast<double>(p.x), static_cast<double>(p.y)});
  }
  return value;
}

}  // namespace

// Every curve starts as identity, so a new node is neutral and passes its input through. The
// output port always declares nonlinear.
NodeCurves::NodeCurves(GpuContext& context) : context_(context), shader_(Shader::create(context, "curves")) {
  curves_.fill(identity());
  addInput(PortKind::image, "image", ImageDomain::either, -1);
  addOutput(PortKind::image, "image", ImageDomain::nonlinear, -1);
}

NodeCurves::~NodeCurves() = default;

NodeCurves::Curve& NodeCurves::curve(int i) { return curves_[curveIndex(i)]; }

const NodeCurves::Curve& NodeCurves::curve(int i) const { return curves_[curveIndex(i)]; }

// Keeps the curve's enabled flag: the shape resets, the on/off state does not.
void NodeCurves::resetCurve(int i) {
  Curve& c = curve(i);
  const bool enabled = c.enabled;
  c = identity();
  c.enabled = enabled;
  changed();
}

// Unlike resetCurve, this also takes the enabled state from identity().
void NodeCurves::resetAll() {
  curves_.fill(identity());
  changed();
}

// lutDirty_ makes the next run rebuild the LUT.
void NodeCurves::changed() {
  lutDirty_ = true;
  parametersDirty = true;
}

void NodeCurves::canonicalize() {
  for (Curve& c : curves_) canonicalizeCurve(c);
}

bool NodeCurves::neutral() const {
  for (const Curve& c : curves_)
    if (!isIdentityCurve(c)) return false;
  return true;
}

json::value NodeCurves::writeSettings() const {
  json::value settings(json::type::object);
  for (int i = 0; i < kCurves; ++i) settings(kCurveKeys[i]) = writeCurve(curves_[i]);
  return settings;
}

// Parses all curves into a temporary first, so a throw on any curve leaves curves_ untouched. This
// sets lutDirty_ but not parametersDirty, unlike changed().
void NodeCurves::readSettings(const json::value& settings) {
  if (settings.get_type() != json::type::object) throw std::runtime_error("curves settings must be an object");
  std::array<Curve, kCurves> read;
  for (int i = 0; i < kCurves; ++i) read[i] = readCurve(settings(kCurveKeys[i]));
  curves_ = read;
  canonicalize();
  lutDirty_ = true;
}

// Chains from the input hash through each curve in order: enabled flag, point count, then x and y
// of each used point. A disabled curve's points still change the hash.
uint64_t NodeCurves::resultHash(uint64_t inputHash) const {
  uint64_t h = inputHash;
  for (const Curve& c : curves_) {
    h = hashMixWord(h, c.enabled ? 1 : 0);
    h = hashMixWord(h, static_cast<uint32_t>(c.used()));
    for (int i = 0; i < c.used(); ++i) {
      h = hashMixFloat(h, c.points[i].x);
      h = hashMixFloat(h, c.points[i].y);
    }
  }
  return h;
}

// u runs from 0 at texel 0 to 1 at the last texel. With kLutSize 256, texel 128 gets 128/255 ≈
// 0.502. Channel c of each RGBA texel holds curve c; a disabled curve writes u, the identity.
void NodeCurves::rebuildLut() {
  canonicalize();
  std::vector<float> texels(4 * kLutSize);
  for (int i = 0; i < kLutSize; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(kLutSize - 1);
    for (int c = 0; c < kCurves; ++c) texels[4 * i + c] = curves_[c].enabled ? evaluateTone(curves_[c], u) : u;
  }
  // ensureImage keeps lut_ when it is already kLutSize by 1 in RGBA32F; otherwise it takes a fresh
  // pool image before the upload.
  ensureImage(context_.images(), lut_, "curves.lut", kLutSize, 1, VK_FORMAT_R32G32B32A32_SFLOAT).upload(texels.data());
  lutDirty_ = false;
}

void NodeCurves::evaluate() {
  const Frame& in = input(0).frame;
  // Canonicalizing before neutral() and resultHash lets both see the same point order that
  // rebuildLut will bake.
  if (in.image && enabled) canonicalize();
  // Neutral curves still label their input nonlinear.
  const ImageDomain passDomain = in.image && enabled ? ImageDomain::nonlinear : in.domain;
  const ProcessingStep step{.in = in,
                            .source = in.image.image(),
                            .neutral = neutral(),
                            .domain = ImageDomain::nonlinear,
                            .passDomain = passDomain,
                            .unitResult = true};
  // hash and run are called only when processFrame does not pass through. unitResult makes the
  // published frame's scale Unit.
  processFrame(*this, work_, step, [&] { return resultHash(in.hash); }, [&](Image& source) {
    // !lut_ covers the first run and any time lut_ holds no image.
    if (lutDirty_ || !lut_) rebuildLut();
    Image& result = ensureImage(context_.images(), work_, "curves.out", source.width(), source.height(),
                                VK_FORMAT_R32G32B32A32_SFLOAT);
    ComputeDispatch(context_, *shader_)
        .read("u_image", source)
        .read("u_lut", *lut_)
        .write("u_result", result)
        .over(result)
        .submit();
  });
}

// False both before buildOverlay and after takeChrome, since floating_ is empty then.
bool NodeCurves::editorShown() const {
  const ui::View* floating = floating_.get();
  return floating && !floating->hidden;
}

void NodeCurves::refreshHistogram() {
  // A hidden editor or a missing input clears the cache, so the next show always recomputes.
  Image* image = editorShown() ? inputImage(0) : nullptr;
  if (!image) {
    histogramImage_ = nullptr;
    histogramHash_ = 0;
    for (std::vector<unsigned>& list : bins_) list.clear();
    return;
  }
  const uint64_t hash = input(0).frame.hash;
  // An empty bins_[0] marks bins that were never filled, forcing a recompute even for the same
  // image and hash.
  if (image == histogramImage_ && hash == histogramHash_ && !bins_[0].empty()) return;
  if (!histogram_) histogram_ = std::make_unique<ui::RgbHistogram>(context_);
  histogram_->process(*image, bins_, true);
  histogramImage_ = image;
  histogramHash_ = hash;
}

void NodeCurves::toggleEditor() {
  ui::View* floating = floating_.get();
  if (!floating) return;
  floating->hidden = !floating->hidden;
  // A shown panel needs the input; without an image yet, the next publish brings it.
  if (floating->hidden || inputImage(0)) refreshHistogram();
  else parametersDirty = true;
}

// floating_ is dropped because the panel belongs to the overlay, which buildOverlay creates. The
// button label is re-read from editorShown each time it is drawn.
void NodeCurves::buildView(ui::View& box) {
  floating_.reset();
  ui::NodeCard& card = addProcessingCard(*this, box);
  ui::Button& button = card.body->add<ui::Button>();
  button.onClick = [this] { toggleEditor(); };
  button.textOf = [this] { return std::string(editorShown() ? "Hide editor" : "Show editor"); };
}

// The panel starts hidden. Close only hides it, so editorShown and the button text flip back
// without rebuilding the panel.
void NodeCurves::buildOverlay(ui::View& overlay) {
  ui::Floating& floating = overlay.add<ui::Floating>();
  floating.pos = {18, 64};
  floating.size = {620, 460};
  floating.hidden = true;
  ui::CurvesPanel& panel = floating.add<ui::CurvesPanel>(*this);
  panel.close->onClick = [this] {
    if (ui::View* f = floating_.get()) f->hidden = true;
  };
  floating_ = ui::ViewRef(&floating);
}

// Hands the floating panel to the caller and forgets it here, so editorShown() returns false and
// toggleEditor does nothing until buildOverlay runs again.
void NodeCurves::takeChrome(ui::View*& tools, ui::View*& overlay) {
  tools = nullptr;
  overlay = floating_.get();
  floating_.reset();
}

}  // namespace kelvo
