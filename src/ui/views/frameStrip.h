#pragma once
// ui::FrameStrip: the row above the node panel for browsing one stacking node's light
// frames: a colored cell per frame with the current one marked (the bar, from two
// frames on), a status line with the frame's number and measurements, and once there
// are two samples, a graph of one metric with its rejection threshold as a draggable
// line. Knows nothing of stacking: bound to a FrameStripOwner, it shows the owner's
// content whenever it is laid out and routes the user's choices to it through the five
// callbacks; unbound, its owner sets what it shows.
//
// Geometry (W x H): bar height b = 13 from two frames on, else 0; graph height
// G = max(H - b, 0) with a 30-point header row; the plot box inside it from T to T + P
// (plotBox). Frame i of n sits at x = W (i + 0.5) / n in the graph and in the cell
// [floor(W i / n), floor(W (i + 1) / n)) of the bar. Metrics 0 and 1 grow upwards,
// 2 and 3 downwards, so better frames are always higher.
//
// Invariants: index is -1 exactly when count is 0, else within [0, count - 1]; the plot
// shows only with two samples or more. Owns its three controls (children). User-
// interface thread only.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/frameStripBinding.h"
#include "ui/view.h"

namespace kelvo::ui {

class Button;
class Segmented;

struct PlotRange {
  double lo = 0;
  double hi = 1;
  bool valid = false;
};

class FrameStrip : public View, public FrameStripDisplay {
public:
  static constexpr float kBarHeight = 13;
  static constexpr float kHeaderHeight = 30;
  // The threshold line is grabbed within this many points.
  static constexpr float kThresholdGrab = 12;

  // The plot box: values at normalised height e lie at y = top + (1 - e) height.
  struct PlotBox {
    float top = 0;
    float height = 1;
  };
  // One status column: its label and the width kept for its value.
  struct StatusColumn {
    const char* label;
    float valueWidth;
  };

  FrameStrip();

  void bind(FrameStripOwner* owner) override;
  // Shows the bound owner's content; nothing when unbound.
  void refresh();
  void setCount(int count);
  void setColors(std::vector<vec4> colors);
  void setIndex(int index);
  void setPlot(std::vector<FramePoint> samples, FrameThresholds thresholds, FrameSteps steps);
  void clearPlot();

  // Wheel stepping: a positive amount moves to earlier frames.
  void step(float amount);
  // Whether the shell should step the strip for a wheel at this y.
  bool scrubBand(float y) const;
  // Chooses the frame under x.
  void scrub(float x);
  bool thresholdHovered(vec2 p) const;
  void setThresholdFromY(float y);
  void refreshRanges();

  float barHeight() const;
  float graphHeight() const;
  PlotBox plotBox() const;
  // The selected metric, 0 to 3 (taken as 0 beyond).
  int metric() const;
  std::vector<StatusColumn> statusColumns(const Font& font) const;
  // One text of the status line: what, where (x, and its line: the top of line k is
  // at (30 - line height) / 2 + k x line height) and in which color.
  struct StatusText {
    std::string text;
    float x;
    vec4 color;
    int line = 0;
  };
  // The status line for the current frame: the frame column, then either the
  // measurements (flagged against the thresholds) or the frame's error, wrapped in the
  // room left of the close button onto lines below the header, over the graph, as far
  // as the bar (the last line that fits ends with "…" when more is left). Empty without
  // a current frame.
  std::vector<StatusText> statusLine(const Font& font) const;
  // Decimals for labels of a range drawn over `plotHeight` points.
  static int decimals(const PlotRange& range, float plotHeight);

  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;
  void drawOverlay(Canvas& canvas) override;
  void press() override;
  void release() override;
  void click() override;
  void drag(vec2 delta) override;
  CursorStyle cursorStyle() const override;

  std::function<void(int)> onIndex;
  std::function<void(int, double)> onThreshold;
  std::function<void()> onThresholdDone;
  std::function<void(int)> onAuto;
  std::function<void()> onClose;
  Segmented* metricSelector = nullptr;
  Button* autoButton = nullptr;
  Button* closeButton = nullptr;
  int count = 0;
  int index = -1;
  std::vector<vec4> colors;
  std::vector<FramePoint> samples;
  FrameThresholds thresholds;
  FrameSteps steps;
  std::array<PlotRange, 4> ranges;
  bool plotShown = false;
  vec2 pressPoint;
  bool dragged = false;
  bool pressInGraph = false;
  bool pressInBar = false;
  bool draggingThreshold = false;

private:
  FrameStripOwner* owner_ = nullptr;

  // The metric's y for a value, or NaN when the range is empty.
  float valueY(int metric, double value) const;
  void drawGraph(Canvas& canvas) const;
  void drawStatus(Canvas& canvas) const;
  void drawPills(Canvas& canvas) const;
};

// A sample's value of a metric, and whether it counts (FWHM above 0, the others when
// a number).
float metricValue(const FramePoint& sample, int metric);
bool metricCounts(const FramePoint& sample, int metric);
float metricThreshold(const FrameThresholds& thresholds, int metric);
float metricStep(const FrameSteps& steps, int metric);

}  // namespace kelvo::ui
