// The sky overlay read from the canvas recorder: the shapes of deep-sky objects by
// their axes, pixel positions mapped to the view, the FWHM grid's choice of stars,
// and the astrometry panel view's layout and states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "astrometry/views/astrometryViews.h"
#include "gpuTestContext.h"
#include "skyField.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/statTable.h"

namespace kelvo::ui {
namespace {

// 200 x 100 pixels at 6"/px, so one arc minute is 10 pixels; the view is twice as
// large, so one arc minute is 20 points.
class AstrometryOverlayTest : public ::testing::Test {
protected:
  AstrometryOverlayTest() : context(test::syntheticFont()) {
    overlay.size = {400, 200};
    wcs = test::tanWcs(150, 30, 6, 0, false, 200, 100);
  }

  CatalogObject object(double dimMajor, double dimMinor, double raOffsetDeg = 0) const {
    CatalogObject o;
    o.kind = kCatalogGalaxy;
    o.name = "NGC 1";
    o.ra = 150 + raOffsetDeg;
    o.dec = 30;
    o.dimMajor = dimMajor;
    o.dimMinor = dimMinor;
    o.angle = 30;
    return o;
  }
  Canvas& drawn() {
    canvas.begin();
    overlay.draw(canvas);
    return canvas;
  }
  std::vector<Draw> circleDraws() {
    std::vector<Draw> found;
    for (const Draw& d : canvas.draws())
      if (d.kind == kDrawCircles) found.push_back(d);
    return found;
  }

  Context context;
  Canvas canvas{test::gpu(), context.font()};
  AstrometryOverlayView overlay;
  WCSModel wcs;
};

TEST_F(AstrometryOverlayTest, ObjectsAreShapedByTheirAxes) {
  struct Case {
    const char* what;
    double major, minor;
    float circleRadius;  // 0: no circle
    size_t strokes;
  };
  const Case cases[] = {
      {"both axes 0: a marker", 0, 0, 6, 0},
      {"one axis: a circle from the mean scale", 2, 0, 20, 0},
      {"an ellipse axis below half a point: a marker", 0.02, 0.01, 6, 0},
      {"both axes: a 65-point strip", 4, 2, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlay.setData(wcs, {object(c.major, c.minor)}, {});
    drawn();
    const std::vector<Draw> circles = circleDraws();
    EXPECT_EQ(canvas.strokes().size(), c.strokes);
    if (c.circleRadius == 0) {
      EXPECT_TRUE(circles.empty());
      continue;
    }
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_NEAR(circles[0].radius, c.circleRadius, 0.01);
    // The object's pixel (1-based) maps to (p - 0.5) x scale.
    const vec2 p = wcs.skyToPixelDeg(150, 30);
    const vec2 centre = canvas.circles()[circles[0].first].centre;
    EXPECT_NEAR(centre.x, (p.x - 0.5f) * 2, 1e-3);
    EXPECT_NEAR(centre.y, (p.y - 0.5f) * 2, 1e-3);
    EXPECT_FALSE(canvas.vertices().empty()) << "the label";
  }
  // Off the view, or without a valid WCS, nothing is drawn for it.
  overlay.setData(wcs, {object(0, 0, 1.0)}, {});
  EXPECT_TRUE(drawn().draws().empty());
  WCSModel sizeOnly;
  sizeOnly.width = 200;
  sizeOnly.height = 100;
  overlay.setData(sizeOnly, {object(0, 0)}, {});
  EXPECT_TRUE(drawn().draws().empty());
}

Star star(float x, float y, float fwhm) {
  Star s;
  s.x = x;
  s.y = y;
  s.fwhm = fwhm;
  s.flux = 1;
  return s;
}

TEST(FwhmGridStars, OneTypicalStarPerCell) {
  struct Case {
    const char* what;
    int width, height;
    std::vector<Star> stars;
    std::vector<int> cells;  // index per cell, -1 empty
  };
  std::vector<int> none(16, -1);
  auto only = [&](int cell, int index) {
    std::vector<int> c = none;
    c[static_cast<size_t>(cell)] = index;
    return c;
  };
  const Case cases[] = {
      {"3 x 100 draws nothing", 3, 100, {star(1, 1, 2)}, none},
      {"nearest the median FWHM", 40, 40, {star(2, 2, 5), star(3, 3, 2), star(4, 4, 2.1f)}, only(0, 2)},
      {"equal deviation: nearer the cell centre", 40, 40, {star(2, 2, 3), star(5.5f, 5.5f, 3)}, only(0, 1)},
      {"an exact tie keeps the earlier", 40, 40, {star(5.5f, 4.5f, 3), star(4.5f, 5.5f, 3)}, only(0, 0)},
      {"x >= 4 cw counts for the last column", 10, 8, {star(9.7f, 1, 2)}, only(3, 0)},
      {"unmeasured stars are left out", 40, 40, {star(2, 2, 0), star(2, 2, NAN)}, none},
      {"row and column", 40, 40, {star(35, 25, 2)}, only(2 * 4 + 3, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(fwhmGridStars(c.stars, c.width, c.height), c.cells) << c.what;
}

TEST_F(AstrometryOverlayTest, StarsAreDrawnWithoutAWcsToo) {
  WCSModel sizeOnly;
  sizeOnly.width = 200;
  sizeOnly.height = 100;
  overlay.setData(sizeOnly, {}, {star(20.5f, 10.5f, 3), star(180.5f, 90.5f, 8)});
  drawn();
  const std::vector<Draw> circles = circleDraws();
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_NEAR(circles[0].radius, 5, 1e-6) << "at least 5 points";
  EXPECT_NEAR(circles[1].radius, 8, 1e-6) << "scale x FWHM / 2";
  EXPECT_NEAR(canvas.circles()[circles[0].first].centre.x, 40, 1e-3);
  EXPECT_NEAR(canvas.circles()[circles[0].first].centre.y, 20, 1e-3);
}

TEST_F(AstrometryOverlayTest, ThePanelViewLaysOutItsButtonsAndTable) {
  AstrometryView view;
  view.size = {200, 0};
  int solves = 0, closes = 0;
  view.onSolve = [&] { ++solves; };
  view.onClose = [&] { ++closes; };
  view.layout(context.font());
  EXPECT_EQ(view.button->pos, (vec2{7, 7}));
  EXPECT_EQ(view.button->size, (vec2{160, 20}));
  EXPECT_EQ(view.close->pos, (vec2{173, 7}));
  EXPECT_EQ(view.table->pos, (vec2{7, 33}));
  EXPECT_EQ(view.size.y, 33 + view.table->size.y + 7);
  ASSERT_EQ(view.table->rows.size(), 7u);
  EXPECT_EQ(view.table->rows[6].first->text, "SIMBAD");

  view.button->onAction();
  view.button->onCancel();
  view.close->onClick();
  EXPECT_EQ(solves, 2);
  EXPECT_EQ(closes, 1);
  view.setRunning("Plate solving");
  EXPECT_TRUE(view.button->running);
  EXPECT_EQ(view.button->status, "Plate solving");
  view.setFailed("No image");
  EXPECT_TRUE(view.button->failed);
  view.setIdle();
  EXPECT_EQ(view.button->idleLabel, "Analyze");
  view.setStats({"12", "2.00px", "1.00\"/px", "", "", "", "none in field"});
  EXPECT_EQ(view.values[0]->text, "12");
  EXPECT_EQ(view.values[6]->text, "none in field");
}

TEST_F(AstrometryOverlayTest, AFailureNoteWrapsBetweenTheButtonAndTheTable) {
  AstrometryView view;
  view.size = {200, 0};
  view.layout(context.font());
  const float plain = view.size.y;
  EXPECT_TRUE(view.note->hidden);

  // 186 points hold 23 characters of 8 points: two lines.
  view.setFailed("ASTAP is not installed", "Install the star database in Settings");
  view.layout(context.font());
  EXPECT_FALSE(view.note->hidden);
  EXPECT_EQ(view.note->pos, (vec2{7, 33}));
  EXPECT_EQ(view.note->size.y, 2 * test::kSyntheticLineHeight);
  EXPECT_EQ(view.table->pos.y, 33 + 28 + 6);
  EXPECT_EQ(view.size.y, plain + 28 + 6);

  view.setRunning("Detecting stars");
  view.layout(context.font());
  EXPECT_TRUE(view.note->hidden);
  EXPECT_EQ(view.size.y, plain);
}

// An object larger than the field (M 42 over a small sensor): its outline is cut to
// the image, never drawn on the window around it, and its name goes inside it.
TEST_F(AstrometryOverlayTest, ALargeObjectStaysWithinTheImage) {
  overlay.setData(wcs, {object(60, 40)}, {});
  drawn();
  bool outlined = false, named = false;
  for (const Draw& d : canvas.draws()) {
    EXPECT_TRUE(d.clip.x == 0 && d.clip.y == 0 && d.clip.z == 400 && d.clip.w == 200)
        << d.kind << " cut to " << d.clip.x << ", " << d.clip.y << ", " << d.clip.z << " x " << d.clip.w;
    outlined = outlined || d.kind == kDrawStrokes;
    named = named || d.kind == kDrawTriangles;
  }
  EXPECT_TRUE(outlined);
  EXPECT_TRUE(named);
}

TEST(LabelPlacerTest, LabelsGoAboveThenBelowThenInsideAndStayInTheView) {
  // Texts of 8 points a character, lines of 14: "M 1" is 24 x 14. The view is 300 x 200.
  const Font font = test::syntheticFont();
  LabelPlacer placer(font, {300, 200});
  struct Case {
    vec2 at;
    float radius;
    bool placed;
    vec2 topLeft;
  };
  const Case cases[] = {
      {{100, 100}, 6, true, {88, 76}},    // above: 100 - 6 - 14 - 4
      {{104, 102}, 6, true, {92, 112}},   // above is taken: below, 102 + 6 + 4
      {{96, 101}, 6, false, {}},          // both taken, and too small to hold it: left out
      {{125, 100}, 6, true, {113, 76}},   // clear of the first by a point
      {{200, 10}, 6, true, {188, 20}},    // above would leave the view: below
      {{5, 150}, 6, true, {0, 126}},      // moved sideways into the view
      {{250, 100}, 150, true, {238, 93}}, // an object larger than the view: inside it
  };
  for (const Case& c : cases) {
    vec2 topLeft{-1, -1};
    EXPECT_EQ(placer.place(c.at, c.radius, "M 1", topLeft), c.placed) << c.at.x;
    if (c.placed) {
      EXPECT_EQ(topLeft, c.topLeft) << c.at.x;
    }
  }
}

}  // namespace
}  // namespace kelvo::ui
