/*
 * Turns three channels of counts into a plot. histogramColumns resamples each channel to one
 * smoothed value per pixel column, scaled by the peak of all three channels. draw fills the
 * columns and traces their tops over a grid, and drawLabels writes the value axis below and the
 * formatted peak above. setBins only stores its data and the Log button only flips logScale, so
 * both take effect at the next draw. layout places the buttons from the right edge and moves Log
 * left when the close button is shown.
 */
#include "ui/views/histogramView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kMargin = 8;  // the plot's inset from the left and right edges

// Labels for the five grid lines at quarters of the plot; drawLabels uses kLinearLabels when
// setBins was told the frame is linear.
constexpr const char* kUnitLabels[5] = {"0", "0.25", "0.5", "0.75", "1"};
constexpr const char* kLinearLabels[5] = {"0", "16k", "32k", "48k", "64k"};

// snprintf writes at most 31 characters and a terminator into the buffer, truncating anything
// longer.
std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Traced: 999 gives "999", 1500 gives "1.5k", 2000 gives "2k", 25400 gives "25k" (integer division
// truncates), 3000000 gives "3M" and 2500000 gives "2.5M".
std::string histogramPeakLabel(uint32_t peak) {
  if (peak < 1000) return std::to_string(peak);
  if (peak < 10000) {
    if (peak % 1000 == 0) return std::to_string(peak / 1000) + "k";
    return formatted("%.1fk", peak / 1000.0);
  }
  if (peak < 1000000) return std::to_string(peak / 1000) + "k";
  if (peak % 1000000 == 0) return std::to_string(peak / 1000000) + "M";
  return formatted("%.1fM", peak / 1000000.0);
}

std::vector<float> histogramColumns(const std::vector<uint32_t>& bins, int columns, uint32_t peak, bool logScale) {
  const uint64_t count = bins.size();
  // A peak of 0 would make every column divide by zero, so it returns empty like the other
  // degenerate inputs.
  if (count == 0 || columns < 1 || peak == 0) return {};
  const uint64_t n = static_cast<uint64_t>(columns);
  // Dividing by the scale maps a column whose mean equals the peak to 1 in either mode.
  const double scale = logScale ? std::log1p(static_cast<double>(peak)) : static_cast<double>(peak);
  std::vector<float> raw(n);
  for (uint64_t k = 0; k < n; ++k) {
    // Worked example with 3 bins over 5 columns. Column 1 gets t = 0, and 3*2/5 = 1 gives u =
    // max(1, 1) = 1, so it repeats bin 0. The max with t + 1 keeps every column at least one bin
    // wide, so the mean never divides by zero.
    const uint64_t t = count * k / n;
    const uint64_t u = std::min(std::max(count * (k + 1) / n, t + 1), count);
    double sum = 0;
    for (uint64_t i = t; i < u; ++i) sum += bins[i];
    const double mean = sum / static_cast<double>(u - t);
    raw[k] = static_cast<float>((logScale ? std::log1p(mean) : mean) / scale);
  }
  std::vector<float> smooth(n);
  for (uint64_t k = 0; k < n; ++k) {
    // At the ends the missing neighbour is the column itself, so the weights still sum to 1.
    const float before = raw[k == 0 ? 0 : k - 1];
    const float after = raw[k + 1 == n ? k : k + 1];
    smooth[k] = 0.7f * raw[k] + 0.15f * before + 0.15f * after;
  }
  return smooth;
}

HistogramView::HistogramView() {
  logButton = &add<Button>();
  logButton->text = "Log";
  logButton->tooltip = "Logarithmic scale";
  logButton->background = kControlOnFace;
  // The button face tracks logScale; it starts on kControlOnFace because logScale starts true.
  logButton->onClick = [this] {
    logScale = !logScale;
    logButton->background = logScale ? kControlOnFace : kControlOffFloatingFace;
  };
  closeButton = &add<Button>();
  closeButton->icon = Icons::instance().get("Close");
  closeButton->tooltip = "Close";
  closeButton->background = kTransparent;
  closeButton->onClick = [this] { callHook(onClose); };
}

void HistogramView::setBins(const HistogramBins& channels, bool frameLinear) {
  bins = channels;
  linear = frameLinear;
}

void HistogramView::layout(const Font& font) {
  float logRight = size.x - 5;
  if (!closeButton->hidden) {
    closeButton->pos = {size.x - 25, 5};
    closeButton->size = {20, 20};
    // With the close button hidden, the Log button sits 5 points from the right edge instead.
    logRight = closeButton->pos.x - 4;
  }
  logButton->pos = {logRight - 38, 5};
  logButton->size = {38, 20};
  View::layout(font);
}

void HistogramView::draw(Canvas& canvas) {
  View::draw(canvas);
  // Written as !(size >= 4) so a NaN size also returns.
  if (bins[0].empty() || !(size.x >= 4) || !(size.y >= 4)) return;
  const float lineHeight = canvas.font().lineHeight();
  const float plotWidth = size.x - 2 * kMargin;
  const int columns = static_cast<int>(plotWidth);
  const float top = lineHeight + 2;
  // Leaves a line plus gaps above for the peak label and below for the axis labels.
  const float height = size.y - lineHeight - 4 - top;
  uint32_t peak = 0;
  for (const auto& channel : bins) {
    // One peak across all channels, so the three plots share a single scale.
    for (uint32_t c : channel) peak = std::max(peak, c);
  }
  if (columns <= 1 || height < 2 || peak == 0) return;

  for (int j = 0; j <= 4; ++j) canvas.rect({kMargin + plotWidth * j / 4, top}, {1, height}, kPlotGrid);

  // Three equal channels (a mono image) are one neutral plot, not blue over the rest.
  const bool mono = bins[1] == bins[0] && bins[2] == bins[0];
  // Reused for each channel; every entry is rewritten before each lineStrip call.
  std::vector<vec2> strip(static_cast<size_t>(columns));
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    const std::vector<float> values = histogramColumns(bins[c], columns, peak, logScale);
    if (values.empty()) continue;
    const PlotChannelColors& style = mono ? kHistogramNeutral : kHistogramChannels[c];
    for (int k = 0; k < columns; ++k) {
      // kHeadroom keeps the tallest column just below the plot's top edge.
      const float bar = height * values[k] * kHeadroom;
      canvas.rect({k + kMargin, top + height - bar}, {1, bar}, style.fill);
      // The half-point offset puts the outline on the centre of each one-point-wide column.
      strip[k] = {k + kMargin + 0.5f, top + height - bar};
    }
    canvas.lineStrip(strip.data(), columns, style.line, 0, 0, 1);
  }
  drawLabels(canvas, plotWidth, peak);
}

void HistogramView::drawLabels(Canvas& canvas, float plotWidth, uint32_t peak) const {
  const Font& font = canvas.font();
  const float y = size.y - font.lineHeight() - 2;
  const char* const* labels = linear ? kLinearLabels : kUnitLabels;
  for (int k = 0; k <= 4; ++k) {
    const float width = font.textWidth(labels[k]);
    float x = kMargin + plotWidth * k / 4 - width / 2;
    // The end labels are pinned inside the margins rather than centred on their lines, so they
    // never run past the view's edges.
    if (k == 0) x = kMargin;
    if (k == 4) x = size.x - kMargin - width;
    canvas.text({x, y}, kPlotAxisLabel, labels[k]);
  }
  canvas.text({kMargin, 1}, kPlotAxisLabel, histogramPeakLabel(peak));
}

}  // namespace kelvo::ui
