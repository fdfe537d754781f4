#pragma once
// ui::HistogramView: the content of the RGB histogram panel. Plots the red, green and
// blue counts it was given (setBins) resampled to one column per point of the plot's
// width, smoothed once, over a five-line grid, with the value axis labelled below and
// the largest count above. A "Log" button switches between a logarithmic and a linear
// count scale; a close button calls onClose. Three equal channels (a mono image) are
// plotted once, in the theme's neutral color.
//
// Owns copies of the three bin vectors and its two buttons (children). User-interface
// thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/view.h"

namespace kelvo::ui {

class Button;

using HistogramBins = std::array<std::vector<uint32_t>, 3>;

// The largest count as shown above the plot: "999", "1.5k", "2k", "25k", "1M", "2.5M".
std::string histogramPeakLabel(uint32_t peak);

// One channel resampled to `columns` columns (column k the mean of bins
// [count k / n, max(count (k + 1) / n, that + 1)) held to the count), scaled by the
// peak (log1p of both with logScale), then smoothed once with weights 0.15, 0.7, 0.15
// (neighbours clamped at the ends). Empty for no bins, fewer than one column or a peak
// of 0.
std::vector<float> histogramColumns(const std::vector<uint32_t>& bins, int columns, uint32_t peak, bool logScale);

class HistogramView : public View {
public:
  // The share of the plot's height the largest column reaches.
  static constexpr float kHeadroom = 0.945f;

  HistogramView();

  // Copies the three channels; `frameLinear` picks the axis labels.
  void setBins(const HistogramBins& channels, bool frameLinear);

  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;

  std::function<void()> onClose;
  HistogramBins bins;
  Button* logButton = nullptr;
  Button* closeButton = nullptr;
  bool logScale = true;
  bool linear = false;

private:
  void drawLabels(Canvas& canvas, float plotWidth, uint32_t peak) const;
};

}  // namespace kelvo::ui
