// The curve editor's arithmetic: plot positions both ways, point hits and curve hits,
// adding, moving and deleting points without passing a neighbour, and the histogram
// columns behind the curves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes/curves/curveEditing.h"

namespace kelvo {
namespace {

using namespace curveEdit;

// Tests the pure curve-editing helpers against a 200 by 100 plot. toPixel and fromPixel map curve
// values to plot pixels through sRGB encoding, with pixel y growing downward. hitPoint and
// hitCurve decide what a press lands on. addPoint, movePoint and deletePoint edit a ToneCurve
// while keeping x increasing with a 1e-4 gap between neighbours, and histogramColumns turns
// per-list bin counts into normalised column heights. curveOf and xs let each case be written and
// checked as a plain list of points or x values.
constexpr vec2 kPlot{200, 100};

// Copies the points into the fixed array in order and sets count to match; the callers here pass
// at most 24 points.
ToneCurve curveOf(std::vector<CurvePoint> points) {
  ToneCurve curve;
  for (size_t i = 0; i < points.size(); ++i) curve.points[i] = points[i];
  curve.count = static_cast<uint8_t>(points.size());
  return curve;
}

// Reads x only for the first used() points, so stale entries past the count never show up in a
// comparison.
std::vector<float> xs(const ToneCurve& curve) {
  std::vector<float> out;
  for (int i = 0; i < curve.used(); ++i) out.push_back(curve.points[i].x);
  return out;
}

TEST(CurveEditing, PlotPositionsAreEncodedBothWays) {
  // Pixel y runs downward, so value (0, 0) is the plot's bottom-left corner at (0, 100).
  EXPECT_EQ(toPixel({0, 0}, kPlot), (vec2{0, 100}));
  const vec2 top = toPixel({1, 1}, kPlot);
  EXPECT_NEAR(top.x, 200, 1e-4f);
  EXPECT_NEAR(top.y, 0, 1e-4f);
  // 0.18 is a linear value; its x pixel is 200 * srgbEncode(0.18), so the axis is laid out in
  // encoded space.
  const vec2 mid = toPixel({0.18f, 0.18f}, kPlot);
  EXPECT_NEAR(mid.x, 200 * srgbEncode(0.18f), 1e-4f);

  const CurvePoint back = fromPixel(mid, kPlot);
  EXPECT_NEAR(back.x, 0.18f, 1e-5f);
  EXPECT_NEAR(back.y, 0.18f, 1e-5f);
  // Positions off the plot are clamped: x -10 and y 150 (below the bottom at 100) both pin to 0.
  EXPECT_EQ(fromPixel({-10, 150}, kPlot), (CurvePoint{0, 0})) << "held to the plot";
  EXPECT_NEAR(fromPixel({500, -20}, kPlot).x, 1.0f, 1e-6f);
  EXPECT_NEAR(fromPixel({500, -20}, kPlot).y, 1.0f, 1e-6f);
  // A zero-sized plot still yields x 0 instead of failing.
  EXPECT_EQ(fromPixel({50, 50}, {0, 0}).x, 0.0f) << "an empty plot";

  // The identity curve is the plot's diagonal.
  const ToneCurve identity = identityCurve();
  // u is a fraction across the plot, so on the diagonal u 0.25 lands at pixel (50, 75).
  for (float u : {0.0f, 0.25f, 0.5f, 1.0f}) {
    const vec2 p = displaySample(identity, u, kPlot);
    EXPECT_NEAR(p.x, 200 * u, 1e-4f);
    EXPECT_NEAR(p.y, 100 * (1 - u), 1e-3f);
  }
}

TEST(CurveEditing, PointHitsTakeTheNearestWithinTheRadius) {
  // Points 1 and 2 are only 0.01 apart in x, so their hit circles overlap and the nearest-point
  // rule decides between them.
  const ToneCurve curve = curveOf({{0, 0}, {0.2f, 0.5f}, {0.21f, 0.5f}, {1, 1}});
  const vec2 a = toPixel(curve.points[1], kPlot);
  const vec2 b = toPixel(curve.points[2], kPlot);
  EXPECT_EQ(hitPoint(curve, kPlot, a, kPointRadius), 1);
  EXPECT_EQ(hitPoint(curve, kPlot, b + vec2{3, 0}, kPointRadius), 2);
  // The midpoint is equally far from both, and the higher index wins.
  EXPECT_EQ(hitPoint(curve, kPlot, (a + b) * 0.5f, kPointRadius), 2) << "a tie goes to the later point";
  EXPECT_EQ(hitPoint(curve, kPlot, {100, 0}, kPointRadius), -1);
  // Point 0 sits at pixel (0, 100); a press 9.5 above it hits and one 10.5 above misses, which
  // puts the radius between those two distances.
  EXPECT_EQ(hitPoint(curve, kPlot, {0, 100 - 9.5f}, kPointRadius), 0);
  EXPECT_EQ(hitPoint(curve, kPlot, {0, 100 - 10.5f}, kPointRadius), -1);
}

TEST(CurveEditing, AnotherCurveIsPickedOnlyWhenClearlyNearer) {
  // Curve 0 is the selected identity and curve 1 dips to 0.05 at x 0.5; curves 2 and 3 are
  // disabled, so only curve 1 competes with the selection.
  std::array<ToneCurve, 4> curves = {identityCurve(), curveOf({{0, 0}, {0.5f, 0.05f}, {1, 1}}), identityCurve(),
                                     identityCurve()};
  curves[2].enabled = false;
  curves[3].enabled = false;
  // On the red curve's dip, far below the diagonal.
  const vec2 onRed = displaySample(curves[1], 0.5f, kPlot);
  EXPECT_EQ(hitCurve(curves, 0, kPlot, onRed), 1);
  // 7 pixels below the dip is still within the 8-point reach; 9 pixels is not.
  EXPECT_EQ(hitCurve(curves, 0, kPlot, onRed + vec2{0, 7}), 1) << "within 8 points";
  EXPECT_EQ(hitCurve(curves, 0, kPlot, onRed + vec2{0, 9}), -1) << "beyond 8 points";
  // Near the end where both curves meet: not clearly nearer.
  EXPECT_EQ(hitCurve(curves, 0, kPlot, {1, 99}), -1);
  // The selected curve disabled: any curve within reach.
  curves[0].enabled = false;
  // With the selected curve disabled, curve 1 is taken near the shared end even though it is not
  // clearly nearer.
  EXPECT_EQ(hitCurve(curves, 0, kPlot, {1, 99}), 1);
  curves[1].enabled = false;
  // With both candidates disabled, a press exactly on the dip hits nothing.
  EXPECT_EQ(hitCurve(curves, 0, kPlot, onRed), -1);
  EXPECT_EQ(distanceToCurve(identityCurve(), {0, 0}, {1, 1}), 2.0f) << "a plot of no size is one point";
}

TEST(CurveEditing, AddedPointsKeepTheirDistance) {
  struct Case {
    const char* what;
    std::vector<CurvePoint> points;
    CurvePoint added;
    int index;
    std::vector<float> xs;
  };
  // index is the slot the new point takes, or -1 when it is refused. 0.50001 lies within 1e-4 of
  // 0.5, so it is pushed to 0.5001. 0.00001 and 0.99995 are too close to the ends. Between 0.5 and
  // 0.50015 there is no spot 1e-4 from both neighbours.
  const Case cases[] = {
      {"between the ends", {{0, 0}, {1, 1}}, {0.5f, 0.3f}, 1, {0, 0.5f, 1}},
      {"before an inner point", {{0, 0}, {0.6f, 0.6f}, {1, 1}}, {0.3f, 0.3f}, 1, {0, 0.3f, 0.6f, 1}},
      {"after the last inner point", {{0, 0}, {0.6f, 0.6f}, {1, 1}}, {0.8f, 0.3f}, 2, {0, 0.6f, 0.8f, 1}},
      {"pushed off a neighbour", {{0, 0}, {0.5f, 0.5f}, {1, 1}}, {0.50001f, 0.5f}, 2, {0, 0.5f, 0.5001f, 1}},
      {"too close to 0", {{0, 0}, {1, 1}}, {0.00001f, 0.5f}, -1, {0, 1}},
      {"too close to 1", {{0, 0}, {1, 1}}, {0.99995f, 0.5f}, -1, {0, 1}},
      {"no room between neighbours", {{0, 0}, {0.5f, 0.5f}, {0.50015f, 0.5f}, {1, 1}}, {0.5001f, 0.5f}, -1,
       {0, 0.5f, 0.50015f, 1}},
      {"fewer than two points", {{0, 0}}, {0.5f, 0.5f}, -1, {0}},
  };
  // Each case builds a fresh curve, and a refused add must leave the x values unchanged.
  for (const Case& c : cases) {
    ToneCurve curve = curveOf(c.points);
    EXPECT_EQ(addPoint(curve, c.added), c.index) << c.what;
    const std::vector<float> got = xs(curve);
    ASSERT_EQ(got.size(), c.xs.size()) << c.what;
    // The 1e-7 tolerance checks the 1e-4 push exactly and not approximately.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.xs[i], 1e-7f) << c.what;
  }
  std::vector<CurvePoint> full;
  // 24 evenly spaced points fill the curve, so a further add is refused and the count stays at 24.
  for (int i = 0; i < 24; ++i) full.push_back({i / 23.0f, i / 23.0f});
  ToneCurve curve = curveOf(full);
  EXPECT_EQ(addPoint(curve, {0.51f, 0.5f}), -1) << "24 points";
  EXPECT_EQ(curve.count, 24);
}

TEST(CurveEditing, MovedPointsStopShortOfTheirNeighboursAndDeletesSpareTheEnds) {
  ToneCurve curve = curveOf({{0, 0}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}});
  // The target x 0.9 stops 1e-4 short of the next point at 0.6, and y 1.5 is clamped to 1.
  EXPECT_TRUE(movePoint(curve, 1, {0.9f, 1.5f}));
  EXPECT_NEAR(curve.points[1].x, 0.6f - 1e-4f, 1e-7f);
  EXPECT_EQ(curve.points[1].y, 1.0f);
  // Point 1 now sits at 0.5999, so dragging point 2 left to 0 stops it at 0.6; y -3 is clamped to
  // 0.
  EXPECT_TRUE(movePoint(curve, 2, {0.0f, -3}));
  EXPECT_NEAR(curve.points[2].x, curve.points[1].x + 1e-4f, 1e-7f);
  EXPECT_EQ(curve.points[2].y, 0.0f);
  // End points cannot be moved: the call returns false and the point stays where it was.
  EXPECT_FALSE(movePoint(curve, 0, {0.5f, 0.5f}));
  EXPECT_FALSE(movePoint(curve, 3, {0.5f, 0.5f}));
  EXPECT_EQ(curve.points[0], (CurvePoint{0, 0}));

  EXPECT_FALSE(deletePoint(curve, 0));
  EXPECT_FALSE(deletePoint(curve, 3));
  // An index past the count is refused just like the two ends.
  EXPECT_FALSE(deletePoint(curve, 7));
  // Deleting shifts the later points down by one, leaving three points, and resets the freed slot
  // 3 to a default CurvePoint.
  EXPECT_TRUE(deletePoint(curve, 1));
  EXPECT_EQ(curve.count, 3);
  EXPECT_NEAR(curve.points[1].x, 0.6f, 1e-4f);
  EXPECT_EQ(curve.points[2], (CurvePoint{1, 1}));
  EXPECT_EQ(curve.points[3], (CurvePoint{}));
}

TEST(CurveEditing, HistogramColumnsAreLogScaledAndSmoothed) {
  // Three lists of 256 bins, all zero, to start.
  std::array<std::vector<unsigned>, 3> bins;
  for (auto& list : bins) list.assign(256, 0);
  // With every count zero there is nothing to scale by, so no columns come back.
  EXPECT_TRUE(histogramColumns(bins, 0, 100).empty()) << "all zero";
  bins[0].assign(256, 9);
  bins[1][0] = 99;  // the largest count
  bins[2][255] = 9;

  // Selector 0 returns all three lists. A width of 4.9 gives 4 columns. Every height is
  // log1p(count) / log1p(99), since 99 is the largest count in any list, so red's uniform 9s come
  // out flat.
  const auto master = histogramColumns(bins, 0, 4.9f);
  ASSERT_EQ(master.size(), 3u);
  ASSERT_EQ(master[0].heights.size(), 4u) << "one column per whole point";
  const float flat = static_cast<float>(std::log1p(9.0) / std::log1p(99.0));
  for (float h : master[0].heights) EXPECT_NEAR(h, flat, 1e-6f);
  // Green: 99 in bin 0, so column 0 holds log1p(99 / 64); its neighbour gets 15% of it.
  const float first = static_cast<float>(std::log1p(99.0 / 64) / std::log1p(99.0));
  EXPECT_NEAR(master[1].heights[0], 0.85f * first, 1e-6f);
  // Column 1 holds only the spill from column 0, and column 2 gets nothing.
  EXPECT_NEAR(master[1].heights[1], 0.15f * first, 1e-6f);
  EXPECT_NEAR(master[1].heights[2], 0.0f, 1e-6f);

  // Selector 3 returns only list 2, and the entry records that list index.
  const auto blue = histogramColumns(bins, 3, 512);
  ASSERT_EQ(blue.size(), 1u);
  EXPECT_EQ(blue[0].list, 2);
  ASSERT_EQ(blue[0].heights.size(), 512u) << "wider than the bins: a bin per column";
  // The last bin fills the last two columns; its own largest count is the scale.
  EXPECT_NEAR(blue[0].heights[511], 1.0f, 1e-6f);
  // The bin's 85% share stays in its own column and 15% spills into the column before it.
  EXPECT_NEAR(blue[0].heights[510], 0.85f, 1e-6f);
  EXPECT_NEAR(blue[0].heights[509], 0.15f, 1e-6f);

  // A width of 1.5 gives fewer than two columns, so nothing is returned.
  EXPECT_TRUE(histogramColumns(bins, 1, 1.5f).empty()) << "under two columns";
  bins[1].clear();
  EXPECT_TRUE(histogramColumns(bins, 0, 100).empty()) << "an empty list";
  // An empty list empties the all-lists result, while a single-list selector still returns its one
  // entry.
  EXPECT_EQ(histogramColumns(bins, 1, 100).size(), 1u);
}

}  // namespace
}  // namespace kelvo
