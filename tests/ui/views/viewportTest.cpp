// The viewport's placement arithmetic (fit base, pixel zoom, zoom clamp, pan snapped
// to whole points, zoom about a point), its gestures through the context (double-click
// toggle, context menu), the status note's box, and views restored with NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gpuTestContext.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/views/viewport.h"

namespace kelvo::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ViewportFitBase, FitsNeverEnlarging) {
  struct Case {
    int w, h, viewW, viewH;
    int baseW, baseH;
  } cases[] = {
      {100, 80, 1000, 800, 100, 80},     // smaller than the view: its own size
      {6000, 4000, 1200, 800, 1200, 800},  // exact ratio: the view's size on both sides
      {6000, 4000, 1000, 1000, 1000, 666}, // width limits; 666.67 truncated
      {4000, 6000, 1000, 1000, 666, 1000}, // height limits
      {3, 7, 1, 1, 1, 1},                // each side at least 1
      {5000, 1, 100, 100, 100, 1},
      {0, 80, 1000, 800, 0, 0},          // an empty image has an empty base
      {100, -1, 1000, 800, 0, 0},
      {100, 80, 0, 800, 100, 80},        // an empty view: the image's own size
  };
  for (const Case& c : cases) {
    const FitBase base = fitBase(c.w, c.h, c.viewW, c.viewH);
    EXPECT_EQ(base.width, c.baseW) << c.w << "x" << c.h << " in " << c.viewW << "x" << c.viewH;
    EXPECT_EQ(base.height, c.baseH) << c.w << "x" << c.h << " in " << c.viewW << "x" << c.viewH;
  }
}

class ViewportTest : public ::testing::Test {
protected:
  ViewportTest() : context(test::syntheticFont()) {
    context.resize(1200, 800);
    viewport = &context.root()->add<Viewport>();
    viewport->size = {1200, 800};
  }

  void show(int w, int h, vec2 viewSize) {
    viewport->size = viewSize;
    viewport->setImageSize(w, h);
    viewport->place();
  }

  Context context;
  Viewport* viewport = nullptr;
};

TEST_F(ViewportTest, PlacementReproducesTheWorkedExamples) {
  // 100 x 80 in 1000 x 800: fit is the image's own size, 100% is zoom 0.5.
  show(100, 80, {1000, 800});
  EXPECT_EQ(viewport->drawSize, (vec2{100, 80}));
  EXPECT_EQ(viewport->drawOrigin, (vec2{450, 360}));
  EXPECT_FLOAT_EQ(viewport->pixelZoom(), 0.5f);
  viewport->actual();
  EXPECT_FLOAT_EQ(viewport->zoom, 0.5f);
  EXPECT_EQ(viewport->drawSize, (vec2{50, 40}));
  viewport->setView(5, {0, 0});  // the maximum is 1 here
  EXPECT_FLOAT_EQ(viewport->zoom, 1);

  // 6000 x 4000 in 1200 x 800: base 1200 x 800, pixel zoom 2.5, zoom within [0.1, 2.5].
  show(6000, 4000, {1200, 800});
  EXPECT_EQ(viewport->drawSize, (vec2{1200, 800}));
  EXPECT_FLOAT_EQ(viewport->pixelZoom(), 2.5f);
  viewport->setView(10, {0, 0});
  EXPECT_FLOAT_EQ(viewport->zoom, 2.5f);
  EXPECT_EQ(viewport->drawSize, (vec2{3000, 2000}));
  viewport->setView(0.01f, {0, 0});
  EXPECT_FLOAT_EQ(viewport->zoom, 0.1f);
  EXPECT_EQ(viewport->drawSize, (vec2{120, 80}));
  EXPECT_EQ(viewport->drawOrigin, (vec2{540, 360}));
}

TEST_F(ViewportTest, PanIsSnappedToWholePointsAndToolsFollowTheImage) {
  show(100, 80, {1000, 801});  // centre y is floor(721 / 2) = 360
  View& tool = viewport->tools->add<View>();
  viewport->panBy({10.4f, -3.6f});
  EXPECT_EQ(viewport->pan, (vec2{10, -4}));
  EXPECT_EQ(viewport->drawOrigin, (vec2{460, 356}));
  viewport->tools->onPan({0.5f, 0.5f});  // a tool pans through the surface
  EXPECT_EQ(viewport->pan, (vec2{11, -3}));
  EXPECT_EQ(viewport->tools->pos, viewport->drawOrigin);
  EXPECT_EQ(viewport->tools->size, (vec2{100, 80}));
  EXPECT_EQ(tool.pos, (vec2{0, 0}));
  EXPECT_EQ(tool.size, (vec2{100, 80}));
  EXPECT_FALSE(viewport->tools->hidden);

  // No image: nothing drawn, the tool surface hidden, nothing divided by zero.
  show(0, 0, {1000, 800});
  EXPECT_EQ(viewport->drawSize, (vec2{0, 0}));
  EXPECT_TRUE(viewport->tools->hidden);
  EXPECT_FLOAT_EQ(viewport->pixelZoom(), 1);
  viewport->zoomAt({10, 10}, 3);
  EXPECT_FLOAT_EQ(viewport->zoom, 1);
}

TEST_F(ViewportTest, ZoomAtKeepsTheImagePointUnderThePointer) {
  show(6000, 4000, {1200, 800});
  struct Case {
    vec2 p;
    float steps;
  } cases[] = {{{300, 200}, 1}, {{1000, 50}, 3}, {{600, 400}, 5.5f}, {{17, 790}, 2}};
  for (const Case& c : cases) {
    viewport->fit();
    const vec2 before = (c.p - viewport->drawOrigin);
    const vec2 imagePoint{before.x / viewport->drawSize.x * 6000, before.y / viewport->drawSize.y * 4000};
    const float zoom = viewport->zoom;
    viewport->zoomAt(c.p, c.steps);
    EXPECT_NEAR(viewport->zoom, std::min(zoom * std::pow(1.1f, c.steps), 2.5f), 1e-5);
    const vec2 after{viewport->drawOrigin.x + imagePoint.x * viewport->drawSize.x / 6000,
                     viewport->drawOrigin.y + imagePoint.y * viewport->drawSize.y / 4000};
    // Within the snapping of the pan to whole points and of drawSize to whole points.
    EXPECT_NEAR(after.x, c.p.x, 1.5) << c.steps;
    EXPECT_NEAR(after.y, c.p.y, 1.5) << c.steps;
  }
  viewport->zoomAt({100, 100}, -100);
  EXPECT_FLOAT_EQ(viewport->zoom, 0.1f);
  viewport->zoomAt({100, 100}, kNaN);
  EXPECT_FLOAT_EQ(viewport->zoom, 0.1f);
}

TEST_F(ViewportTest, SameSizeKeepsTheViewAnotherSizeResetsIt) {
  show(6000, 4000, {1200, 800});
  viewport->setView(2, {30, -20});
  viewport->setImageSize(6000, 4000);
  EXPECT_FLOAT_EQ(viewport->zoom, 2);
  EXPECT_EQ(viewport->pan, (vec2{30, -20}));
  viewport->setImageSize(4000, 6000);
  EXPECT_FLOAT_EQ(viewport->zoom, 1);
  EXPECT_EQ(viewport->pan, (vec2{0, 0}));
  EXPECT_EQ(viewport->drawSize, (vec2{533, 800}));
}

TEST_F(ViewportTest, NonFiniteStoredViewCountsAsFit) {
  show(6000, 4000, {1200, 800});
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float zoom;
    vec2 pan;
    float expectZoom;
    vec2 expectPan;
  } cases[] = {{kNaN, {40, 40}, 1, {40, 40}},
               {2, {kNaN, 5}, 2, {0, 0}},
               {inf, {inf, -inf}, 1, {0, 0}},
               {-inf, {3, 4}, 1, {3, 4}}};
  for (const Case& c : cases) {
    viewport->setView(c.zoom, c.pan);
    EXPECT_FLOAT_EQ(viewport->zoom, c.expectZoom) << c.zoom;
    EXPECT_EQ(viewport->pan, c.expectPan) << c.zoom;
    EXPECT_TRUE(std::isfinite(viewport->drawSize.x) && std::isfinite(viewport->drawOrigin.y));
  }
  viewport->panBy({kNaN, 1});  // a bad movement moves nothing
  EXPECT_EQ(viewport->pan, (vec2{3, 4}));
}

TEST_F(ViewportTest, DoubleClickTogglesBetweenFitAndActualPixels) {
  show(6000, 4000, {1200, 800});
  context.layoutFor(1200, 800);
  context.pointerDouble({300, 200});
  EXPECT_FLOAT_EQ(viewport->zoom, 2.5f);
  // The image point under the pointer (1500, 1000) stays under it.
  EXPECT_NEAR(viewport->drawOrigin.x + 1500 * viewport->drawSize.x / 6000, 300, 1);
  EXPECT_NEAR(viewport->drawOrigin.y + 1000 * viewport->drawSize.y / 4000, 200, 1);
  context.pointerDouble({300, 200});
  EXPECT_FLOAT_EQ(viewport->zoom, 1);
  EXPECT_EQ(viewport->pan, (vec2{0, 0}));
}

TEST_F(ViewportTest, ContextMenuOffersCopyZoomHistogramAstrometry) {
  show(6000, 4000, {1200, 800});
  context.layoutFor(1200, 800);
  std::vector<std::string> calls;
  viewport->onCopyImage = [&] { calls.push_back("copy"); };
  viewport->onHistogram = [&] { calls.push_back("histogram"); };
  viewport->onAstrometry = [&] { calls.push_back("astrometry"); };
  context.pointerSecondary({100, 100});
  ASSERT_EQ(context.popup(), viewport);
  std::vector<std::string> labels;
  for (const auto& item : viewport->menu.items) labels.push_back(item.separator ? "-" : item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Copy Image", "-", "Zoom Fit", "Zoom 100%", "-", "Histogram",
                                              "Astrometry"}));

  // Rows from y 100: Copy 100..122, separator ..131, Fit ..153, 100% ..175.
  context.pointerDown({150, 160}, false, false);
  context.pointerUp({150, 160});
  EXPECT_FLOAT_EQ(viewport->zoom, 2.5f);
  EXPECT_FALSE(viewport->menu.isOpen);

  for (int row : {0, 5, 6}) {
    context.pointerSecondary({100, 100});
    viewport->menu.items[row].action();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"copy", "histogram", "astrometry"}));
  viewport->onHistogram = nullptr;  // an unset hook does nothing
  viewport->menu.items[5].action();
}

TEST_F(ViewportTest, StatusNoteIsHiddenWhenEmptyAndBoxedToTheView) {
  viewport->setStatus("Open file");
  context.layoutFor(1200, 800);
  EXPECT_FALSE(viewport->statusNote->hidden);
  EXPECT_EQ(viewport->statusNote->size, (vec2{1200, 800}));
  viewport->setStatus("");
  EXPECT_TRUE(viewport->statusNote->hidden);
  viewport->statusNote->text = "x";
  viewport->size = {0.5f, 10};
  viewport->layout(context.font());
  EXPECT_TRUE(viewport->statusNote->hidden);

  // Drawn: the box is text + 24 wide, at most the view's width - 16; a wider text
  // wraps inside it, every glyph within the box.
  Canvas canvas(test::gpu(), context.font());
  struct Case {
    std::string text;
    float viewWidth;
    float boxX, boxWidth, boxY, boxHeight;
  } cases[] = {{"Open file", 400, 152, 96, 37, 26},                          // (100 - (14 + 12)) / 2
               {std::string(60, 'w'), 400, 8, 384, 30, 40},                  // two lines
               {"StarNet: " + std::string(60, 'b') + "; loading", 400, 8, 384, 23, 54}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StatusNote note;
    note.text = c.text;
    note.size = {c.viewWidth, 100};
    canvas.begin();
    note.draw(canvas);
    ASSERT_EQ(canvas.roundedRects().size(), 1u);
    const RoundedRectInstance& box = canvas.roundedRects()[0];
    EXPECT_EQ(box.position.x, c.boxX);
    EXPECT_EQ(box.size.x, c.boxWidth);
    EXPECT_EQ(box.position.y, c.boxY);
    EXPECT_EQ(box.size.y, c.boxHeight);
    ASSERT_FALSE(canvas.vertices().empty());
    for (const UiVertex& v : canvas.vertices()) {
      EXPECT_GE(v.position.x, box.position.x);
      EXPECT_LE(v.position.x, box.position.x + box.size.x);
      EXPECT_GE(v.position.y, box.position.y);
      EXPECT_LE(v.position.y, box.position.y + box.size.y);
    }
  }
}

}  // namespace
}  // namespace kelvo::ui
