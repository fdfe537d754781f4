/*
 * Draws the Stretch node's curve editor and wires its controls to the node. Layout places the
 * controls, derives the plot rectangle below the close button and hands its size to the model, so
 * pointer positions the surface forwards match the model's geometry. Each draw reads the node's
 * settings, levels and histograms afresh and paints the grid, histogram, the current view's curve,
 * handle lines and axis labels. Hit tests and drags live in StretchPlotModel; this code only draws
 * and asks the model what is active.
 */
#include "stretch/stretchPlot.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchTone.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/slider.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

constexpr float kMargin = 12;
constexpr float kControlsTop = 6;
constexpr float kControlHeight = 20;
constexpr float kPlotGap = 8;
constexpr int kCurvePoints = 257;
constexpr float kGridFractions[5] = {0, 0.001f, 0.01f, 0.1f, 1};
const char* const kZoomLabels[5] = {"0", "0.001", "0.01", "0.1", "1"};

const char* modeTooltip(int mode) {
  switch (mode) {
    case stretch::kModeAsinh: return "Hyperbolic Arcsine";
    case stretch::kModeGhs: return "Generalized Hyperbolic Stretch";
    default: return "Midtone Transfer Function";
  }
}

}  // namespace

StretchPlotSurface::StretchPlotSurface(StretchPlot* plot) : plot_(plot) { interactive = true; }

StretchPlotSurface::~StretchPlotSurface() = default;

// pointer is the surface-local position, the same coordinates the model measures against the size
// set in layout.
void StretchPlotSurface::press() {
  if (plot_) plot_->model().pressPlot(pointer);
}

void StretchPlotSurface::release() {
  if (plot_) plot_->model().releasePlot();
}

void StretchPlotSurface::drag(vec2 delta) {
  if (plot_) plot_->model().dragPlot(delta);
}

CursorStyle StretchPlotSurface::cursorStyle() const { return plot_ ? plot_->model().plotCursor(pointer) : CursorStyle::arrow; }

// Every lambda captures this and is asked again on each query, so labels, tooltips, visibility and
// the mode index follow the node and model without being pushed.
StretchPlot::StretchPlot(NodeStretch& node) : node_(node), model_(node) {
  surface_ = &add<StretchPlotSurface>(this);

  zoom_ = &add<Button>();
  // The label names the view a click switches to: Zoom while the full range shows.
  zoom_->textOf = [this] { return std::string(model_.fullRange() ? "Zoom" : "Full"); };
  zoom_->tooltipOf = [this] { return std::string(model_.fullRange() ? "zoom to limits" : "full range"); };
  zoom_->onClick = [this] { model_.toggleView(); };

  dragTarget_ = &add<Combo>();
  dragTarget_->setItems({"Midtone", "Strength"});
  dragTarget_->setIndex(0);
  dragTarget_->tooltip = "What the curve drag changes";
  // Hidden outside Asinh mode, as the Local slider is hidden outside GHS, so the two can share one
  // slot in layout.
  dragTarget_->hiddenOf = [this] { return node_.mode() != stretch::kModeAsinh; };
  dragTarget_->onChange = [this](int index) {
    // Any index but the strength item falls back to the midtone drag.
    model_.asinhDrag = index == StretchPlotModel::kDragStrength ? StretchPlotModel::kDragStrength
                                                                : StretchPlotModel::kDragMidtone;
  };

  mode_ = &add<Combo>();
  mode_->setItems({"MTF", "Asinh", "GHS"});
  mode_->indexOf = [this] { return node_.mode(); };
  mode_->tooltipOf = [this] { return std::string(modeTooltip(node_.mode())); };
  mode_->onChange = [this](int index) { node_.setMode(index); };

  auto_ = &add<Button>();
  auto_->text = "Auto";
  auto_->onClick = [this] { node_.autoStretch(); };

  local_ = &add<Slider>();
  local_->label = "Local";
  local_->min = -5;
  local_->max = 15;
  local_->decimals = 2;
  local_->sensitivity = 0.1f;
  local_->hiddenOf = [this] { return node_.mode() != stretch::kModeGhs; };
  local_->bind([this] { return node_.settings().ghsLocal; }, [this](float value) { node_.setGhsLocal(value); });
  // The node's adjusting flag stays raised while the slider is held, as a plot drag raises it in
  // the model.
  local_->onPress = [this] { node_.adjusting = true; };
  local_->onRelease = [this] { node_.adjusting = false; };

  close_ = &add<Button>();
  close_->icon = Icons::instance().get("Close");
  close_->tooltip = "Close";
}

StretchPlot::~StretchPlot() = default;

void StretchPlot::setClose(std::function<void()> close) { close_->onClick = std::move(close); }

// Hangs off the close button's position, so it is right only after layout has placed that button.
// Close at y 6, 20 high, gives top 34; a panel 300 high with a 14-point line gives height 300 - 14
// - 8 - 34 = 244.
vec4 StretchPlot::plotRect(float lineHeight) const {
  const float top = close_->pos.y + close_->size.y + kPlotGap;
  return {kMargin, top, std::max(size.x - 2 * kMargin, 0.0f), std::max(size.y - lineHeight - kPlotGap - top, 0.0f)};
}

void StretchPlot::layout(const Font& font) {
  mode_->pos = {kMargin, kControlsTop};
  mode_->size = {80, kControlHeight};
  auto_->pos = {100, kControlsTop};
  auto_->size = {60, kControlHeight};
  zoom_->pos = {168, kControlsTop};
  zoom_->size = {60, kControlHeight};
  dragTarget_->pos = local_->pos = {236, kControlsTop};
  dragTarget_->size = local_->size = {90, kControlHeight};
  close_->pos = {size.x - 26, kControlsTop};
  close_->size = {kControlHeight, kControlHeight};
  const vec4 r = plotRect(font.lineHeight());
  surface_->pos = {r.x, r.y};
  surface_->size = {r.z, r.w};
  // The model turns pointer positions into axis values with this size, so it must follow every
  // resize of the surface.
  model_.setSurfaceSize(surface_->size);
  View::layout(font);
}

// A drag in progress decides alone; otherwise only a hovered surface counts, and the curve is
// active when the model would show the up-down cursor, which it does not while a handle is within
// reach.
bool StretchPlot::active(int target) const {
  if (model_.target() != StretchPlotModel::kNone) return model_.target() == target;
  if (!surface_->hovered) return false;
  if (target == StretchPlotModel::kCurve) return model_.plotCursor(surface_->pointer) == CursorStyle::sizeNS;
  return model_.axisGrab(surface_->pointer) == target;
}

void StretchPlot::draw(Canvas& canvas) {
  // The children draw first, so the plot's lines land over the surface.
  View::draw(canvas);
  const vec4 r = plotRect(canvas.font().lineHeight());
  // A plot under 4 points in either direction is skipped, as the model's curve hit tests also give
  // up below that size.
  if (r.z < 4 || r.w < 4) return;
  drawGrid(canvas, r);
  drawHistogram(canvas, r);
  const bool curveActive = active(StretchPlotModel::kCurve);
  const vec4 curveColor = curveActive ? kStretchCurveActive : kStretchCurve;
  const float curveWidth = curveActive ? 2.5f : 1.5f;
  // Only the full range view has black and white lines; the zoom view shows an identity reference
  // instead.
  if (model_.fullRange()) {
    drawFullCurve(canvas, r, curveColor, curveWidth);
    drawLevelLines(canvas, r);
  } else {
    drawZoomCurve(canvas, r, curveColor, curveWidth);
  }
  if (node_.mode() == stretch::kModeGhs) drawProtectLines(canvas, r);
  drawAxisLabels(canvas, r);
}

void StretchPlot::drawGrid(Canvas& canvas, vec4 r) {
  for (const float v : kGridFractions)
    canvas.rect({r.x + StretchPlotModel::logPosition(v) * r.z, r.y}, {1, r.w}, kPlotGrid);
  const float bottom = r.y + r.w;
  for (const float f : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) canvas.rect({r.x, bottom - r.w * f}, {r.z, 1}, kPlotGrid);
  canvas.rect({r.x, bottom - 1}, {r.z, 1}, kPlotFrame);
}

void StretchPlot::drawHistogram(Canvas& canvas, vec4 r) {
  const std::vector<uint32_t>& bins = model_.fullRange() ? node_.fullBins() : node_.zoomBins();
  const std::vector<float> columns = StretchPlotModel::histogramColumns(bins, static_cast<int>(r.z));
  const float bottom = r.y + r.w;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Heights reach 92% of the plot so the tallest column stays clear of the top.
    const float height = 0.92f * r.w * columns[i];
    if (height > 0) canvas.rect({r.x + float(i), bottom - height}, {1, height}, kStretchHistogram);
  }
}

void StretchPlot::drawFullCurve(Canvas& canvas, vec4 r, vec4 color, float width) {
  const float black = model_.blackPoint();
  const float span = model_.whitePoint() - black;
  // The negated tests also catch a NaN span or range, which a plain <= check would let through.
  if (!(span > 0) || !(node_.fullMax() > node_.fullMin())) return;
  const stretch::Tone tone = stretch::toneOf(node_.settings());
  const float range = node_.fullMax() - node_.fullMin();
  std::vector<vec2> points(kCurvePoints);
  for (int i = 0; i < kCurvePoints; ++i) {
    const float t = float(i) / (kCurvePoints - 1);
    const float value = node_.fullMin() + range * StretchPlotModel::logFraction(t);
    // Each sample's data value comes from the log axis and is normalised by the black-white span
    // before the tone response; the output is subtracted from the bottom because screen y grows
    // downward.
    points[i] = {r.x + r.z * t, r.y + r.w - r.w * stretch::response((value - black) / span, tone)};
  }
  canvas.lineStrip(points.data(), kCurvePoints, color, 0, 0, width);
}

void StretchPlot::drawLevelLines(Canvas& canvas, vec4 r) {
  const struct {
    int target;
    float value;
  } lines[2] = {{StretchPlotModel::kBlack, model_.blackPoint()}, {StretchPlotModel::kWhite, model_.whitePoint()}};
  for (const auto& line : lines) {
    const float x = r.x + model_.axisLocal(line.value, r.z);
    if (active(line.target)) {
      canvas.rect({x - 1, r.y}, {2, r.w}, kStretchHandleActive);
      // An active handle is drawn 2 wide, centred on its position, and labelled; idle ones are a
      // 1-point line.
      drawHandleLabel(canvas, r, x, StretchPlotModel::handleLabel(line.target));
    } else {
      canvas.rect({x, r.y}, {1, r.w}, kStretchLevel);
    }
  }
}

void StretchPlot::drawZoomCurve(Canvas& canvas, vec4 r, vec4 color, float width) {
  const stretch::Tone tone = stretch::toneOf(node_.settings());
  std::vector<vec2> identity(kCurvePoints);
  std::vector<vec2> curve(kCurvePoints);
  const float bottom = r.y + r.w;
  for (int i = 0; i < kCurvePoints; ++i) {
    const float t = float(i) / (kCurvePoints - 1);
    const float v = StretchPlotModel::logFraction(t);
    // The identity uses the same log horizontal axis against a linear vertical one, so y = x shows
    // as a curve, the reference the tone curve is read against.
    identity[i] = {r.x + r.z * t, bottom - r.w * v};
    curve[i] = {r.x + r.z * t, bottom - r.w * stretch::response(v, tone)};
  }
  canvas.lineStrip(identity.data(), kCurvePoints, kStretchIdentity, 0, 0, 1);
  canvas.lineStrip(curve.data(), kCurvePoints, color, 0, 0, width);
}

void StretchPlot::drawProtectLines(Canvas& canvas, vec4 r) {
  const stretch::Settings& s = node_.settings();
  const struct {
    int target;
    float t;
    vec4 color;
  } lines[3] = {{StretchPlotModel::kLowProtect, s.ghsLowProtect, kStretchProtect},
                {StretchPlotModel::kSymmetry, s.ghsSymmetry, kStretchSymmetry},
                {StretchPlotModel::kHighProtect, s.ghsHighProtect, kStretchProtect}};
  for (const auto& line : lines) {
    if (!(line.t >= 0 && line.t <= 1)) continue;
    const float x = r.x + model_.normLocal(line.t, r.z);
    if (active(line.target)) {
      canvas.rect({x - 1, r.y}, {2, r.w}, kStretchHandleActive);
      drawHandleLabel(canvas, r, x, StretchPlotModel::handleLabel(line.target));
    } else {
      canvas.rect({x, r.y}, {1, r.w}, line.color);
    }
  }
}

void StretchPlot::drawHandleLabel(Canvas& canvas, vec4 r, float x, const char* label) {
  const float width = canvas.font().textWidth(label);
  float left = x + 4;
  // The label goes right of the line unless it would cross the plot's right edge; then left, and
  // never past the left edge.
  if (left + width > r.x + r.z) left = x - 4 - width;
  canvas.text({std::max(left, r.x), r.y}, kPlotMarkerLabel, label);
}

void StretchPlot::drawAxisLabels(Canvas& canvas, vec4 r) {
  const float min = node_.fullMin();
  const float range = node_.fullMax() - min;
  const float y = r.y + r.w + 2;
  for (int i = 0; i < 5; ++i) {
    std::string label;
    if (model_.fullRange()) {
      char text[32];
      // Full range labels are data values: with min 0 and max 1000 the marks read 0, 1, 10, 100
      // and 1000.
      std::snprintf(text, sizeof text, "%.4g", min + range * kGridFractions[i]);
      label = text;
    } else {
      label = kZoomLabels[i];
    }
    const float width = canvas.font().textWidth(label);
    const float at = r.x + StretchPlotModel::logPosition(kGridFractions[i]) * r.z;
    // The end labels align to the plot's edges so they stay inside it; the middle three centre on
    // their grid lines.
    const float x = i == 0 ? r.x : (i == 4 ? r.x + r.z - width : at - width / 2);
    canvas.text({x, y}, kPlotAxisLabel, label);
  }
}

}  // namespace kelvo::ui
