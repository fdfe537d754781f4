#pragma once
// ui::StretchPlot: the Stretch node's curve editor, the content of its floating panel:
// the luminance histogram of the node's input with the current tone curve over it, in
// the full range view (the data axis, with draggable black and white points) or the
// zoom view ([0, 1] between them), both on a log axis; a drag on the plot changes the
// node's parameters through its setters (StretchPlotModel holds that arithmetic).
// Above the plot: the mode, "Auto", the view switch, the drag target (Asinh) or the
// "Local" slider (GHS), and the close button.
//
// Owns its children (the surface that takes the pointer, the buttons, combos and the
// slider) and the model; borrows the node, which outlives the panel. Reads the node's
// parameters and histograms at every layout and draw; its controls are bound to the
// node's mode and the model's view, so only the mode's own controls show and the view
// switch names the other view. User-interface thread only.
#include <functional>

#include "stretch/stretchPlotModel.h"
#include "ui/view.h"

namespace kelvo {

class NodeStretch;

namespace ui {

class Button;
class Combo;
class Slider;
class StretchPlot;

// The plot's area: hands the pointer's press, drags and release to the plot's model
// and asks it for the cursor. Does nothing without a plot.
class StretchPlotSurface : public View {
public:
  explicit StretchPlotSurface(StretchPlot* plot);
  ~StretchPlotSurface() override;

  void press() override;
  void release() override;
  void drag(vec2 delta) override;
  CursorStyle cursorStyle() const override;

private:
  StretchPlot* plot_;
};

class StretchPlot : public View {
public:
  explicit StretchPlot(NodeStretch& node);
  ~StretchPlot() override;

  // What the close button does.
  void setClose(std::function<void()> close);

  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;

  // The plot's rectangle in the panel (x, y, width, height): below the controls, with
  // a line under it for the axis labels.
  vec4 plotRect(float lineHeight) const;

  StretchPlotModel& model() { return model_; }
  StretchPlotSurface& surface() { return *surface_; }
  Button& zoomButton() { return *zoom_; }
  Combo& dragTargetCombo() { return *dragTarget_; }
  Combo& modeCombo() { return *mode_; }
  Button& autoButton() { return *auto_; }
  Slider& localSlider() { return *local_; }
  Button& closeButton() { return *close_; }

private:
  void drawGrid(Canvas& canvas, vec4 r);
  void drawHistogram(Canvas& canvas, vec4 r);
  void drawFullCurve(Canvas& canvas, vec4 r, vec4 color, float width);
  void drawLevelLines(Canvas& canvas, vec4 r);
  void drawZoomCurve(Canvas& canvas, vec4 r, vec4 color, float width);
  void drawProtectLines(Canvas& canvas, vec4 r);
  void drawHandleLabel(Canvas& canvas, vec4 r, float x, const char* label);
  void drawAxisLabels(Canvas& canvas, vec4 r);
  // Whether the handle or the curve is being dragged or lies under the pointer.
  bool active(int target) const;

  NodeStretch& node_;
  StretchPlotModel model_;
  StretchPlotSurface* surface_ = nullptr;
  Button* zoom_ = nullptr;
  Combo* dragTarget_ = nullptr;
  Combo* mode_ = nullptr;
  Button* auto_ = nullptr;
  Slider* local_ = nullptr;
  Button* close_ = nullptr;
};

}  // namespace ui
}  // namespace kelvo
