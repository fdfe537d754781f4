/*
 * Measures the sky background of an image on the GPU and finishes the statistics on the host.
 * recordColor runs two compute passes, a per-cell mean and then a clipped pass, and copies their
 * images into the levels and colors tables. recordCfa has one mosaic pass write those tables
 * directly. readColor and readCfa read the mapped tables: reduce keeps usable cells, sorts them by
 * level and takes medians over the darkest quarter, plus a whole-frame median and deviation.
 * setGrid stores the grid that the read relies on, so each read must follow its own recording with
 * no other recording between them.
 */
#include "analyzers/backgroundMeasure.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "analyzers/median.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

// Both are passed to the clip shader as uniforms.
constexpr float kKappa = 2.0f;
constexpr float kAlpha = 2.0f;
// Four 32-bit floats per cell, the size of one RGBA32F texel of the per-cell images copied into
// the tables.
constexpr uint64_t kCellBytes = 16;
constexpr VkBufferUsageFlags kTableUsage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// One cell as the host reduces it.
struct Tile {
  float level;
  float noise;
  float red;
  float green;
  float blue;
  float weight;
};

// Linear interpolation between the neighbours of position (count - 1) x p.
float percentileSorted(const std::vector<float>& sorted, float p) {
  // Empty input gives 0. With {1, 2, 3, 4, 5} and p 0.1, position is 0.4, below is 0 and t is 0.4,
  // which gives 1.4.
  if (sorted.empty()) return 0;
  if (p <= 0) return sorted.front();
  if (p >= 1) return sorted.back();
  const double position = static_cast<double>(sorted.size() - 1) * p;
  const size_t below = static_cast<size_t>(position);
  // Guards against rounding placing position on the last index, where below + 1 would be out of
  // range.
  if (below + 1 >= sorted.size()) return sorted.back();
  const double t = position - static_cast<double>(below);
  return static_cast<float>(sorted[below] + (sorted[below + 1] - sorted[below]) * t);
}

// The median of the cells' levels, and 1.4826 x their median absolute deviation from
// it (the standard deviation of normally distributed levels); the cells are sorted by
// level.
void wholeFrame(const std::vector<Tile>& cells, BackgroundStats& stats) {
  std::vector<float> levels;
  levels.reserve(cells.size());
  for (const Tile& cell : cells) levels.push_back(cell.level);
  stats.median = percentileSorted(levels, 0.5f);
  // After the median is read, the vector is reused for absolute deviations; these are unsorted, so
  // medianOf takes them rather than percentileSorted.
  for (float& level : levels) level = std::fabs(level - stats.median);
  stats.variation = 1.4826f * medianOf(std::move(levels));
}

bool open(const GpuBatch& batch) {
  // Recording needs a batch that exists, is still open and has a command buffer.
  return !batch.empty() && batch.state() == GpuBatch::kOpen && batch.commandBuffer() != VK_NULL_HANDLE;
}

// Workgroups of 16 along each axis, rounded up: 70 cells give 5 groups, covering 80.
uint32_t cellGroups(int cells) { return static_cast<uint32_t>((cells + 15) / 16); }

}  // namespace

// Images and buffers come first so that they are released after the shaders'
// destruction has waited for the device.
struct BackgroundMeasure::Storage {
  // Per-cell images, one texel per cell, remade only when the grid size changes.
  std::unique_ptr<Image> meanImage;
  std::unique_ptr<Image> clipImage;
  // The level and color tables of the last recording, either path, as the host reads them.
  GpuBuffer levels;
  GpuBuffer colors;
  int gridW = 0;
  int gridH = 0;

  std::shared_ptr<Shader> mean;
  std::shared_ptr<Shader> clip;
  std::shared_ptr<Shader> cfa;
};

BackgroundMeasure::BackgroundMeasure(GpuContext& context)
    : context_(context), storage_(std::make_unique<Storage>()) {
  storage_->mean = Shader::create(context, "backgroundMean");
  storage_->clip = Shader::create(context, "backgroundClip");
  storage_->cfa = Shader::create(context, "backgroundCfa");
}

BackgroundMeasure::~BackgroundMeasure() = default;

int BackgroundMeasure::cellSize(int width, int height) {
  // One 32nd of the shorter side, rounded and kept within 64 to 256. For 6000 x 4000 this gives
  // 125; for 1000 x 800 it gives 25, which rises to 64.
  const int cell = static_cast<int>(std::floor(std::min(width, height) / 32.0 + 0.5));
  return std::clamp(cell, 64, 256);
}

int BackgroundMeasure::setGrid(int width, int height) {
  Storage& s = *storage_;
  const int cell = cellSize(width, height);
  // Rounded up, so a partial cell at the right or bottom edge counts: a width of 6000 with cell
  // 125 gives 48 columns, and 6001 gives 49.
  s.gridW = (width + cell - 1) / cell;
  s.gridH = (height + cell - 1) / cell;
  const uint64_t bytes = static_cast<uint64_t>(s.gridW) * s.gridH * kCellBytes;
  ensureHostBuffer(context_, s.levels, bytes, kTableUsage);
  ensureHostBuffer(context_, s.colors, bytes, kTableUsage);
  return cell;
}

BackgroundStats BackgroundMeasure::measure(Image& image) {
  GpuBatch batch = context_.beginBatch();
  // A batch with nothing recorded is discarded rather than submitted, and the empty stats say no
  // measurement.
  if (!recordColor(batch, image)) {
    context_.discard(batch);
    return {};
  }
  context_.submit(batch);
  // The tables are mapped host memory, so they are read directly once submit has returned.
  return readColor();
}

BackgroundStats BackgroundMeasure::measureCfa(Image& image, int phaseX, int phaseY) {
  // recordCfa reports nothing, so an image without pixels is caught here; otherwise the read would
  // reduce whatever an earlier recording left in the tables.
  if (image.width() < 1 || image.height() < 1) return {};
  GpuBatch batch = context_.beginBatch();
  recordCfa(batch, image, phaseX, phaseY);
  context_.submit(batch);
  return readCfa();
}

bool BackgroundMeasure::recordColor(GpuBatch& batch, Image& image) {
  if (image.width() < 1 || image.height() < 1 || !open(batch)) return false;
  Storage& s = *storage_;
  const int width = image.width();
  const int height = image.height();
  const int cell = setGrid(width, height);
  if (!s.meanImage || s.meanImage->width() != s.gridW || s.meanImage->height() != s.gridH) {
    // Both old images are released before the new ones are made, so the two sizes are never held
    // at once.
    s.meanImage.reset();
    s.clipImage.reset();
    s.meanImage = std::make_unique<Image>(context_, s.gridW, s.gridH, VK_FORMAT_R32G32B32A32_SFLOAT, "background.mean");
    s.clipImage = std::make_unique<Image>(context_, s.gridW, s.gridH, VK_FORMAT_R32G32B32A32_SFLOAT, "background.clip");
  }
  const uint32_t groupsX = cellGroups(s.gridW);
  const uint32_t groupsY = cellGroups(s.gridH);

  // First pass: each cell's level and noise into meanImage, which becomes the levels table.
  ComputeDispatch(context_, *s.mean)
      .read("u_src", image)
      .write("u_out", *s.meanImage)
      .uniform("srcW", width)
      .uniform("srcH", height)
      .uniform("cell", cell)
      .groups(groupsX, groupsY)
      .record(batch);
  // Second pass: reads each cell's level from the first pass and writes the clipped channel means
  // and a weight into clipImage, which becomes the colors table. It must be recorded after the
  // mean pass.
  ComputeDispatch(context_, *s.clip)
      .read("u_image", image)
      .read("u_mean", *s.meanImage)
      .write("u_out", *s.clipImage)
      .uniform("srcW", width)
      .uniform("srcH", height)
      .uniform("gridW", s.gridW)
      .uniform("gridH", s.gridH)
      .uniform("cell", cell)
      .uniform("kappa", kKappa)
      .uniform("alpha", kAlpha)
      .groups(groupsX, groupsY)
      .record(batch);

  // The tables travel back in the same batch, as the mosaic pass writes them: one
  // record per cell, row by row.
  batch.copy(*s.meanImage, s.levels.buffer());
  // Copied row by row, so cell i of the tables is column i mod gridW of row i / gridW; reduce only
  // counts cells and does not care about their positions.
  batch.copy(*s.clipImage, s.colors.buffer());
  return true;
}

BackgroundStats BackgroundMeasure::readColor() {
  const Storage& s = *storage_;
  // The tables are empty until a recording has sized them, which gives no measurement.
  if (s.levels.empty() || s.colors.empty()) return {};
  return readStats(static_cast<const float*>(s.levels.mapped()), static_cast<const float*>(s.colors.mapped()));
}

void BackgroundMeasure::recordCfa(GpuBatch& batch, Image& image, int phaseX, int phaseY) {
  if (image.width() < 1 || image.height() < 1 || !open(batch)) return;
  Storage& s = *storage_;
  const int width = image.width();
  const int height = image.height();
  const int cell = setGrid(width, height);

  // The mosaic pass writes the two tables as storage buffers itself, so it needs no per-cell
  // images and no copies.
  ComputeDispatch(context_, *s.cfa)
      .read("u_raw", image)
      .write("u_luma", s.levels)
      .write("u_rgb", s.colors)
      .uniform("srcW", width)
      .uniform("srcH", height)
      .uniform("cell", cell)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .groups(cellGroups(s.gridW), cellGroups(s.gridH))
      .record(batch);
}

// Both paths leave their tables in the same buffers.
BackgroundStats BackgroundMeasure::readCfa() { return readColor(); }

BackgroundStats BackgroundMeasure::readStats(const float* levels, const float* colors) const {
  // Uses the grid stored by the last setGrid, so it must match the recording that filled the
  // tables.
  return reduce(levels, colors, static_cast<size_t>(storage_->gridW) * storage_->gridH);
}

BackgroundStats BackgroundMeasure::reduce(const float* levels, const float* colors, size_t cells) {
  std::vector<Tile> kept;
  kept.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    const float* level = levels + i * 4;
    const float* color = colors + i * 4;
    Tile tile{level[0], level[1], color[0], color[1], color[2], color[3]};
    // Cells without a positive, finite weight are dropped; !(weight > 0) also rejects NaN.
    if (!std::isfinite(tile.weight) || !(tile.weight > 0)) continue;
    if (!std::isfinite(tile.level) || !std::isfinite(tile.noise)) continue;
    // A negative noise becomes 0, which keeps that cell out of the noise median below.
    tile.noise = std::max(tile.noise, 0.0f);
    kept.push_back(tile);
  }
  // The stable sort keeps cells of equal level in grid order, so the darkest set does not depend
  // on how the sort breaks ties.
  std::stable_sort(kept.begin(), kept.end(), [](const Tile& a, const Tile& b) { return a.level < b.level; });
  // A quarter of the kept cells, but at least 16 and no more than there are: 40 kept give 16, 200
  // give 50 and 10 give 10. Fewer than 4 give no measurement.
  const size_t darkest = std::min(std::max<size_t>(kept.size() / 4, 16), kept.size());
  if (darkest < 4) return {};

  std::vector<float> cellLevels;  // ascending, as the tiles are
  std::vector<float> reds, greens, blues, noises;
  for (size_t i = 0; i < darkest; ++i) {
    const Tile& tile = kept[i];
    cellLevels.push_back(tile.level);
    if (std::isfinite(tile.red) && std::isfinite(tile.green) && std::isfinite(tile.blue)) {
      reds.push_back(tile.red);
      greens.push_back(tile.green);
      blues.push_back(tile.blue);
    }
    if (tile.noise > 0) noises.push_back(tile.noise);
  }
  // Needs at least 4 darkest cells with finite colors; the green and blue lists always have the
  // same size as the red one.
  if (reds.size() < 4) return {};

  BackgroundStats stats;
  stats.ok = true;
  stats.red = medianOf(std::move(reds));
  stats.green = medianOf(std::move(greens));
  stats.blue = medianOf(std::move(blues));
  stats.noise = medianOf(std::move(noises));
  stats.level = percentileSorted(cellLevels, 0.5f);
  const float p10 = percentileSorted(cellLevels, 0.1f);
  const float p90 = percentileSorted(cellLevels, 0.9f);
  // 2.563 is twice 1.2816, the normal distribution's 90% quantile, so (P90 - P10) / 2.563
  // estimates a standard deviation. The floor keeps the spread positive.
  stats.spread = std::max((p90 - p10) / 2.563f, 1e-7f);
  // The whole-frame values use every kept cell, not only the darkest; kept is already sorted by
  // level, as wholeFrame needs.
  wholeFrame(kept, stats);
  return stats;
}

}  // namespace kelvo
