// The frame strip bound to a fake owner that records every call: counts and indices,
// the metric ranges, scrubbing and wheel stepping, threshold drags in both metric
// directions, the Auto and close buttons, and the status line's texts (frame column,
// measurements flagged against thresholds, an error wrapped below the header).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpuTestContext.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/segmented.h"
#include "ui/theme.h"
#include "ui/views/frameStrip.h"

namespace kelvo::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class FakeOwner : public FrameStripOwner {
public:
  FrameStripContent stripContent() const override { return content; }
  void showFrame(int index) override {
    calls.push_back("show " + std::to_string(index));
    content.index = index;
  }
  void setQualityThreshold(int metric, double value) override {
    char text[64];
    std::snprintf(text, sizeof text, "threshold %d %.4g", metric, value);
    calls.push_back(text);
  }
  void saveQualityThresholds() override { calls.push_back("save"); }
  void resetQualityThreshold(int metric) override { calls.push_back("reset " + std::to_string(metric)); }
  void requestClose() override { calls.push_back("close"); }

  std::vector<std::string> calls;
  FrameStripContent content;
};

FramePoint sample(float stars, float roundness, float fwhm, float background, bool measured = true) {
  FramePoint p;
  p.stars = stars;
  p.roundness = roundness;
  p.fwhm = fwhm;
  p.background = background;
  p.measured = measured;
  p.qualityOk = true;
  p.registered = true;
  return p;
}

// A 400 x 100 strip: with 4 frames the bar is 13 high, the graph 87, the plot box
// T = 40, P = 35.
class FrameStripTest : public ::testing::Test {
protected:
  FrameStripTest() : context(test::syntheticFont()) {
    context.resize(400, 100);
    strip = &context.root()->add<FrameStrip>();
    strip->size = {400, 100};
    strip->bind(&owner);
    owner.content.count = 4;
    context.layoutFor(400, 100);
  }

  void gesture(std::vector<vec2> path) {
    context.pointerDown(path.front(), false, false);
    for (size_t i = 1; i < path.size(); ++i) context.pointerMove(path[i]);
    context.pointerUp(path.back());
  }

  void plot(FrameThresholds thresholds = {}) {
    showPlot({sample(100, 0.9f, 3, 0.02f), sample(200, 0.95f, 4, 0.04f), sample(150, 0.8f, 5, 0.01f),
              sample(120, 0.85f, 2, 0.03f)},
             thresholds);
  }

  // The owner's plot, as the strip shows it after its next layout.
  void showPlot(std::vector<FramePoint> samples, FrameThresholds thresholds = {}) {
    owner.content.plotted = true;
    owner.content.samples = std::move(samples);
    owner.content.thresholds = thresholds;
    context.layoutFor(400, 100);
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& item : strip->statusLine(context.font())) out.push_back(item.text);
    return out;
  }

  Context context;
  FakeOwner owner;
  FrameStrip* strip = nullptr;
};

TEST_F(FrameStripTest, CountsClampTheIndex) {
  struct Case {
    const char* call;
    int value;
    int count, index;
  } cases[] = {{"count", -3, 0, -1}, {"index", 2, 0, -1}, {"count", 5, 5, 0}, {"index", 9, 5, 4},
               {"count", 3, 3, 2},   {"index", -2, 3, 0}};
  for (const Case& c : cases) {
    if (std::string(c.call) == "count") {
      strip->setCount(c.value);
    } else {
      strip->setIndex(c.value);
    }
    EXPECT_EQ(strip->count, c.count) << c.call << " " << c.value;
    EXPECT_EQ(strip->index, c.index) << c.call << " " << c.value;
  }
  EXPECT_TRUE(owner.calls.empty());  // setIndex does not report back
}

TEST_F(FrameStripTest, RangesFromMeasuredSamples) {
  struct Case {
    const char* what;
    std::vector<FramePoint> samples;
    int metric;
    double lo, hi;
    bool valid;
  } cases[] = {
      {"one sample: defaults", {sample(100, 0.9f, 3, 0.02f)}, 0, 0, 256, false},
      {"stars", {sample(100, 0, 0, 0), sample(200, 0, 0, 0)}, 0, 90, 210, true},
      {"roundness", {sample(0, 0.95f, 0, 0), sample(0, 0.99f, 0, 0)}, 1, 0.946, 0.994, true},
      {"roundness collapsed at 1", {sample(0, 1, 0, 0), sample(0, 1, 0, 0)}, 1, 0.999, 1, true},
      {"narrower than a step", {sample(0, 0, 3, 0), sample(0, 0, 3, 0)}, 2, 2.99, 3.02, true},
      {"background never below 0", {sample(0, 0, 0, -0.1f), sample(0, 0, 0, 0.05f)}, 3, 0, 0.055, true},
      {"FWHM of 0 does not count", {sample(0, 0, 0, 0), sample(0, 0, 0, 0)}, 2, 0, 24, false},
      {"unmeasured: defaults", {sample(5, 0.5f, 2, 0.1f, false), sample(6, 0.5f, 2, 0.1f, false)}, 3, 0, 0.25, false},
  };
  for (const Case& c : cases) {
    strip->setPlot(c.samples, {}, {});
    const PlotRange& range = strip->ranges[static_cast<size_t>(c.metric)];
    EXPECT_NEAR(range.lo, c.lo, 1e-6) << c.what;
    EXPECT_NEAR(range.hi, c.hi, 1e-6) << c.what;
    EXPECT_EQ(range.valid, c.valid) << c.what;
    EXPECT_EQ(strip->plotShown, c.samples.size() >= 2) << c.what;
  }
  strip->clearPlot();
  EXPECT_FALSE(strip->plotShown);
  EXPECT_TRUE(strip->samples.empty());
}

TEST_F(FrameStripTest, ScrubAndStepReportFrames) {
  gesture({{150, 50}});  // a click in the graph: frame 1
  gesture({{10, 95}, {120, 95}, {399, 95}});  // dragged along the bar; frame 1 again says nothing
  strip->scrub(-5);    // left of the strip the first
  strip->scrub(400);   // the right edge is the last frame
  gesture({{10, 10}});  // the header row is no scrub band
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"show 1", "show 3", "show 0", "show 3"}));
  EXPECT_FALSE(strip->scrubBand(29.9f));
  EXPECT_TRUE(strip->scrubBand(30));
  EXPECT_FALSE(strip->scrubBand(100));

  owner.calls.clear();
  strip->setIndex(2);
  strip->step(0.3f);   // one frame back
  strip->step(-2.7f);  // two frames forward
  strip->step(0);
  strip->step(kNaN);
  strip->step(-5);     // clamped to the last frame: no change
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"show 1", "show 3"}));

  // One frame: no bar, no controls, no scrubbing or stepping.
  owner.content.count = 1;
  context.layoutFor(400, 100);
  EXPECT_EQ(strip->barHeight(), 0);
  EXPECT_TRUE(strip->metricSelector->hidden);
  EXPECT_TRUE(strip->autoButton->hidden);
  owner.calls.clear();
  gesture({{300, 50}});
  strip->step(1);
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_EQ(texts(), (std::vector<std::string>{"frame", "1", "/1"}));
}

TEST_F(FrameStripTest, ThresholdDragsFollowTheMetricDirection) {
  plot({150, 0, 3.5f, 0});
  EXPECT_EQ(strip->plotBox().top, 40);
  EXPECT_EQ(strip->plotBox().height, 35);
  // Stars over [90, 210]: 150 lies halfway, at y 57.5; grabbed within 12 points.
  EXPECT_TRUE(strip->thresholdHovered({100, 69.5f}));
  EXPECT_FALSE(strip->thresholdHovered({100, 69.6f}));
  context.pointerMove({100, 60});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeNS);
  gesture({{100, 60}, {100, 99}, {100, 1}});
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"threshold 0 90", "threshold 0 210", "save"}));

  // FWHM grows downwards: below the plot is its highest value.
  owner.calls.clear();
  strip->metricSelector->selected = 2;  // FWHM over [1.7, 5.3]: 3.5 is halfway too
  gesture({{100, 57}, {100, 99}});
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"threshold 2 5.3", "save"}));

  // Away from the line a press scrubs instead, and no save follows.
  owner.calls.clear();
  gesture({{300, 85}});
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"show 3"}));
}

TEST_F(FrameStripTest, ButtonsAndUnbinding) {
  strip->metricSelector->selected = 3;
  strip->autoButton->onClick();
  strip->closeButton->onClick();
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"reset 3", "close"}));

  // The close callback may detach the strip while it runs.
  strip->onClose = [this] { strip->bind(nullptr); };
  strip->closeButton->onClick();
  EXPECT_FALSE(strip->onClose);
  EXPECT_EQ(strip->count, 0);
  EXPECT_EQ(strip->index, -1);
  EXPECT_TRUE(texts().empty());
  strip->scrub(10);
  strip->autoButton->onClick();
  EXPECT_EQ(owner.calls.size(), 2u);
}

TEST_F(FrameStripTest, StatusLineTexts) {
  // Frame column only without a plot: "frame", the number, "/count".
  owner.content.index = 2;
  context.layoutFor(400, 100);
  EXPECT_EQ(texts(), (std::vector<std::string>{"frame", "3", "/4"}));

  // With a plot every metric, flagged where the sample fails its threshold.
  plot({160, 0.9f, 4.5f, 0});  // frame 3: 150 stars (< 160), roundness 0.8 (< 0.9)
  const std::vector<FrameStrip::StatusText> line = strip->statusLine(context.font());
  std::vector<std::string> words;
  for (const auto& item : line) words.push_back(item.text);
  EXPECT_EQ(words, (std::vector<std::string>{"frame", "3", "/4", "stars", "150", "roundness", "0.80", "fwhm", "5.00",
                                             "background", "0.01"}));
  EXPECT_EQ(line[3].color.x, kStatusFlaggedText.x);  // stars 150 below 160
  EXPECT_EQ(line[6].color.x, kStatusFlaggedText.x);  // roundness 0.80 below 0.9
  EXPECT_EQ(line[8].color.x, kStatusFlaggedText.x);  // FWHM 5 above 4.5
  EXPECT_NE(line[10].color.x, kStatusFlaggedText.x);  // a background threshold of 0 flags nothing
  // Status starts 30 points right of the Auto button; values right-aligned in their column.
  EXPECT_EQ(line[0].x, strip->autoButton->pos.x + 48 + 30);
  EXPECT_EQ(line[1].x, line[0].x + 5 * 8 + 6);  // "3" in the room of one digit

  // A frame with an error shows the frame column and the error, wrapped in the room
  // onto lines below the header, whole while they reach above the bar.
  std::vector<FramePoint> samples = strip->samples;
  const std::string reason =
      "sequence value scale mismatch (values in camera units) expected (values in 0-1)";
  samples[2].error = reason;
  showPlot(samples);
  const std::vector<FrameStrip::StatusText> failed = strip->statusLine(context.font());
  ASSERT_GT(failed.size(), 4u);
  const float errorX = failed[3].x;
  const float room = 400 - 4 - 20 - 8 - errorX;
  ASSERT_GT(context.font().textWidth(reason), room);
  std::string joined;
  for (size_t k = 3; k < failed.size(); ++k) {
    EXPECT_EQ(failed[k].line, static_cast<int>(k - 3));
    EXPECT_EQ(failed[k].x, errorX);
    EXPECT_LE(context.font().textWidth(failed[k].text), room);
    joined += (joined.empty() ? "" : " ") + failed[k].text;
  }
  EXPECT_EQ(joined, reason);

  // More than the strip holds: the graph's 87 points take five lines of 14 under a top
  // of 8, the last cut with "…".
  samples[2].error = std::string(40, 'x');
  for (int k = 0; k < 12; ++k) samples[2].error += " word" + std::to_string(k) + " xxxxxxxxxx";
  showPlot(samples);
  const std::vector<FrameStrip::StatusText> cut = strip->statusLine(context.font());
  ASSERT_EQ(cut.size(), 3u + 5u);
  EXPECT_EQ(cut.back().line, 4);
  EXPECT_LE(context.font().textWidth(cut.back().text), room);
  EXPECT_EQ(cut.back().text.substr(cut.back().text.size() - 3), "\u2026");

  samples[2].error = "no stars";
  showPlot(samples);
  EXPECT_EQ(strip->statusLine(context.font()).back().text, "no stars");
  EXPECT_EQ(strip->statusLine(context.font()).back().line, 0);
}

TEST_F(FrameStripTest, CurveRunsBreakAtUncountedSamples) {
  // Measured, measured, unmeasured, measured alone, unmeasured, measured, measured.
  std::vector<FramePoint> samples;
  for (bool measured : {true, true, false, true, false, true, true}) samples.push_back(sample(100, 0.9f, 3, 0.1f, measured));
  samples[1].stars = 200;
  owner.content.count = 7;
  showPlot(samples, {150, 0, 0, 0});
  Canvas canvas(test::gpu(), context.font());
  canvas.begin();
  context.root()->children[0]->draw(canvas);
  int curveSegments = 0;
  for (const StrokeInstance& stroke : canvas.strokes()) {
    if (stroke.color.y == 0.95f && stroke.color.w == 0.75f) ++curveSegments;  // the Stars color
  }
  EXPECT_EQ(curveSegments, 2);  // two runs of two points; the lone point is dropped
  // Every frame's cell, then the current one ringed: 7 + 3 rounded rectangles.
  int pills = 0;
  for (const RoundedRectInstance& rect : canvas.roundedRects()) pills += rect.size.y == 9 ? 1 : 0;
  EXPECT_EQ(pills, 8);
}

}  // namespace
}  // namespace kelvo::ui
