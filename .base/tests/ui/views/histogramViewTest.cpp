// The histogram view's arithmetic: the peak label, the resampling of bins to columns
// with its smoothing and log scale, the buttons' places and the Log toggle, and what
// it records for a plot (grid, bars, lines, axis and peak labels) with the synthetic
// font (8-point advance, 14-point lines), read from the canvas's CPU arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gpuTestContext.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/views/histogramView.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

bool same(vec4 a, vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

TEST(HistogramPeakLabel, Table) {
  struct Case {
    uint32_t peak;
    const char* label;
  } cases[] = {
      {0, "0"},          {999, "999"},       {1000, "1k"},     {1500, "1.5k"},   {2000, "2k"},
      {9999, "10.0k"},   {10000, "10k"},     {25000, "25k"},   {25999, "25k"},   {999999, "999k"},
      {1000000, "1M"},   {2500000, "2.5M"},  {3000000, "3M"},  {4294967295u, "4295.0M"},
  };
  for (const Case& c : cases) EXPECT_EQ(histogramPeakLabel(c.peak), c.label) << c.peak;
}

TEST(HistogramColumns, ResamplesAveragesAndSmooths) {
  // One bin per column: scaled by the peak, then 0.15 / 0.7 / 0.15 with clamped ends.
  const std::vector<float> v = histogramColumns({0, 4, 8, 12}, 4, 12, false);
  ASSERT_EQ(v.size(), 4u);
  const float raw[4] = {0, 1 / 3.0f, 2 / 3.0f, 1};
  EXPECT_NEAR(v[0], 0.15f * raw[1], 1e-6);
  EXPECT_NEAR(v[1], 0.7f * raw[1] + 0.15f * (raw[0] + raw[2]), 1e-6);
  EXPECT_NEAR(v[3], 0.85f * raw[3] + 0.15f * raw[2], 1e-6);

  // Fewer bins than columns: each column takes at least one bin.
  std::vector<float> up = histogramColumns({2, 6}, 4, 6, false);
  ASSERT_EQ(up.size(), 4u);
  EXPECT_NEAR(up[0], 1 / 3.0f, 1e-6);  // columns 2 2 6 6 (of 6) smoothed
  EXPECT_NEAR(up[1], (0.85f * 2 + 0.15f * 6) / 6, 1e-6);

  // More bins than columns: the mean of [0, 2), [2, 5), [5, 8).
  const std::vector<uint32_t> bins = {3, 5, 0, 0, 9, 1, 1, 1};
  std::vector<float> down = histogramColumns(bins, 3, 9, false);
  ASSERT_EQ(down.size(), 3u);
  const float means[3] = {4 / 9.0f, 3 / 9.0f, 1 / 9.0f};
  EXPECT_NEAR(down[1], 0.7f * means[1] + 0.15f * (means[0] + means[2]), 1e-6);

  // Log scale: log1p of the mean over log1p of the peak.
  std::vector<float> logs = histogramColumns({100, 100}, 2, 1000, true);
  EXPECT_NEAR(logs[0], std::log1p(100.0) / std::log1p(1000.0), 1e-6);

  EXPECT_TRUE(histogramColumns({}, 4, 10, false).empty());
  EXPECT_TRUE(histogramColumns({1, 2}, 0, 10, false).empty());
  EXPECT_TRUE(histogramColumns({0, 0}, 4, 0, true).empty());
}

class HistogramViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    recorder = std::make_unique<Canvas>(test::gpu(), font);
    recorder->begin();
    view.size = {216, 100};  // plot 200 wide, top 16, 66 high
    view.layout(font);
  }

  // The left edges of the quads drawn in a color, in order.
  std::vector<vec2> quadsIn(vec4 color) const {
    std::vector<vec2> tops;
    const auto& v = recorder->vertices();
    for (size_t i = 0; i + 5 < v.size(); i += 6) {
      if (same(v[i].color, color)) tops.push_back(v[i].position);
    }
    return tops;
  }

  Font font = test::syntheticFont();
  std::unique_ptr<Canvas> recorder;
  HistogramView view;
};

TEST_F(HistogramViewTest, ButtonsAndLogToggle) {
  EXPECT_EQ(view.closeButton->pos, (vec2{191, 5}));
  EXPECT_EQ(view.logButton->pos, (vec2{149, 5}));
  EXPECT_EQ(view.logButton->size, (vec2{38, 20}));
  view.closeButton->hidden = true;
  view.layout(font);
  EXPECT_EQ(view.logButton->pos, (vec2{173, 5}));

  EXPECT_TRUE(view.logScale);
  view.logButton->click();
  EXPECT_FALSE(view.logScale);
  EXPECT_TRUE(same(view.logButton->background, kControlOffFloatingFace));
  view.logButton->click();
  EXPECT_TRUE(same(view.logButton->background, kControlOnFace));

  bool closed = false;
  view.onClose = [&] { closed = true; };
  view.closeButton->click();
  EXPECT_TRUE(closed);
}

TEST_F(HistogramViewTest, RecordsGridBarsLinesAndLabels) {
  view.logScale = false;
  view.setBins({std::vector<uint32_t>(256, 25000), std::vector<uint32_t>(256, 100), std::vector<uint32_t>(256, 10)},
               false);
  view.draw(*recorder);

  const std::vector<vec2> grid = quadsIn(kPlotGrid);
  ASSERT_EQ(grid.size(), 5u);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(grid[j], (vec2{8.0f + 50 * j, 16})) << j;

  // Red reaches the headroom: 66 x 0.945 = 62.37 points high, one bar per column.
  const std::vector<vec2> red = quadsIn(kHistogramChannels[0].fill);
  ASSERT_EQ(red.size(), 200u);
  EXPECT_EQ(red[0].x, 8);
  EXPECT_EQ(red[199].x, 207);
  EXPECT_NEAR(red[0].y, 16 + 66 - 62.37f, 0.5f);
  EXPECT_EQ(quadsIn(kHistogramChannels[2].fill).size(), 200u);
  EXPECT_EQ(recorder->strokes().size(), 3u * 199u);  // three line strips through 200 columns

  // Axis labels: "0" from 8, "1" ending at 208, the others centred on their lines;
  // the peak "25k" at (8, 1). Glyph boxes sit 1 point right and 2 below the pen.
  const std::vector<vec2> glyphs = quadsIn(kPlotAxisLabel);
  const float axis = 100 - 14 - 2 + 2;
  const std::vector<vec2> expected = {
      {9, axis},                                                          // "0"
      {43, axis},  {51, axis},  {59, axis},  {67, axis},                  // "0.25" on 58
      {97, axis},  {105, axis}, {113, axis},                              // "0.5" on 108
      {143, axis}, {151, axis}, {159, axis}, {167, axis},                 // "0.75" on 158
      {201, axis},                                                        // "1"
      {9, 3},      {17, 3},     {25, 3},                                  // "25k"
  };
  EXPECT_EQ(glyphs, expected);
}

TEST_F(HistogramViewTest, AMonoImageIsOneNeutralPlot) {
  const std::vector<uint32_t> counts = {5, 40, 300, 40, 5};
  view.setBins({counts, counts, counts}, false);
  view.draw(*recorder);
  const std::vector<StrokeInstance>& strokes = recorder->strokes();
  ASSERT_EQ(strokes.size(), 199u);  // one line strip through 200 columns
  for (const StrokeInstance& stroke : strokes) {
    ASSERT_EQ(stroke.color.x, kNeutralColor.x);
    ASSERT_EQ(stroke.color.y, kNeutralColor.y);
    ASSERT_EQ(stroke.color.z, kNeutralColor.z);
  }
  EXPECT_EQ(quadsIn(kHistogramNeutral.fill).size(), 200u);
  EXPECT_TRUE(quadsIn(kHistogramChannels[2].fill).empty());
}

TEST_F(HistogramViewTest, LinearFramesGetSixteenBitLabels) {
  view.setBins({std::vector<uint32_t>(4, 1500), {}, {}}, true);
  view.draw(*recorder);
  const std::vector<vec2> glyphs = quadsIn(kPlotAxisLabel);
  // "0", "16k", "32k", "48k", "64k", "1.5k": 1 + 3 x 4 + 4 glyphs.
  ASSERT_EQ(glyphs.size(), 17u);
  EXPECT_EQ(glyphs[13].x, 9);  // "1.5k" at 8
  EXPECT_EQ(glyphs[12].x, 208 - 24 + 1 + 16);  // the last glyph of "64k"
}

TEST_F(HistogramViewTest, DrawsNothingWithoutCountsOrRoom) {
  view.draw(*recorder);  // no bins
  EXPECT_TRUE(recorder->vertices().empty());

  view.setBins({std::vector<uint32_t>(4, 0), std::vector<uint32_t>(4, 0), std::vector<uint32_t>(4, 0)}, false);
  view.draw(*recorder);  // peak 0
  EXPECT_TRUE(recorder->vertices().empty());

  view.setBins({std::vector<uint32_t>(4, 7), {}, {}}, false);
  view.size = {17, 100};  // one column
  view.draw(*recorder);
  view.size = {216, 33};  // 33 - 14 - 4 - 16 = -1 high
  view.draw(*recorder);
  EXPECT_TRUE(recorder->vertices().empty());
}

}  // namespace
}  // namespace kelvo::ui
