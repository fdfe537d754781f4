#pragma once
// ui::StretchPlotModel: the arithmetic of the Stretch node's curve editor without its
// drawing: the two views of the horizontal axis (the full data range, and the zoom on
// [0, 1] between the black and white points, both logarithmic), the handles and the
// curve a pointer may grab, and how a drag turns into the node's parameters.
//
// Works directly on the node: reads its parameters and histogram range at every call
// and changes them only through its setters. Holds the view flag, the surface size
// (set by the view at layout), the drag state and the grabbed level. UI thread only.
#include <cstdint>
#include <vector>

#include "common/vecmath.h"
#include "ui/cursorStyle.h"

namespace kelvo {

class NodeStretch;

namespace ui {

class StretchPlotModel {
public:
  // What a press grabbed.
  enum Target : int32_t {
    kNone = 0,
    kBlack = 1,
    kWhite = 2,
    kCurve = 3,
    kLowProtect = 4,
    kSymmetry = 5,
    kHighProtect = 6,
  };
  // What a curve drag changes in Asinh mode (the drag-target combo's items).
  enum AsinhDrag : int32_t { kDragMidtone = 0, kDragStrength = 1 };

  // ln(10001): the log axis spans fractions 1e-4 (e^(t L) - 1) of its range.
  static constexpr float kLogSpan = 9.210441f;
  // Handles within this many points of the pointer can be grabbed; the curve within
  // kCurveReach.
  static constexpr float kHandleReach = 10;
  static constexpr float kCurveReach = 12;
  // The zoom view's curve is not grabbed this close to the surface's sides.
  static constexpr float kCurveMargin = 6;

  explicit StretchPlotModel(NodeStretch& node);

  NodeStretch& node() const { return node_; }

  // Full range (true at the start) or zoom.
  bool fullRange() const { return fullRange_; }
  void toggleView() { fullRange_ = !fullRange_; }
  void setSurfaceSize(vec2 size) { size_ = size; }
  vec2 surfaceSize() const { return size_; }
  AsinhDrag asinhDrag = kDragMidtone;

  // The axis fraction of horizontal fraction t in [0, 1], and back (v held to [0, 1]).
  static float logFraction(float t);
  static float logPosition(float v);

  // The data value at x in the full range view: the histogram's full minimum when the
  // range is empty or the surface is at most 1 wide.
  float axisValue(float x) const;
  // The position of data value v on a surface w wide; 0 for w <= 0 or an empty range.
  float axisLocal(float v, float w) const;
  // The position of normalised input t (held to [0, 1]) in the current view.
  float normLocal(float t, float w) const;
  // The normalised input at x in the current view, within [0, 1].
  float normAt(float x) const;
  float blackPoint() const;
  float whitePoint() const;
  // The node's curve at normalised input t, within [0, 1].
  float response(float t) const;

  // The handle within reach of p.x (nearest; a tie goes to symmetry, low protect, high
  // protect, black, white in that order), or kNone. The zoom view has handles only in
  // GHS mode; the black and white points only the full range view.
  int axisGrab(vec2 p) const;
  // Distance from p to the zoom view's curve (64 segments over the log axis); 1e9 for
  // a surface under 4 points in either direction.
  float curveDistance(vec2 p) const;
  // Whether p is within reach of the full range view's curve where it runs between
  // the black and white points; `level` then holds the normalised input there, within
  // [1e-5, 0.99999].
  bool fullCurveHit(vec2 p, float& level) const;

  // Pointer handling, in surface coordinates. A press that grabs something raises the
  // node's `adjusting` flag until the release.
  void pressPlot(vec2 p);
  void releasePlot();
  void dragPlot(vec2 delta);
  // 1 (left-right) over or dragging a handle, 3 (up-down) over or dragging the curve,
  // else 0.
  CursorStyle plotCursor(vec2 p) const;

  int target() const { return target_; }
  float grabbedLevel() const { return grabbed_; }
  // "Black", "White", "Low", "Sym", "High"; empty for the curve and none.
  static const char* handleLabel(int target);

  // The histogram drawn over n columns: each column's bins along the log axis, as
  // ln(1 + mean count) / ln(1 + largest count), smoothed 0.15 / 0.7 / 0.15 with its
  // neighbours. Empty for no bins, all-zero bins or n < 1.
  static std::vector<float> histogramColumns(const std::vector<uint32_t>& bins, int n);

private:
  bool curveWithinReach(vec2 p) const;
  void dragCurve();

  NodeStretch& node_;
  vec2 size_;
  vec2 pointer_;
  float grabbed_ = 0.5f;
  int target_ = kNone;
  bool fullRange_ = true;
};

}  // namespace ui
}  // namespace kelvo
