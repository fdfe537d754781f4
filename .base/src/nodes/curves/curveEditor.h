#pragma once
// The Curves node's floating editor: ui::CurvesPanel holds the channel selector
// (ui::CurveChannels, whose dots also switch each curve on and off), the plot
// (ui::CurveEditor, where points are added, dragged and deleted over the input's
// histogram), "Reset", "Reset all" and a close button. Both plot axes are sRGB-encoded
// while the points stay linear (nodes/curveEditing.h holds the arithmetic).
//
// The views borrow the node, which outlives them: the node hands its floating
// container back through takeChrome before it goes. Owned by their parent; user-
// interface thread only.
#include <functional>
#include <string>

#include "common/vecmath.h"
#include "nodes/curves/nodeCurves.h"
#include "ui/view.h"

namespace kelvo::ui {

class Button;

// The plot of the selected curve over the input's histogram, with the other enabled
// curves faint behind it.
class CurveEditor : public View {
public:
  explicit CurveEditor(NodeCurves& node);
  // A drag cut short by the panel going away lowers the node's `adjusting` flag.
  ~CurveEditor() override;

  // (width, 280).
  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;
  // Selects a point (an inner one starts a drag), adds one on empty space of the
  // selected curve, or switches to another curve under the pointer.
  void press() override;
  void release() override;
  // Deletes the inner point under the pointer.
  void secondaryClick() override;
  void drag(vec2 delta) override;

  // Plot arithmetic at the editor's size (nodes/curveEditing.h).
  vec2 toPixel(const NodeCurves::Point& point) const;
  NodeCurves::Point fromPixel(vec2 p) const;
  vec2 displaySample(int channel, float u) const;
  int hitPoint(vec2 p, float radius) const;
  float distanceToCurve(int channel, vec2 p) const;
  int hitCurve(vec2 p) const;
  // Point edits of the selected curve; each change marks the node's curves changed.
  int addPoint(NodeCurves::Point point);
  void movePoint(int i, NodeCurves::Point point);
  void deleteSelected();
  // The channel becomes `index` (0..3), nothing selected, no drag.
  void selectChannel(int index);
  // "x %.3f   y %.3f" of the selected point in the plot's encoded space, or the
  // editor's hint.
  std::string selectionText() const;

  NodeCurves& node;
  int channel = 0;
  int selected = -1;
  bool dragging = false;
  vec2 dragPosition;
  // Called when a press on another curve selects it.
  std::function<void(int)> onChannel;

private:
  NodeCurves::Curve& curve() const { return node.curve(channel); }
  void drawCurve(Canvas& canvas, int index, vec4 color) const;
  void drawHistogram(Canvas& canvas) const;
};

// Four dots (master, red, green, blue): a click on a dot selects its curve; the
// buttons under them switch each curve on and off, each showing "On" (tooltip
// "Disable curve") or "Off" ("Enable curve") as its curve is when drawn.
class CurveChannels : public View {
public:
  explicit CurveChannels(NodeCurves& node);

  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;
  void click() override;

  NodeCurves& node;
  Button* toggles[NodeCurves::kCurves] = {};
  int selected = 0;
  std::function<void(int)> onSelect;
};

class CurvesPanel : public View {
public:
  explicit CurvesPanel(NodeCurves& node);

  // Refreshes the node's histogram, then places the selector, plot and buttons.
  void layout(const Font& font) override;
  // The editor's selection text over the plot's top-left, when it fits.
  void drawOverlay(Canvas& canvas) override;

  NodeCurves& node;
  CurveChannels* channels = nullptr;
  CurveEditor* editor = nullptr;
  Button* reset = nullptr;
  Button* resetAll = nullptr;
  Button* close = nullptr;  // its click is the owner's
};

}  // namespace kelvo::ui
