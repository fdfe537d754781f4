#pragma once
// The arithmetic of the curve editor's plot, apart from any view: where a curve point
// and a curve are drawn in a plot of a given size (both axes sRGB-encoded, points
// stored linear), which point or curve a pointer position hits, how points are added,
// moved and deleted so that they stay sorted and never pass a neighbour, and the
// columns of the input histogram drawn behind the curves. Pure functions; any thread.
#include <array>
#include <vector>

#include "common/vecmath.h"
#include "nodes/curves/toneCurve.h"

namespace kelvo::curveEdit {

// Closest approach of a new or moved point to its neighbours, and of x to 0 and 1.
inline constexpr float kGap = 1e-4f;
// Pointer radius for hitting a point, in points.
inline constexpr float kPointRadius = 10;
// Another curve is picked within this many points of the pointer...
inline constexpr float kCurveReach = 8;
// ...and only when it is more than this many points closer than the selected curve.
inline constexpr float kCurvePreference = 4;
// Returned for "no distance" (no segment).
inline constexpr float kFar = 1e30f;

// (encode(x) * W, (1 - encode(y)) * H).
vec2 toPixel(const CurvePoint& point, vec2 size);
// The linear point at plot position p (each axis held to the plot; 0 for an empty axis).
CurvePoint fromPixel(vec2 p, vec2 size);
// The plot position of the curve at display (encoded) input u.
vec2 displaySample(const ToneCurve& curve, float u, vec2 size);

// The used point whose plot position is nearest p within `radius` (later points win
// ties); -1 for none.
int hitPoint(const ToneCurve& curve, vec2 size, vec2 p, float radius);
// Squared distance from p to the polyline through displaySample at u = i / 64.
float distanceToCurve(const ToneCurve& curve, vec2 size, vec2 p);
// Another enabled curve the pointer is near enough, and clearly nearer than to the
// selected curve (reach and preference above, in points); -1 for none.
int hitCurve(const std::array<ToneCurve, 4>& curves, int selected, vec2 size, vec2 p);

// Inserts `point` between the points around its x, keeping kGap to both neighbours and
// to the ends; the new index, or -1 when the curve has fewer than 2 or already 24
// points, or there is no room.
int addPoint(ToneCurve& curve, CurvePoint point);
// Moves inner point i within kGap of its neighbours, y held to [0, 1]; false for an
// end point or an index out of use.
bool movePoint(ToneCurve& curve, int i, CurvePoint point);
// Deletes inner point i; false for an end point or an index out of use.
bool deletePoint(ToneCurve& curve, int i);

// One histogram list drawn behind the curves: its index (0 red, 1 green, 2 blue) and
// one smoothed height in [0, 1] per column of one point.
struct HistogramColumns {
  int list = 0;
  std::vector<float> heights;
};
// The lists shown for channel `channel` (all three for the master, else that color's),
// as log-scaled column heights over a plot `width` points wide, normalised by the
// largest count shown; nothing when the lists are empty, all zero or the plot is under
// 2 columns.
std::vector<HistogramColumns> histogramColumns(const std::array<std::vector<unsigned>, 3>& bins, int channel,
                                               float width);

}  // namespace kelvo::curveEdit
