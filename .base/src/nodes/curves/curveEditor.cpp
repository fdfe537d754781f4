/*
 * Implements the Curves panel's three views: the plot that turns presses, drags and right-clicks
 * into point edits of the selected curve, the row of channel dots with their on/off toggles, and
 * the panel that lays both out beside the reset and close buttons. All plot arithmetic goes
 * through the curveEdit functions at the editor's current size, so hit tests only mean something
 * after layout has set that size. The editor and the channel row keep their selected channel in
 * step through the onChannel and onSelect hooks wired in the panel's constructor. A drag raises
 * the node's adjusting flag from press until release or the editor's destruction, and the add,
 * drag and delete paths call node.changed().
 */
#include "nodes/curves/curveEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nodes/curves/curveEditing.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

constexpr int kCurves = NodeCurves::kCurves;
constexpr float kPlotHeight = 280;
constexpr int kCurveSamples = 256;
// Drawing indexes both colour tables by channel (0..3), and the histogram by 1 + list (1..3), so
// each table needs exactly one entry per curve.
static_assert(std::size(kCurveDotColors) == kCurves && std::size(kCurveLineColors) == kCurves);

vec4 withAlpha(vec3 c, float alpha) { return {c.x, c.y, c.z, alpha}; }

int clampChannel(int i) { return std::clamp(i, 0, kCurves - 1); }

// Half-point grid, on the middle of a device pixel.
float snapped(float v) { return std::floor(2 * v) / 2 + 0.25f; }

// Builds an array of copies of the four curves because curveEdit::hitCurve takes a std::array; it
// is rebuilt on every call.
std::array<ToneCurve, kCurves> curvesOf(const NodeCurves& node) {
  return {node.curve(0), node.curve(1), node.curve(2), node.curve(3)};
}

// Dot i is centred at x = 12 + 32i, y = 12, so dot 3 sits at (108, 12). Drawing and the click test
// share this, and the toggles below are placed at 2 + 32i with width 20, which centres them under
// the dots.
vec2 dotCentre(int i) { return {12.0f + 32.0f * static_cast<float>(i), 12}; }

}  // namespace

CurveEditor::CurveEditor(NodeCurves& owner) : node(owner) { interactive = true; }

CurveEditor::~CurveEditor() {
  if (dragging) node.adjusting = false;
}

vec2 CurveEditor::measure(const Font& /*font*/, float width) { return {width, kPlotHeight}; }

vec2 CurveEditor::toPixel(const NodeCurves::Point& point) const { return curveEdit::toPixel(point, size); }

NodeCurves::Point CurveEditor::fromPixel(vec2 p) const { return curveEdit::fromPixel(p, size); }

vec2 CurveEditor::displaySample(int index, float u) const {
  return curveEdit::displaySample(node.curve(index), u, size);
}

int CurveEditor::hitPoint(vec2 p, float radius) const { return curveEdit::hitPoint(curve(), size, p, radius); }

float CurveEditor::distanceToCurve(int index, vec2 p) const {
  return curveEdit::distanceToCurve(node.curve(index), size, p);
}

int CurveEditor::hitCurve(vec2 p) const { return curveEdit::hitCurve(curvesOf(node), channel, size, p); }

// The node is marked changed only on success; -1 from curveEdit (too few or too many points, or no
// room) leaves it untouched.
int CurveEditor::addPoint(NodeCurves::Point point) {
  const int index = curveEdit::addPoint(curve(), point);
  if (index >= 0) node.changed();
  return index;
}

// Does not mark the node changed itself; drag() calls node.changed() right after it.
void CurveEditor::movePoint(int i, NodeCurves::Point point) { curveEdit::movePoint(curve(), i, point); }

// deletePoint refuses end points and any index out of use, including -1, and in that case the
// selection is kept and nothing is marked.
void CurveEditor::deleteSelected() {
  if (!curveEdit::deletePoint(curve(), selected)) return;
  selected = -1;
  node.changed();
}

void CurveEditor::selectChannel(int index) {
  channel = clampChannel(index);
  selected = -1;
  dragging = false;
}

std::string CurveEditor::selectionText() const {
  const NodeCurves::Curve& c = curve();
  // Also covers a selection left stale when the curve has since lost points.
  if (selected < 0 || selected >= c.used()) return "Click to add, right-click to delete";
  char text[64];
  // In the encoded space the grid is drawn in, so the readout matches the plot.
  const NodeCurves::Point& point = c.points[selected];
  std::snprintf(text, sizeof text, "x %.3f   y %.3f", srgbEncode(point.x), srgbEncode(point.y));
  return text;
}

// dragPosition starts at the press point so that later drag deltas add up from there. On a
// disabled curve a press can only switch curves. On an enabled one a point hit wins over
// switching, switching wins over adding, and a failed add leaves the selection at -1 with no drag.
void CurveEditor::press() {
  dragPosition = pointer;
  // selectChannel clears the selection and any drag before the hook tells the channel row which
  // dot to mark.
  const auto pickCurve = [this](int index) {
    selectChannel(std::min(index, kCurves - 1));
    callHook(onChannel, channel);
  };
  if (!curve().enabled) {
    const int hit = hitCurve(pointer);
    if (hit >= 0) pickCurve(hit);
    return;
  }
  selected = hitPoint(pointer, curveEdit::kPointRadius);
  if (selected < 0) {
    const int hit = hitCurve(pointer);
    // Returning here skips the drag setup, so the new channel starts with nothing selected.
    if (hit >= 0) return pickCurve(hit);
    selected = addPoint(fromPixel(pointer));
  }
  // Only inner points drag: with 4 points, indices 1 and 2 do, while the end points 0 and 3 are
  // selected but stay put.
  dragging = selected > 0 && selected < curve().used() - 1;
  if (dragging) node.adjusting = true;
}

void CurveEditor::release() {
  if (!dragging) return;
  dragging = false;
  node.adjusting = false;
}

// dragPosition accumulates deltas without clamping while movePoint clamps the point, so a point
// held at a neighbour moves again only once the pointer comes back past that limit.
void CurveEditor::drag(vec2 delta) {
  if (!dragging || selected < 0) return;
  dragPosition = dragPosition + delta;
  movePoint(selected, fromPixel(dragPosition));
  node.changed();
}

// Only inner points can be deleted. A hit on an end point or on nothing returns early and keeps
// the current selection; otherwise the hit becomes the selection, and deleteSelected then clears
// it.
void CurveEditor::secondaryClick() {
  if (!curve().enabled) return;
  const int hit = hitPoint(pointer, curveEdit::kPointRadius);
  if (hit <= 0 || hit >= curve().used() - 1) return;
  selected = hit;
  deleteSelected();
}

// Samples 257 points at display inputs u = i / 256, both ends included.
void CurveEditor::drawCurve(Canvas& canvas, int index, vec4 color) const {
  vec2 points[kCurveSamples + 1];
  for (int i = 0; i <= kCurveSamples; ++i)
    points[i] = displaySample(index, static_cast<float>(i) / kCurveSamples);
  canvas.lineStrip(points, kCurveSamples + 1, color, 0, 0, 1);
}

void CurveEditor::drawHistogram(Canvas& canvas) const {
  // The master channel shows all three lists overlapping, so each is drawn at half the alpha of a
  // single colour's list. Heights are scaled by 0.92 to leave the top of the plot free: a height
  // of 0.5 on a 280-point plot gives a 128.8-point column. Columns under one point are skipped.
  if (size.y < 2) return;
  const float alpha = channel == 0 ? 0.07f : 0.14f;
  for (const curveEdit::HistogramColumns& columns : curveEdit::histogramColumns(node.histogramBins(), channel, size.x)) {
    const vec4 color = withAlpha(kCurveLineColors[1 + columns.list], alpha);
    for (size_t j = 0; j < columns.heights.size(); ++j) {
      const float h = columns.heights[j] * size.y * 0.92f;
      if (h >= 1) canvas.rect({static_cast<float>(j), size.y - h}, {1, h}, color);
    }
  }
}

// Drawn back to front: histogram, grid, frame, faint other curves, diagonal, then the selected
// curve and its points. right and bottom are the last quarter-offset half-point lines inside the
// plot; a width of 604 gives 603.75. A plot too small to hold them stops after the histogram.
void CurveEditor::draw(Canvas& canvas) {
  drawHistogram(canvas);
  const float right = std::floor(2 * size.x) / 2 - 0.25f;
  const float bottom = std::floor(2 * size.y) / 2 - 0.25f;
  if (right <= 0.25f || bottom <= 0.25f) return;

  // Grid lines sit at each quarter and are snapped like snapped(): at width 604, i = 1 gives
  // floor(302) / 2 + 0.25 = 151.25.
  for (int i = 1; i <= 3; ++i) {
    const float x = std::floor(2 * size.x * static_cast<float>(i) / 4) / 2 + 0.25f;
    const float y = std::floor(2 * size.y * static_cast<float>(i) / 4) / 2 + 0.25f;
    canvas.line({x, 0.25f}, {x, bottom}, kPlotGrid, 1);
    canvas.line({0.25f, y}, {right, y}, kPlotGrid, 1);
  }
  canvas.line({0.25f, 0.25f}, {right, 0.25f}, kPlotFrame, 1);
  canvas.line({right, 0.25f}, {right, bottom}, kPlotFrame, 1);
  canvas.line({right, bottom}, {0.25f, bottom}, kPlotFrame, 1);
  canvas.line({0.25f, bottom}, {0.25f, 0.25f}, kPlotFrame, 1);

  for (int i = 0; i < kCurves; ++i)
    if (i != channel && node.curve(i).enabled) drawCurve(canvas, i, withAlpha(kCurveLineColors[i], 0.28f));
  // The identity reference, from bottom-left to top-right, drawn above the faint curves but under
  // the selected one.
  canvas.dashedLine({0.25f, bottom}, {right, 0.25f}, kCurveDiagonal, 6, 4);

  const NodeCurves::Curve& c = curve();
  // A disabled selected curve shows no line and no points; only the other curves and the diagonal
  // remain.
  if (!c.enabled) return;
  const vec3 color = kCurveLineColors[channel];
  drawCurve(canvas, channel, withAlpha(color, 0.95f));
  // Each point gets a shadow disc, 7 when selected and 6 otherwise. End points, which press never
  // drags, are filled at 0.65 alpha instead of 0.95.
  for (int i = 0; i < c.used(); ++i) {
    const vec2 p = toPixel(c.points[i]);
    const vec2 at{snapped(p.x), snapped(p.y)};
    const bool isSelected = i == selected;
    const bool isEnd = i == 0 || i == c.used() - 1;
    canvas.disc(at, isSelected ? 7 : 6, kCurvePointShadow);
    if (isSelected) canvas.disc(at, 5.5f, kCurveSelectedPoint);
    else canvas.disc(at, 4.5f, withAlpha(color, isEnd ? 0.65f : 0.95f));
  }
}

// Each toggle flips its own curve's enabled flag and marks the node changed; its icon and tooltip
// are read from that curve at each draw.
CurveChannels::CurveChannels(NodeCurves& owner) : node(owner) {
  interactive = true;
  for (int i = 0; i < kCurves; ++i) {
    Button& button = add<Button>();
    button.background = kTransparent;
    button.onClick = [this, i] {
      NodeCurves::Curve& c = node.curve(i);
      c.enabled = !c.enabled;
      node.changed();
    };
    // Looked up at each draw: the atlas is built by the canvas and may be rebuilt.
    button.iconOf = [this, i] { return Icons::instance().get(node.curve(i).enabled ? "On" : "Off"); };
    button.tooltipOf = [this, i] { return std::string(node.curve(i).enabled ? "Disable curve" : "Enable curve"); };
    toggles[i] = &button;
  }
}

void CurveChannels::layout(const Font& font) {
  for (int i = 0; i < kCurves; ++i) {
    toggles[i]->pos = {2.0f + 32.0f * static_cast<float>(i), 24};
    toggles[i]->size = {20, 20};
  }
  View::layout(font);
}

void CurveChannels::draw(Canvas& canvas) {
  for (int i = 0; i < kCurves; ++i) {
    const vec2 centre = dotCentre(i);
    canvas.drawCircles(&centre, 1, 8, withAlpha(kCurveDotColors[i], node.curve(i).enabled ? 1.0f : 0.35f), false, 3);
    if (i == selected) canvas.drawCircles(&centre, 1, 3, kCurveSelectedPoint, true, 0);
  }
}

// A click counts within 10 points of a dot's centre (squared distance 100), the first dot in order
// wins, and a click elsewhere does nothing.
void CurveChannels::click() {
  for (int i = 0; i < kCurves; ++i) {
    const vec2 d = pointer - dotCentre(i);
    if (d.x * d.x + d.y * d.y > 100) continue;
    selected = i;
    callHook(onSelect, i);
    return;
  }
}

// The children are created through add, so the panel owns them and keeps raw pointers. The two
// hooks close the loop: a dot selects the editor's channel, and a press on another curve in the
// plot moves the dot mark.
CurvesPanel::CurvesPanel(NodeCurves& owner) : node(owner) {
  channels = &add<CurveChannels>(node);
  editor = &add<CurveEditor>(node);
  reset = &add<Button>();
  reset->text = "Reset";
  resetAll = &add<Button>();
  resetAll->text = "Reset all";
  close = &add<Button>();
  close->icon = Icons::instance().get("Close");
  close->tooltip = "Close";
  close->background = kTransparent;

  // Resetting can remove the selected point, so the selection and any drag are cleared along with
  // it.
  reset->onClick = [this] {
    node.resetCurve(editor->channel);
    editor->selected = -1;
    editor->dragging = false;
  };
  resetAll->onClick = [this] {
    node.resetAll();
    editor->selected = -1;
    editor->dragging = false;
  };
  channels->onSelect = [this](int i) { editor->selectChannel(i); };
  editor->onChannel = [this](int i) { channels->selected = clampChannel(i); };
}

// The buttons are placed right to left: close 26 points in from the right, "Reset all" 6 in from
// the right edge and "Reset" 6 to its left, each as wide as its text plus 28. The editor fills the
// rest below y = 58 with 8-point margins, so a 620-wide panel gives a 604-wide plot. Both sizes
// are clamped at 0.
void CurvesPanel::layout(const Font& font) {
  node.refreshHistogram();
  const float width = size.x;
  close->pos = {width - 26, 4};
  close->size = {20, 20};
  const float allWidth = font.textWidth(resetAll->text) + 28;
  resetAll->pos = {width - 6 - allWidth, 29};
  resetAll->size = {allWidth, 22};
  const float resetWidth = font.textWidth(reset->text) + 28;
  reset->pos = {resetAll->pos.x - 6 - resetWidth, 29};
  reset->size = {resetWidth, 22};
  channels->pos = {8, 6};
  channels->size = {120, 44};
  editor->pos = {8, 58};
  editor->size = {std::max(width - 16, 0.0f), std::max(size.y - 66, 0.0f)};
  View::layout(font);
}

// The text sits 8 points inside the plot's top-left and is skipped when it is wider than the plot
// minus 16.
void CurvesPanel::drawOverlay(Canvas& canvas) {
  const std::string text = editor->selectionText();
  if (canvas.font().textWidth(text) > editor->size.x - 16) return;
  canvas.text(editor->pos + vec2{8, 8}, kCurveSelectionText, text, false);
}

}  // namespace kelvo::ui
