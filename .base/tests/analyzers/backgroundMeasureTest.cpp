// Background measurement: the host reduction over cell tables, the GPU cell passes
// against a plain CPU computation of the same clipping, flat-lit Bayer mosaics
// against their sub-plane medians, and real frames against sep.Background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analyzerTestSupport.h"
#include "analyzers/backgroundMeasure.h"
#include "fileIO/frameFile.h"
#include "gpu/gpuBatch.h"
#include "gpuTestContext.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

// Marks unusable values: a NaN weight, level, noise or color keeps a cell out of parts of the
// reduction.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Cell tables of four floats per cell, filled per test.
struct Tables {
  std::vector<float> levels;
  std::vector<float> colors;

  // The two zeros pad levels to four floats per cell like colors, so cells() is levels.size() / 4.
  void add(float level, float noise, float red, float green, float blue, float weight) {
    levels.insert(levels.end(), {level, noise, 0, 0});
    colors.insert(colors.end(), {red, green, blue, weight});
  }
  size_t cells() const { return levels.size() / 4; }
  BackgroundStats reduce() const { return BackgroundMeasure::reduce(levels.data(), colors.data(), cells()); }
};

TEST(BackgroundMeasure, ReductionTakesTheDarkestQuarter) {
  // 100 cells of levels 99 down to 0: the darkest 25 hold levels 0 to 24.
  Tables t;
  for (int i = 99; i >= 0; --i) t.add(static_cast<float>(i), 2.0f + i, 10.0f + i, 20.0f + i, 30.0f + i, 1);
  BackgroundStats s = t.reduce();
  ASSERT_TRUE(s.ok);
  // The darkest 25 levels are 0 to 24, whose median is 12.
  EXPECT_FLOAT_EQ(s.level, 12);
  // The 10th and 90th percentiles of levels 0 to 24 interpolate to 2.4 and 21.6; 2.563 is that
  // range's width, in standard deviations, for a normal distribution.
  EXPECT_FLOAT_EQ(s.spread, (21.6f - 2.4f) / 2.563f);
  // Each color is its level plus an offset, so its median over the darkest 25 is 12 plus 10, 20 or
  // 30; the noise is 2 + 12 = 14.
  EXPECT_FLOAT_EQ(s.red, 22);
  EXPECT_FLOAT_EQ(s.green, 32);
  EXPECT_FLOAT_EQ(s.blue, 42);
  EXPECT_FLOAT_EQ(s.noise, 14);
  // The variation over all cells: levels 0.5 to 49.5 from their median 49.5, twice
  // each, whose median is 25.
  EXPECT_FLOAT_EQ(s.variation, 1.4826f * 25);

  // Fewer than 64 valid cells: the darkest 16. Unusable cells do not count.
  Tables few;
  // 40 usable cells, fewer than 64, so the darkest 16 (levels 0 to 15) count, median 7.5; the
  // rejected cells at level -5 would pull it down if they counted.
  for (int i = 0; i < 40; ++i) few.add(static_cast<float>(i), 1, 1, 1, 1, 1);
  few.add(-5, 1, 1, 1, 1, 0);      // weight 0
  few.add(-5, 1, 1, 1, 1, kNaN);   // weight not finite
  few.add(kNaN, 1, 1, 1, 1, 1);    // level not finite
  few.add(-5, kNaN, 1, 1, 1, 1);   // noise not finite
  s = few.reduce();
  ASSERT_TRUE(s.ok);
  EXPECT_FLOAT_EQ(s.level, 7.5f);
}

TEST(BackgroundMeasure, ReductionEdgeCases) {
  Tables equal;  // one level everywhere: the spread's floor
  for (int i = 0; i < 20; ++i) equal.add(3, 1, 1, 1, 1, 1);
  // All levels equal give a zero range, raised to the floor 1e-7.
  EXPECT_FLOAT_EQ(equal.reduce().spread, 1e-7f);
  // Every level equals the median, so each absolute deviation and their median is exactly 0.
  EXPECT_EQ(equal.reduce().variation, 0.0f);

  Tables three;  // too few cells
  for (int i = 0; i < 3; ++i) three.add(1, 1, 1, 1, 1, 1);
  EXPECT_FALSE(three.reduce().ok);
  // A failed reduction leaves level at 0.
  EXPECT_EQ(three.reduce().level, 0);

  // A negative noise stays in the levels and leaves the noise median; cells with a
  // non-finite color count for the levels only.
  Tables mixed;
  mixed.add(1, -4, 1, 1, 1, 1);
  mixed.add(2, 6, kNaN, 1, 1, 1);
  mixed.add(3, 8, 1, 1, 1, 1);
  mixed.add(4, 10, 1, 1, 1, 1);
  mixed.add(5, 12, 1, 1, 1, 1);
  BackgroundStats s = mixed.reduce();
  ASSERT_TRUE(s.ok);
  EXPECT_FLOAT_EQ(s.level, 3);
  // All five levels count (median 3) but the noise median comes from 6, 8, 10 and 12 only: (8 +
  // 10) / 2 = 9.
  EXPECT_FLOAT_EQ(s.noise, 9);

  Tables noColor;  // four cells, one without color: fewer than 4 colors
  noColor.add(1, 1, 1, 1, 1, 1);
  noColor.add(2, 1, kNaN, 1, 1, 1);
  noColor.add(3, 1, 1, 1, 1, 1);
  noColor.add(4, 1, 1, 1, 1, 1);
  EXPECT_FALSE(noColor.reduce().ok);
}

TEST(BackgroundMeasure, CellSizeFollowsTheShorterSide) {
  // The size follows about a 32nd of the shorter side within 64 to 256: 100 gives at least 64,
  // 4000 / 32 = 125, 20000 is capped at 256, 2079 / 32 = 64.97 gives 65.
  EXPECT_EQ(BackgroundMeasure::cellSize(100, 100), 64);
  EXPECT_EQ(BackgroundMeasure::cellSize(4000, 6000), 125);
  EXPECT_EQ(BackgroundMeasure::cellSize(20000, 20000), 256);
  EXPECT_EQ(BackgroundMeasure::cellSize(6000, 2079), 65);
}

// The cell passes in double precision: clipping at 3 deviations around the median
// (from 256 bins over the window) until the deviation settles, the mode estimate,
// then the means of the items within 2 noise of the level.
struct CellResult {
  double level = 0, noise = 0;
  double red = 0, green = 0, blue = 0;
  double kept = 0;
};

// Items: (luminance, r, g, b).
CellResult clipCell(const std::vector<std::array<float, 4>>& items) {
  CellResult cell;
  // No items give a zero cell whose kept (the weight) is 0, so the reduction drops it.
  if (items.empty()) return cell;
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& item : items) {
    lo = std::min<double>(lo, item[0]);
    hi = std::max<double>(hi, item[0]);
  }
  // previous = -1 marks that no earlier deviation exists for the convergence test.
  double mean = lo, sigma = 0, median = lo, previous = -1;
  for (int iteration = 0; iteration < 10; ++iteration) {
    std::vector<double> bins(256, 0.0);
    // All luminances equal give scale 0: every item falls into bin 0 and the median stays at lo.
    const double scale = hi > lo ? 256 / (hi - lo) : 0;
    double sum = 0, squares = 0, n = 0;
    for (const auto& item : items) {
      if (item[0] < lo || item[0] > hi) continue;
      sum += item[0];
      squares += static_cast<double>(item[0]) * item[0];
      ++n;
      // hi itself maps to bin 256; the clamp puts it in the last bin.
      bins[std::min(static_cast<int>((item[0] - lo) * scale), 255)] += 1;
    }
    if (n == 0) break;
    mean = sum / n;
    sigma = std::sqrt(std::max(squares / n - mean * mean, 0.0));
    median = lo;
    double before = 0;
    for (int b = 0; scale > 0 && b < 256; ++b) {
      // The median is interpolated inside the first bin where the count reaches n / 2: with 3
      // items before and 4 in bin 1 of n = 10, median = lo + (1 + 2 / 4) / scale.
      if (bins[b] > 0 && before + bins[b] >= n / 2) {
        median = lo + (b + (n / 2 - before) / bins[b]) / scale;
        break;
      }
      before += bins[b];
    }
    // Stops at zero deviation or when it moves by at most 1% from the previous pass, and after 10
    // passes at most.
    if (sigma == 0 || (previous >= 0 && std::fabs(sigma - previous) <= 0.01 * previous)) break;
    previous = sigma;
    // The next window is the median plus or minus 3 deviations.
    lo = median - 3 * sigma;
    hi = median + 3 * sigma;
  }
  // The mode estimate is used only for a nearly symmetric window: median 10, mean 10.2, sigma 1
  // gives 25 - 15.3 = 9.7; otherwise the median is the level.
  const double level = sigma > 0 && std::fabs(mean - median) < 0.3 * sigma ? 2.5 * median - 1.5 * mean : median;
  double r = 0, g = 0, b = 0;
  size_t n = 0;
  for (const auto& item : items) {
    // Colors are averaged over items within 2 deviations of the level; with a zero deviation only
    // items equal to the level count.
    if (item[0] < level - 2 * sigma || item[0] > level + 2 * sigma) continue;
    r += item[1];
    g += item[2];
    b += item[3];
    ++n;
  }
  // If no item is near the level, the zero cell is returned and the reduction drops it.
  if (n) cell = {level, sigma, r / n, g / n, b / n, static_cast<double>(n)};
  return cell;
}

BackgroundStats reduceCells(const std::vector<CellResult>& cells) {
  Tables t;
  for (const CellResult& c : cells) {
    t.add(static_cast<float>(c.level), static_cast<float>(c.noise), static_cast<float>(c.red),
          static_cast<float>(c.green), static_cast<float>(c.blue), static_cast<float>(c.kept));
  }
  return t.reduce();
}

BackgroundStats cpuColor(const std::vector<float>& rgba, int width, int height) {
  const int cell = BackgroundMeasure::cellSize(width, height);
  std::vector<CellResult> cells;
  // Cells start every cell points; those at the right and bottom edges are cut short by the frame.
  for (int cy = 0; cy < height; cy += cell) {
    for (int cx = 0; cx < width; cx += cell) {
      std::vector<std::array<float, 4>> items;
      for (int y = cy; y < std::min(cy + cell, height); ++y) {
        for (int x = cx; x < std::min(cx + cell, width); ++x) {
          const float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
          // A pixel with any non-finite color channel is skipped, so the NaN greens of skyImage
          // leave their cells.
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
          items.push_back({(p[0] + p[1] + p[2]) / 3.0f, p[0], p[1], p[2]});
        }
      }
      cells.push_back(clipCell(items));
    }
  }
  return reduceCells(cells);
}

// The mosaic's 2 x 2 blocks at even coordinates, each in the cell of its first pixel.
BackgroundStats cpuMosaic(const std::vector<float>& mosaic, int width, int height, int phaseX, int phaseY) {
  const int cell = BackgroundMeasure::cellSize(width, height);
  const auto at = [&](int x, int y) { return mosaic[static_cast<size_t>(y) * width + x]; };
  std::vector<CellResult> cells;
  for (int cy = 0; cy < height; cy += cell) {
    for (int cx = 0; cx < width; cx += cell) {
      std::vector<std::array<float, 4>> items;
      // Rounds each cell's start up to an even row (65 becomes 66) and stops before the last row
      // so y + 1 exists; with 481 rows, row 480 is never read.
      for (int y = (cy + 1) & ~1; y < std::min(cy + cell, height - 1); y += 2) {
        for (int x = (cx + 1) & ~1; x < std::min(cx + cell, width - 1); x += 2) {
          const float r = at(x + phaseX, y + phaseY);
          // Green is the mean of the block's two green sites, the ones beside the red site in its
          // row and its column.
          const float g = 0.5f * (at(x + 1 - phaseX, y + phaseY) + at(x + phaseX, y + 1 - phaseY));
          const float b = at(x + 1 - phaseX, y + 1 - phaseY);
          items.push_back({(r + g + b) / 3.0f, r, g, b});
        }
      }
      cells.push_back(clipCell(items));
    }
  }
  return reduceCells(cells);
}

// Both results must be ok; variation is not compared.
void expectStatsNear(const BackgroundStats& got, const BackgroundStats& want, float tolerance) {
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(want.ok);
  EXPECT_NEAR(got.level, want.level, tolerance);
  EXPECT_NEAR(got.red, want.red, tolerance);
  EXPECT_NEAR(got.green, want.green, tolerance);
  EXPECT_NEAR(got.blue, want.blue, tolerance);
  EXPECT_NEAR(got.noise, want.noise, tolerance);
  EXPECT_NEAR(got.spread, want.spread, tolerance);
}

// Sky of different levels per channel with a slope across the frame, noise, a few
// bright stars, and NaN pixels.
std::vector<float> skyImage(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      // The sky rises from 0.1 at the left edge to just below 0.15 at the right, scaled per
      // channel below.
      const float base = 0.1f + 0.05f * x / width;
      // About 0.2% of the pixels get a star 2.0 above the sky in every channel.
      const float star = uniform(random) < 0.002f ? 2.0f : 0.0f;
      p[0] = base * 1.2f + noise(random) + star;
      p[1] = base + noise(random) + star;
      p[2] = base * 0.8f + noise(random) + star;
      p[3] = 1;
      // Sets green to NaN on a sparse diagonal pattern, which the color pass has to skip.
      if ((x * 7 + y * 3) % 1009 == 0) p[1] = kNaN;
    }
  }
  return rgba;
}

TEST(BackgroundMeasure, ColorPassMatchesTheCpu) {
  GpuContext& gpu = test::gpu();
  BackgroundMeasure measure(gpu);
  // The sizes include frames that are not whole numbers of cells; the seed differs per size.
  for (const auto& [width, height] : {std::pair{450, 310}, std::pair{100, 100}, std::pair{257, 700}}) {
    const std::vector<float> rgba = skyImage(width, height, 7u + width);
    const auto image = test::rgbaImage(gpu, width, height, rgba);
    expectStatsNear(measure.measure(*image), cpuColor(rgba, width, height), 2e-5f);
  }
}

TEST(BackgroundMeasure, RecordingNeedsPixelsAndAnOpenBatch) {
  GpuContext& gpu = test::gpu();
  BackgroundMeasure measure(gpu);
  const auto image = test::rgbaImage(gpu, 300, 300, skyImage(300, 300, 1));
  GpuBatch closed;
  // A default GpuBatch is closed, so nothing is recorded, and reading without a recorded pass is
  // not ok.
  EXPECT_FALSE(measure.recordColor(closed, *image));
  EXPECT_FALSE(measure.readColor().ok);
  EXPECT_FALSE(measure.readCfa().ok);

  // The halves of measure: record, submit, read.
  GpuBatch batch = gpu.beginBatch();
  ASSERT_TRUE(measure.recordColor(batch, *image));
  gpu.submit(batch);
  const BackgroundStats split = measure.readColor();
  EXPECT_TRUE(split.ok);
  // Recording, submitting and reading by hand gives exactly the level measure returns.
  EXPECT_EQ(split.level, measure.measure(*image).level);

  // Nothing finite: no cell, no result.
  const auto empty = test::rgbaImage(gpu, 200, 200, std::vector<float>(200 * 200 * 4, kNaN));
  // An all-NaN frame leaves every cell empty, so neither pass finds a background.
  EXPECT_FALSE(measure.measure(*empty).ok);
  EXPECT_FALSE(measure.measureCfa(*empty, 0, 0).ok);
}

// A flat-lit mosaic: one level per color with shot-like noise.
std::vector<float> flatMosaic(int width, int height, int phaseX, int phaseY, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<float> mosaic(static_cast<size_t>(width) * height);
  // One level per channel (red, green, blue), picked by the pixel's row and column phase.
  const float levels[3] = {1800, 3400, 2300};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool redRow = (y & 1) == phaseY;
      const bool redColumn = (x & 1) == phaseX;
      const int channel = redRow && redColumn ? 0 : (!redRow && !redColumn ? 2 : 1);
      // The spread is the square root of the level, as for shot noise; values are rounded to whole
      // counts.
      std::normal_distribution<float> noise(levels[channel], std::sqrt(levels[channel]));
      mosaic[static_cast<size_t>(y) * width + x] = std::round(noise(random));
    }
  }
  return mosaic;
}

float subPlaneMedian(const std::vector<float>& mosaic, int width, int height, int offsetX, int offsetY) {
  std::vector<float> values;
  for (int y = offsetY; y < height; y += 2) {
    for (int x = offsetX; x < width; x += 2) values.push_back(mosaic[static_cast<size_t>(y) * width + x]);
  }
  // For an even count this takes the upper of the two middle values.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

TEST(BackgroundMeasure, FlatMosaicGivesItsSubPlaneMedians) {
  GpuContext& gpu = test::gpu();
  BackgroundMeasure measure(gpu);
  // An odd height leaves a last row without a partner row.
  const int width = 640, height = 481;
  for (const BayerPattern& pattern : kBayerPatterns) {
    const std::vector<float> mosaic = flatMosaic(width, height, pattern.phaseX, pattern.phaseY, 3);
    const auto image = test::rgbaImage(gpu, width, height, test::greyRgba(mosaic));
    const BackgroundStats s = measure.measureCfa(*image, pattern.phaseX, pattern.phaseY);
    ASSERT_TRUE(s.ok) << pattern.name;
    const float red = subPlaneMedian(mosaic, width, height, pattern.phaseX, pattern.phaseY);
    const float green = subPlaneMedian(mosaic, width, height, 1 - pattern.phaseX, pattern.phaseY);
    const float blue = subPlaneMedian(mosaic, width, height, 1 - pattern.phaseX, 1 - pattern.phaseY);
    // Each channel must be within 1% of its sub-plane's median.
    EXPECT_NEAR(s.red, red, 0.01f * red) << pattern.name;
    EXPECT_NEAR(s.green, green, 0.01f * green) << pattern.name;
    EXPECT_NEAR(s.blue, blue, 0.01f * blue) << pattern.name;
    expectStatsNear(s, cpuMosaic(mosaic, width, height, pattern.phaseX, pattern.phaseY), 0.02f);
  }
}

TEST(BackgroundMeasure, CanonMosaicMatchesTheCpuAndSwapsWithItsPhase) {
  REQUIRE_INPUT(test::referenceAvailable(), "python tools missing");
  test::TempDir dir;
  std::string pattern;
  const test::Plane mosaic = test::extractMosaic(test::kCanonRaw, dir.path(), pattern);
  REQUIRE_INPUT(!mosaic.values.empty(), "test data missing");
  // The pattern must be rggb for phase (0, 0) to put red at each block's first pixel.
  ASSERT_EQ(pattern, "rggb");

  GpuContext& gpu = test::gpu();
  BackgroundMeasure measure(gpu);
  const auto image = test::rgbaImage(gpu, mosaic.width, mosaic.height, test::greyRgba(mosaic.values));
  const BackgroundStats s = measure.measureCfa(*image, 0, 0);
  expectStatsNear(s, cpuMosaic(mosaic.values, mosaic.width, mosaic.height, 0, 0), 0.05f);

  // The same blocks read as bggr: red and blue trade places, all else stays.
  const BackgroundStats swapped = measure.measureCfa(*image, 1, 1);
  ASSERT_TRUE(swapped.ok);
  EXPECT_FLOAT_EQ(swapped.red, s.blue);
  EXPECT_FLOAT_EQ(swapped.blue, s.red);
  EXPECT_FLOAT_EQ(swapped.green, s.green);
  // The level is the mean of the three channels, which the swap leaves unchanged.
  EXPECT_FLOAT_EQ(swapped.level, s.level);
}

// Real frames against sep.Background: its global figures for the sparse field, the
// darkest quarter of its background map's cells for the crowded one.
TEST(BackgroundMeasure, RealFramesAgreeWithSep) {
  REQUIRE_INPUT(test::referenceAvailable(), "python tools missing");
  test::TempDir dir;
  GpuContext& gpu = test::gpu();
  BackgroundMeasure measure(gpu);
  const struct {
    const std::filesystem::path& file;
    int hdu;
    const char* level;
    const char* noise;
  } frames[] = {
      {test::kThumbnailFrame, 0, "level", "noise"},
      {test::kHubbleFrame, 1, "darkLevel", "darkNoise"},
  };
  for (const auto& f : frames) {
    const test::Plane frame = test::extractFits(f.file, f.hdu, dir.path());
    REQUIRE_INPUT(!frame.values.empty(), "test data missing");
    const int cell = BackgroundMeasure::cellSize(frame.width, frame.height);
    // The cell size is passed to sep so its background mesh uses the same cells.
    const json::value sep = test::reference({"sep", test::writePlane(frame, dir.path() / "frame.raw").string(),
                                             std::to_string(frame.width), std::to_string(frame.height),
                                             std::to_string(cell)});
    const auto image = test::rgbaImage(gpu, frame.width, frame.height, test::greyRgba(frame.values));
    const BackgroundStats s = measure.measure(*image);
    ASSERT_TRUE(s.ok) << f.file;
    const double sigma = sep(f.noise).as_double();
    // Tolerances are in sep's noise: the level within half of it, the noise within 20%.
    EXPECT_NEAR(s.level, sep(f.level).as_double(), 0.5 * sigma) << f.file;
    EXPECT_NEAR(s.noise, sigma, 0.2 * sigma) << f.file;
    // A grey frame puts the same value in each channel, so the three color figures are exactly
    // equal.
    EXPECT_EQ(s.red, s.green);
    EXPECT_EQ(s.green, s.blue);
  }
}

}  // namespace
}  // namespace kelvo
