// What the widgets record into the canvas, read back from its CPU arrays (the canvas
// is made on the test GPU context for its atlases; nothing is drawn): text placement by
// alignment and fitting, a combo's label beside its value, a button's bound face, the operation button's bars, the node card's header.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gpuTestContext.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/slider.h"

namespace kelvo::ui {
namespace {

class ControlsDrawTest : public ::testing::Test {
protected:
  void SetUp() override {
    canvas = std::make_unique<Canvas>(test::gpu(), font);
    canvas->begin();
  }

  // The left edges of the glyph quads drawn (in points), six vertices per glyph, from
  // the given vertex on.
  std::vector<float> glyphLefts(size_t from = 0) const {
    std::vector<float> lefts;
    const auto& v = canvas->vertices();
    for (size_t i = from; i + 5 < v.size(); i += 6) lefts.push_back(v[i].position.x);
    return lefts;
  }

  Font font = test::syntheticFont();
  std::unique_ptr<Canvas> canvas;
};

TEST_F(ControlsDrawTest, LabelAlignsEachLine) {
  Label label;
  label.size = {100, 14};
  label.text = "abc";  // 24 wide; glyph boxes start 1 point right of the pen
  struct Case {
    int align;
    float first;
  } cases[] = {{0, 1}, {1, 39}, {2, 77}};
  for (const Case& c : cases) {
    canvas->begin();
    label.align = c.align;
    label.draw(*canvas);
    const std::vector<float> lefts = glyphLefts();
    ASSERT_EQ(lefts.size(), 3u);
    EXPECT_EQ(lefts[0], c.first) << c.align;
  }

  // Wider than the label: never left of 0.
  canvas->begin();
  label.text = "much too long for it";
  label.draw(*canvas);
  EXPECT_EQ(glyphLefts()[0], 1);

  // Narrower than "…" in an ellipsis mode: nothing at all.
  canvas->begin();
  label.overflow = Overflow::EllipsisEnd;
  label.size = {8, 14};
  label.draw(*canvas);
  EXPECT_TRUE(canvas->vertices().empty());

  // Wrapped lines one line height apart.
  canvas->begin();
  label.overflow = Overflow::Wrap;
  label.size = {32, 28};
  label.text = "ab cd";
  label.draw(*canvas);
  const auto& v = canvas->vertices();
  ASSERT_EQ(v.size(), 24u);
  EXPECT_EQ(v[0].position.y, 2);
  EXPECT_EQ(v[12].position.y, 16);
}

TEST_F(ControlsDrawTest, SliderValueEndsEightPointsBeforeTheRightEdge) {
  Slider slider;
  slider.size = {120, 18};
  slider.value = 0.5f;
  slider.label = "Gain";
  slider.draw(*canvas);
  // "Gain" at x 8, then "0.50" (32 wide) ending at 112.
  const std::vector<float> lefts = glyphLefts();
  ASSERT_EQ(lefts.size(), 8u);
  EXPECT_EQ(lefts[0], 9);
  EXPECT_EQ(lefts[4], 120 - 8 - 32 + 1);
}

TEST_F(ControlsDrawTest, ComboLabelGivesWayToItsValue) {
  // The value ends 24 points before the right edge; the label starts at 8 and is cut
  // to end 6 points before the value. "…" draws as a glyph of its own.
  struct Case {
    const char* what;
    float width;
    std::vector<float> labelLefts;
    float valueLeft;  // of the value's first glyph
  };
  const Case cases[] = {
      {"room for both", 200, {9, 17, 25, 33, 41, 49, 57}, 200 - 24 - 80 + 1},
      {"the label is cut to \"Deb…\"", 150, {9, 17, 25, 33}, 150 - 24 - 80 + 1},
      {"the value cut to \"…zle 2x\", no room for the label", 110, {}, 110 - 24 - 64 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Combo combo;
    combo.size = {c.width, Combo::kRowHeight};
    combo.label = "Debayer";
    combo.setItems({"RCD", "Drizzle 1x", "Drizzle 2x"});
    combo.setIndex(2);
    canvas->begin();
    combo.draw(*canvas);
    std::vector<float> lefts;  // of the glyphs, leaving out the arrow icon
    const auto& v = canvas->vertices();
    for (size_t k = 0; k + 5 < v.size(); k += 6)
      if (v[k].texture == 0) lefts.push_back(v[k].position.x);
    ASSERT_GT(lefts.size(), c.labelLefts.size());
    const std::vector<float> label(lefts.begin(), lefts.begin() + static_cast<long>(c.labelLefts.size()));
    EXPECT_EQ(label, c.labelLefts);
    EXPECT_EQ(lefts[c.labelLefts.size()], c.valueLeft);
    if (!label.empty()) {
      EXPECT_LT(label.back() + test::kSyntheticGlyphSize.x, c.valueLeft);
    }
  }
}

TEST_F(ControlsDrawTest, ButtonDrawsItsBoundFaceAtRest) {
  Button button;
  button.size = {60, 20};
  bool on = false;
  button.faceOf = [&] { return on ? kControlActiveFace : kControlFace; };
  button.draw(*canvas);
  ASSERT_EQ(canvas->roundedRects().size(), 1u);
  EXPECT_EQ(canvas->roundedRects()[0].colorA.z, kControlFace.z);

  on = true;
  canvas->begin();
  button.draw(*canvas);
  EXPECT_EQ(canvas->roundedRects()[0].colorA.z, kControlActiveFace.z);
  EXPECT_EQ(button.background.z, kControlActiveFace.z);

  // Hovered and pressed faces still come first.
  button.hovered = true;
  canvas->begin();
  button.draw(*canvas);
  EXPECT_EQ(canvas->roundedRects()[0].colorA.z, button.hoverColor.z);
}

TEST_F(ControlsDrawTest, OperationButtonBars) {
  OperationButton button;
  double now = 10;
  button.clock = [&] { return now; };
  button.size = {120, 20};
  button.setIdle("Go", true, false);
  button.draw(*canvas);
  EXPECT_TRUE(canvas->roundedRects().empty());  // idle: the buttons alone draw

  // A fraction past 1 fills the whole bar left of the cancel button.
  canvas->begin();
  button.setRunning("Busy", 1.5f);
  button.draw(*canvas);
  ASSERT_EQ(canvas->roundedRects().size(), 2u);
  EXPECT_EQ(canvas->roundedRects()[1].size.x, 100);
  EXPECT_EQ(canvas->roundedRects()[1].size.y, 20);

  // A negative fraction animates from the run's start.
  canvas->begin();
  button.setRunning("Busy", -1);
  now = 12.5;
  button.setRunning("Still busy", -1);
  button.draw(*canvas);
  ASSERT_EQ(canvas->indeterminates().size(), 1u);
  EXPECT_EQ(canvas->indeterminates()[0].size.x, 100);
  EXPECT_FLOAT_EQ(canvas->indeterminates()[0].time, 2.5f);

  // Failed: the red face and no bar; the message starts 6 points in when too long.
  canvas->begin();
  button.setFailed("a message far too long for the bar");
  button.draw(*canvas);
  ASSERT_EQ(canvas->roundedRects().size(), 1u);
  EXPECT_FLOAT_EQ(canvas->roundedRects()[0].colorA.x, 0.32f);
  EXPECT_FLOAT_EQ(canvas->roundedRects()[0].colorA.y, 0.15f);
  EXPECT_TRUE(canvas->indeterminates().empty());
  const std::vector<float> lefts = glyphLefts();
  ASSERT_FALSE(lefts.empty());
  EXPECT_EQ(lefts[0], 7);
  EXPECT_LE(lefts.size(), 11u);  // fitted to 100 - 12 points: 10 code points and "…"
}

TEST_F(ControlsDrawTest, NodeCardTitleLeavesRoomForTheHeaderIcon) {
  NodeCard card;
  card.size = {100, 60};
  card.title = "Deconvolution";
  card.draw(*canvas);
  // No icon: the title is fitted to 100 - 12 - 8 = 80 points, 9 code points and "…"
  // (after the quad that squares the header's lower corners).
  const std::vector<float> lefts = glyphLefts(6);
  ASSERT_EQ(lefts.size(), 10u);
  EXPECT_EQ(lefts[0], 13);
  // Card and header, rounded; the header's lower corners squared by a plain quad.
  ASSERT_EQ(canvas->roundedRects().size(), 2u);
  EXPECT_EQ(canvas->roundedRects()[1].size.y, 20);
  EXPECT_FLOAT_EQ(canvas->roundedRects()[1].colorA.x, 0.22f);

  canvas->begin();
  card.highlighted = true;
  card.draw(*canvas);
  EXPECT_FLOAT_EQ(canvas->roundedRects()[1].colorA.z, 0.925f);
}

}  // namespace
}  // namespace kelvo::ui
