// The canvas's CPU half, without a GPU: command merging, snapping, clips and
// polylines, read from the recorded arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "syntheticFont.h"
#include "ui/canvasRecorder.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr vec4 kRed{1, 0, 0, 1};
constexpr vec4 kBlue{0, 0, 1, 1};

// Exact equality on all four components, for values the tests expect to pass through unchanged.
bool same(vec4 a, vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The recorder with the step the GPU side runs before recording.
struct Recorder : CanvasRecorder {
  using CanvasRecorder::CanvasRecorder;
  using CanvasRecorder::closeTris;
};

// Positions built from float sums, such as 10.0 + 5.3, are compared within 1e-5 rather than
// exactly.
void expectNear(vec2 actual, vec2 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5);
  EXPECT_NEAR(actual.y, expected.y, 1e-5);
}

// begin() runs here, so each test starts inside a frame; font is declared before canvas, so it is
// built first.
class CanvasRecorderTest : public ::testing::Test {
protected:
  CanvasRecorderTest() : font(test::syntheticFont()), canvas(font) { canvas.begin(); }

  // The commands as the GPU side records them (the open triangle command closed).
  std::vector<Draw> commands() {
    // The trailing triangle command only appears in draws() once closed; calling this twice in a
    // row gives the same list.
    canvas.closeTris();
    return canvas.draws();
  }

  Font font;
  Recorder canvas;
};

TEST_F(CanvasRecorderTest, TrianglesMergeUntilTheClipOrAnotherKindChanges) {
  canvas.rect({0, 0}, {10, 10}, kRed);
  canvas.rect({20, 0}, {10, 10}, kRed);
  // Each rect is six vertices, so the two rects share one command of 12.
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].count, 12u);

  // A clip change opens a new command; so does popping it.
  canvas.pushClip({0, 0}, {50, 50});
  canvas.rect({0, 20}, {10, 10}, kRed);
  canvas.popClip();
  canvas.rect({0, 40}, {10, 10}, kRed);
  std::vector<Draw> draws = commands();
  ASSERT_EQ(draws.size(), 3u);
  // The clipped rect's command starts after the first 12 vertices, and the unclipped one after it
  // at 12 + 6 = 18.
  EXPECT_EQ(draws[1].first, 12u);
  EXPECT_EQ(draws[1].count, 6u);
  EXPECT_TRUE(same(draws[1].clip, {0, 0, 50, 50}));
  EXPECT_EQ(draws[2].first, 18u);
  // A negative clip width stands for no clip, the state popClip restores.
  EXPECT_LT(draws[2].clip.z, 0);

  // A rounded rectangle splits the triangles and keeps the painter's order.
  canvas.roundedRect({0, 0}, {10, 10}, kBlue, 2, true);
  canvas.rect({0, 0}, {5, 5}, kRed);
  draws = commands();
  ASSERT_EQ(draws.size(), 5u);
  // The rounded rectangle closes the triangle command at 6, and the rect after it opens a new one
  // at vertex 24.
  EXPECT_EQ(draws[2].count, 6u);
  EXPECT_EQ(draws[3].kind, kDrawRoundedRects);
  EXPECT_EQ(draws[4].kind, kDrawTriangles);
  EXPECT_EQ(draws[4].first, 24u);
}

TEST_F(CanvasRecorderTest, EmptyTriangleCommandsAreDropped) {
  canvas.text({0, 0}, kRed, "   ");  // spaces draw nothing
  canvas.roundedRect({0, 0}, {10, 10}, kBlue, 2, true);
  canvas.text({0, 0}, kRed, "");
  // Spaces and the empty string add no vertices, so the triangle commands on either side of the
  // rounded rectangle are empty and dropped.
  const std::vector<Draw> draws = commands();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].kind, kDrawRoundedRects);
}

TEST_F(CanvasRecorderTest, InstancesJoinWhenContiguousWithTheSameClip) {
  canvas.roundedRect({0, 0}, {10, 10}, kBlue, 2, true);
  canvas.shadow({0, 0}, {10, 10}, 2, 4, 0.5f);
  canvas.gradient({0, 0}, {10, 10}, kRed, kBlue, 3);
  canvas.indeterminateProgress({0, 0}, {50, 4}, 2, 0.5f);
  canvas.indeterminateProgress({0, 10}, {50, 4}, 2, 0.5f);
  canvas.line({0, 0}, {10, 0}, kRed);
  canvas.line({0, 5}, {10, 5}, kBlue, 2);
  canvas.pushClip({0, 0}, {20, 20});
  canvas.line({0, 9}, {10, 9}, kBlue);
  const std::vector<Draw> draws = commands();
  // The shadow and the radius-3 gradient also become rounded-rect instances, so the first three
  // calls make one command of 3. The two lines join despite differing colour and width, and the
  // clip change splits off the third at stroke 2.
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0].kind, kDrawRoundedRects);
  EXPECT_EQ(draws[0].count, 3u);
  EXPECT_EQ(draws[1].kind, kDrawIndeterminate);
  EXPECT_EQ(draws[1].count, 2u);
  EXPECT_EQ(draws[2].kind, kDrawStrokes);
  EXPECT_EQ(draws[2].count, 2u);
  EXPECT_EQ(draws[3].first, 2u);

  const std::vector<RoundedRectInstance>& rr = canvas.roundedRects();
  ASSERT_EQ(rr.size(), 3u);
  // Filled means outline 0; the shadow stores black at its alpha in colorA, and the gradient its
  // two colours.
  EXPECT_EQ(rr[0].outline, 0);
  EXPECT_TRUE(same(rr[1].colorA, {0, 0, 0, 0.5f}));
  EXPECT_EQ(rr[1].shadowBlur, 4);
  EXPECT_EQ(rr[1].shadowAlpha, 0.5f);
  EXPECT_TRUE(same(rr[2].colorA, kRed) && same(rr[2].colorB, kBlue));
}

TEST_F(CanvasRecorderTest, CirclesJoinOnlyWithTheSameStyle) {
  const vec2 centres[3] = {{1, 1}, {2, 2}, {3, 3}};
  canvas.drawCircles(centres, 2, 4, kRed, true);
  canvas.drawCircles(centres + 2, 1, 4, kRed, true);
  canvas.drawCircles(centres, 1, 4, kBlue, true);
  canvas.drawCircles(centres, 1, 4, kRed, true);
  canvas.drawCircles(centres, 1, 4, kRed, false, 2);
  canvas.drawCircles(centres, 1, 4, kRed, false);
  canvas.drawCircles(centres, 0, 4, kRed, true);
  const std::vector<Draw> draws = commands();
  // Counts 2 + 1 + 1 + 1 + 1 + 1 + 0 give 7 circles. Only the first two calls match in colour,
  // radius and style, so five commands remain.
  ASSERT_EQ(draws.size(), 5u);
  EXPECT_EQ(draws[0].count, 3u);
  // ring is 1 for filled circles, -2 for a ring of width 2 and 0 for a ring with no width given.
  EXPECT_EQ(draws[0].ring, 1);
  EXPECT_EQ(draws[3].ring, -2);
  EXPECT_EQ(draws[4].ring, 0);
  EXPECT_EQ(canvas.circles().size(), 7u);
}

TEST_F(CanvasRecorderTest, SnapsCornersButNotSizesOrStrokePoints) {
  canvas.push({10.3f, 20.9f});
  // Corners are floored to the half-point grid after translation: 10.3 + 0.1 = 10.4 becomes 10.0
  // and 20.9 becomes 20.5. The 5.3 width is added unsnapped, so the right edge is 15.3.
  canvas.rect({0.1f, 0}, {5.3f, 2}, kRed);
  const std::vector<UiVertex>& v = canvas.vertices();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].position, (vec2{10.0f, 20.5f}));  // top-left, snapped
  expectNear(v[1].position, {10.0f, 22.5f});         // bottom-left
  expectNear(v[2].position, {15.3f, 20.5f});         // top-right: the size is not snapped
  expectNear(v[5].position, {15.3f, 22.5f});         // bottom-right
  EXPECT_EQ(v[0].uv, font.whiteUv());

  canvas.roundedRect({0.2f, 0.2f}, {4, 4}, kRed, 1, false);
  // 10.3 + 0.2 = 10.5 is already on the grid; 20.9 + 0.2 = 21.1 floors to 21.0, while circle
  // centres keep 21.1.
  EXPECT_EQ(canvas.roundedRects()[0].position, (vec2{10.5f, 21.0f}));
  EXPECT_EQ(canvas.roundedRects()[0].outline, 1);

  const vec2 centre{0.2f, 0.2f};
  canvas.drawCircles(&centre, 1, 3, kRed, true);
  EXPECT_NEAR(canvas.circles()[0].centre.x, 10.5f, 1e-5);
  EXPECT_NEAR(canvas.circles()[0].centre.y, 21.1f, 1e-5);

  canvas.line({0.2f, 0.2f}, {5, 0.2f}, kRed);
  EXPECT_NEAR(canvas.strokes()[0].start.x, 10.5f, 1e-5);

  canvas.pop();
  // After pop the translation is gone: the disc's first vertex is (3.5, 3.0), with 3.7 and 3.2
  // floored, and the disc adds 48 vertices.
  canvas.disc({3.7f, 3.2f}, 2, kRed);
  EXPECT_EQ(canvas.vertices()[6].position, (vec2{3.5f, 3.0f}));
  EXPECT_EQ(canvas.vertices().size(), 6u + 48u);
}

TEST_F(CanvasRecorderTest, RadiusIsClampedToACapsule) {
  // Radius 50 on an 8-point-high box is clamped to half that height, 4; a negative radius becomes
  // 0.
  canvas.roundedRect({0, 0}, {20, 8}, kRed, 50, true);
  canvas.roundedRect({0, 0}, {20, 8}, kRed, -3, true);
  // A negative radius on rect keeps it a plain six-vertex quad, with no rounded-rect instance.
  canvas.rect({0, 0}, {20, 8}, kRed, -3);  // square: a quad
  // The bar's radius 9 is likewise clamped to half its 6-point height, 3.
  canvas.indeterminateProgress({0, 0}, {20, 6}, 9, 0);
  EXPECT_EQ(canvas.roundedRects()[0].radius, 4);
  EXPECT_EQ(canvas.roundedRects()[1].radius, 0);
  EXPECT_EQ(canvas.roundedRects().size(), 2u);
  EXPECT_EQ(canvas.vertices().size(), 6u);
  EXPECT_EQ(canvas.indeterminates()[0].radius, 3);
}

TEST_F(CanvasRecorderTest, EmptyOrTransparentPrimitivesDrawNothing) {
  canvas.roundedRect({0, 0}, {0, 5}, kRed, 1, true);
  canvas.roundedRect({0, 0}, {5, 5}, {1, 0, 0, 0}, 1, true);
  canvas.gradient({0, 0}, {5, -1}, kRed, kBlue, 0);
  canvas.shadow({0, 0}, {5, 5}, 1, 0, 0.5f);
  canvas.shadow({0, 0}, {5, 5}, 1, 4, 0);
  canvas.indeterminateProgress({0, 0}, {5, 0}, 1, 0);
  canvas.line({0, 0}, {5, 0}, kRed, 0);
  canvas.line({0, 0}, {5, 0}, {1, 0, 0, 0});
  canvas.lineStrip(nullptr, 3, kRed, 0, 0, 1);
  const vec2 one{0, 0};
  canvas.lineStrip(&one, 1, kRed, 0, 0, 1);
  // Zero or negative sizes, zero alpha, blur, shadow alpha or width, null points and a single
  // point each record nothing.
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(canvas.roundedRects().empty() && canvas.strokes().empty() && canvas.vertices().empty());
}

TEST_F(CanvasRecorderTest, ClipsWidenToTheGridAndIntersect) {
  canvas.push({0.3f, 0});
  // Clips widen outward to the grid. x 10.3 and y 10.2 floor to 10.0, the right edge 30.4 rises to
  // 30.5 and the bottom 15.2 to 15.5, giving 20.5 by 5.5.
  canvas.pushClip({10, 10.2f}, {20.1f, 5});
  EXPECT_TRUE(same(canvas.clipRect(), {10.0f, 10.0f, 20.5f, 5.5f}));
  canvas.pushClip({25, 0}, {100, 12});
  // Intersected with the outer clip, x 25.3 floors to 25.0 against the right edge 30.5, giving
  // width 5.5; the bottom is min(15.5, 12), giving height 2.
  EXPECT_TRUE(same(canvas.clipRect(), {25.0f, 10.0f, 5.5f, 2.0f}));
  canvas.pushClip({100, 100}, {5, 5});  // disjoint: empty, never negative
  EXPECT_EQ(canvas.clipRect().z, 0);
  EXPECT_EQ(canvas.clipRect().w, 0);
  canvas.popClip();
  canvas.popClip();
  canvas.popClip();
  EXPECT_LT(canvas.clipRect().z, 0);
  canvas.pop();
  EXPECT_EQ(canvas.translation(), (vec2{0, 0}));

  canvas.pushClip({0, 0}, {5, 5});
  canvas.begin();  // a new frame forgets stacks and arrays
  EXPECT_LT(canvas.clipRect().z, 0);
  EXPECT_TRUE(canvas.draws().empty());
}

TEST_F(CanvasRecorderTest, GradientQuadRunsLeftToRight) {
  canvas.gradient({0, 0}, {10, 4}, kRed, kBlue, 0);
  const std::vector<UiVertex>& v = canvas.vertices();
  ASSERT_EQ(v.size(), 6u);
  for (const UiVertex& vertex : v) {
    // With radius 0 the gradient is a six-vertex quad: left-edge vertices at x = 0 carry the first
    // colour, the rest the second.
    EXPECT_TRUE(same(vertex.color, vertex.position.x == 0 ? kRed : kBlue));
  }
}

TEST_F(CanvasRecorderTest, TextPlacesGlyphsAndItsShadow) {
  canvas.text({10, 20}, kRed, "AB", true);
  const std::vector<UiVertex>& v = canvas.vertices();
  ASSERT_EQ(v.size(), 24u);  // two shadow glyphs, then two glyphs
  const vec2 offset = test::kSyntheticGlyphOffset;
  // The shadow is the same glyph one point lower, in kTextShadow, recorded before the glyphs
  // themselves.
  EXPECT_EQ(v[0].position, (vec2{10 + offset.x, 21 + offset.y}));
  EXPECT_TRUE(same(v[0].color, kTextShadow));
  EXPECT_EQ(v[12].position, (vec2{10 + offset.x, 20 + offset.y}));
  // The second glyph starts one advance right; vertex 17, the last of the first glyph's quad, is
  // its bottom-right.
  EXPECT_EQ(v[18].position, (vec2{10 + test::kSyntheticAdvance + offset.x, 20 + offset.y}));
  EXPECT_EQ(v[17].position, (vec2{10 + offset.x + test::kSyntheticGlyphSize.x, 20 + offset.y + test::kSyntheticGlyphSize.y}));
  EXPECT_EQ(v[12].texture, 0);
  EXPECT_EQ(commands().size(), 1u);

  Icon icon{{0.25f, 0}, {0.5f, 1}, {16, 16}};
  canvas.icon({1, 1}, icon);
  // Icons use texture 1 and white. Vertex 29 is the icon quad's bottom-right, at 1 + 16 = 17 with
  // the icon's second uv.
  EXPECT_EQ(canvas.vertices()[24].texture, 1);
  EXPECT_TRUE(same(canvas.vertices()[24].color, {1, 1, 1, 1}));
  EXPECT_EQ(canvas.vertices()[29].uv, (vec2{0.5f, 1}));
  EXPECT_EQ(canvas.vertices()[29].position, (vec2{17, 17}));
}

TEST_F(CanvasRecorderTest, PolylineSkipsCoincidentPointsAndCarriesTheDashPhase) {
  canvas.push({100, 0});
  const vec2 points[] = {{0, 0}, {3, 0}, {3, 0}, {3, 4}, {3, 4}};
  canvas.lineStrip(points, 5, kRed, 2, -1, 2);
  const std::vector<StrokeInstance>& s = canvas.strokes();
  ASSERT_EQ(s.size(), 2u);
  // The translation of 100 is added to each point, and the repeated points produce no segment,
  // leaving two strokes.
  EXPECT_EQ(s[0].start, (vec2{100, 0}));
  EXPECT_EQ(s[0].end, (vec2{103, 0}));
  EXPECT_EQ(s[0].distance, 0);
  EXPECT_EQ(s[1].start, (vec2{103, 0}));
  // distance is the length drawn before the segment, so the dash pattern continues: 0, then 3.
  EXPECT_EQ(s[1].distance, 3);
  EXPECT_EQ(s[0].gap, 0);  // a negative gap counts as none
  EXPECT_EQ(s[0].startCap, 1);
  EXPECT_EQ(s[0].endCap, 0);
  EXPECT_EQ(s[1].startCap, 0);
  EXPECT_EQ(s[1].endCap, 1);
  EXPECT_EQ(s[0].width, 2);
  // e = width / 2 + 0.75; the first point's offset is the normal of its segment.
  EXPECT_EQ(s[0].startOffset, (vec2{0, 1.75f}));
  const std::vector<Draw> draws = commands();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].count, 2u);
}

TEST_F(CanvasRecorderTest, TwoPointLinesUseTheFirstOffsetAtBothEnds) {
  canvas.dashedLine({0, 0}, {0, 10}, kRed, 3, 2);
  const StrokeInstance& s = canvas.strokes()[0];
  // Width 1 gives e = 1.25. The segment runs along +y, so its normal offset is (-1.25, 0), and
  // with no second segment the end repeats it.
  EXPECT_EQ(s.startOffset, (vec2{-1.25f, 0}));
  EXPECT_EQ(s.endOffset, s.startOffset);
  EXPECT_EQ(s.width, 1);
  EXPECT_EQ(s.dash, 3);
  EXPECT_EQ(s.gap, 2);
  EXPECT_EQ(s.startCap + s.endCap, 2);
}

TEST_F(CanvasRecorderTest, MitreIsLimitedAtSharpCorners) {
  const float e = 1.0f / 2 + 0.75f;
  // A right angle: the mitre reaches e / cos(45 degrees) along the bisector.
  const vec2 square[] = {{0, 0}, {10, 0}, {10, 10}};
  canvas.lineStrip(square, 3, kRed, 0, 0, 1);
  const vec2 corner = canvas.strokes()[0].endOffset;
  EXPECT_NEAR(std::hypot(corner.x, corner.y), e * std::sqrt(2.0f), 1e-4);
  // The next segment starts from the same corner offset, so the join has no gap.
  EXPECT_EQ(canvas.strokes()[1].startOffset, corner);

  // Nearly reversing: limited to 4e.
  const vec2 hairpin[] = {{0, 0}, {10, 0}, {0, 0.2f}};
  canvas.lineStrip(hairpin, 3, kRed, 0, 0, 1);
  // The square strip took strokes 0 and 1, so the hairpin's corner ends stroke 2.
  const vec2 sharp = canvas.strokes()[2].endOffset;
  EXPECT_NEAR(std::hypot(sharp.x, sharp.y), 4 * e, 1e-4);

  // Exactly reversing: the bisector vanishes and the incoming normal is used.
  const vec2 reverse[] = {{0, 0}, {10, 0}, {0, 0}};
  canvas.lineStrip(reverse, 3, kRed, 0, 0, 1);
  EXPECT_EQ(canvas.strokes()[4].endOffset, (vec2{0, e}));
}

}  // namespace
}  // namespace kelvo::ui
