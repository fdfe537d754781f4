/*
 * Estimates an image's sky background on the GPU. The image is split into a grid of square cells,
 * and compute passes reduce each cell to a level, a noise and a colour with a weight. The host
 * then keeps the darkest cells and takes medians. measure and measureCfa each begin a batch,
 * record through recordColor or recordCfa, submit, and read back through readColor or readCfa. A
 * read uses the grid and storage that the last record left in Storage, so the two must be paired.
 * Colour images pass through a mean pass and a clipping pass into two float images; CFA images
 * pass through one pass into host-visible buffers. Both paths end in reduce.
 */
#include "analyzers/backgroundMeasure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analyzers/hostBuffer.h"
#include "analyzers/passBarriers.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

// Passed unchanged to the clipping pass as kappa and alpha.
constexpr float kKappa = 2.0f;
constexpr float kAlpha = 2.0f;
// Four floats per cell, the stride reduce reads from both the levels and the colours.
constexpr uint64_t kCellBytes = 16;

// One cell as the host reduces it.
struct Tile {
  float level;
  float noise;
  float red;
  float green;
  float blue;
  // The colour record's fourth float; reduce drops a cell whose weight is not a finite positive
  // number.
  float weight;
};

// Linear interpolation between the neighbours of position (count - 1) x p.
float percentileSorted(const std::vector<float>& sorted, float p) {
  if (sorted.empty()) return 0;
  if (p <= 0) return sorted.front();
  if (p >= 1) return sorted.back();
  // Example: sorted {1, 2, 3, 4, 5} with p 0.1 gives position 0.4, below 0 and t 0.4, so the
  // result is 1.4.
  const double position = static_cast<double>(sorted.size() - 1) * p;
  const size_t below = static_cast<size_t>(position);
  // Guards against rounding that would put position on the last index and read one past it.
  if (below + 1 >= sorted.size()) return sorted.back();
  const double t = position - static_cast<double>(below);
  return static_cast<float>(sorted[below] + (sorted[below + 1] - sorted[below]) * t);
}

float medianSorted(const std::vector<float>& sorted) {
  if (sorted.empty()) return 0;
  const size_t middle = sorted.size() / 2;
  if (sorted.size() % 2) return sorted[middle];
  // Even counts average the two middle values in double: {2, 4, 6, 8} gives 5.
  return static_cast<float>((static_cast<double>(sorted[middle - 1]) + sorted[middle]) / 2);
}

bool open(const GpuBatch& batch) {
  // Only an open batch with a command buffer can take new commands; recordColor and recordCfa
  // return early otherwise.
  return !batch.empty() && batch.state() == GpuBatch::kOpen && batch.commandBuffer() != VK_NULL_HANDLE;
}

void recordBefore(VkCommandBuffer commandBuffer, Image& image) {
  GpuBatch::watchRecording(&image);
  image.prepare(commandBuffer);
  // Orders any earlier shader or transfer write to the image before this compute pass reads or
  // writes it.
  recordImageBarrier(commandBuffer, image, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                     VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
}

void recordAfter(VkCommandBuffer commandBuffer, const Image& written) {
  // Makes this pass's writes visible to a later compute pass or to the transfer of a readback.
  recordImageBarrier(commandBuffer, written, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT);
}

// Rounds up to whole groups of 16 cells per dimension: 37 cells need 3 groups.
uint32_t cellGroups(int cells) { return static_cast<uint32_t>((cells + 15) / 16); }

}  // namespace

// Images and buffers come first so that they are released after the shaders'
// destruction has waited for the device.
struct BackgroundMeasure::Storage {
  std::unique_ptr<Image> meanImage;
  std::unique_ptr<Image> clipImage;
  GpuBuffer cfaLevels;
  GpuBuffer cfaColours;
  // Bytes each CFA buffer was made for; the buffers only grow.
  uint64_t capacity = 0;
  int gridW = 0;
  int gridH = 0;
  // The grid size the two images were made for, compared against gridW and gridH from the latest
  // setGrid.
  int imageGridW = 0;
  int imageGridH = 0;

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
  // About 1/32 of the shorter side, rounded, within 64 to 256. For example, 6000 x 4000 gives 125,
  // 1000 x 800 gives 25 raised to 64, and a 12000-pixel short side gives 375 cut to 256.
  const int cell = static_cast<int>(std::floor(std::min(width, height) / 32.0 + 0.5));
  return std::clamp(cell, 64, 256);
}

void BackgroundMeasure::setGrid(int width, int height) {
  const int cell = cellSize(width, height);
  // Rounded up so partial cells at the right and bottom edges count: 6000 pixels at cell 125 give
  // 48 columns.
  storage_->gridW = (width + cell - 1) / cell;
  storage_->gridH = (height + cell - 1) / cell;
}

BackgroundStats BackgroundMeasure::measure(Image& image) {
  GpuBatch batch = context_.beginBatch();
  if (!recordColor(batch, image)) {
    // Nothing was recorded, so the batch is discarded instead of submitted and default stats are
    // returned.
    context_.discard(batch);
    return {};
  }
  context_.submit(batch);
  return readColor();
}

BackgroundStats BackgroundMeasure::measureCfa(Image& image, int phaseX, int phaseY) {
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
  const int cell = cellSize(width, height);
  setGrid(width, height);
  // The images are remade only when the grid size changes; the old ones are released before the
  // new ones are made.
  if (!s.meanImage || s.imageGridW != s.gridW || s.imageGridH != s.gridH) {
    s.meanImage.reset();
    s.clipImage.reset();
    s.meanImage = std::make_unique<Image>(context_, s.gridW, s.gridH, VK_FORMAT_R32G32B32A32_SFLOAT);
    s.clipImage = std::make_unique<Image>(context_, s.gridW, s.gridH, VK_FORMAT_R32G32B32A32_SFLOAT);
    s.imageGridW = s.gridW;
    s.imageGridH = s.gridH;
  }
  const uint32_t groupsX = cellGroups(s.gridW);
  const uint32_t groupsY = cellGroups(s.gridH);

  GpuBatch::Recording recording(&batch);
  const VkCommandBuffer commandBuffer = batch.commandBuffer();

  s.mean->image("u_src", image.view());
  s.mean->image("u_out", s.meanImage->view());
  s.mean->uniform("srcW", width);
  s.mean->uniform("srcH", height);
  s.mean->uniform("cell", cell);
  // The source and the mean image each get their barrier before the mean pass.
  recordBefore(commandBuffer, image);
  recordBefore(commandBuffer, *s.meanImage);
  s.mean->bind(commandBuffer);
  s.mean->dispatch(commandBuffer, groupsX, groupsY, 1);
  // The clip pass below reads meanImage, so its writes must be visible first.
  recordAfter(commandBuffer, *s.meanImage);

  s.clip->image("u_image", image.view());
  s.clip->image("u_mean", s.meanImage->view());
  s.clip->image("u_out", s.clipImage->view());
  s.clip->uniform("srcW", width);
  s.clip->uniform("srcH", height);
  s.clip->uniform("gridW", s.gridW);
  s.clip->uniform("gridH", s.gridH);
  s.clip->uniform("cell", cell);
  s.clip->uniform("kappa", kKappa);
  s.clip->uniform("alpha", kAlpha);
  recordBefore(commandBuffer, image);
  recordBefore(commandBuffer, *s.meanImage);
  recordBefore(commandBuffer, *s.clipImage);
  s.clip->bind(commandBuffer);
  s.clip->dispatch(commandBuffer, groupsX, groupsY, 1);
  recordAfter(commandBuffer, *s.clipImage);
  return true;
}

BackgroundStats BackgroundMeasure::readColor() {
  Storage& s = *storage_;
  // Before any recordColor there is nothing to read, and empty stats are returned.
  if (!s.meanImage || !s.clipImage || s.gridW * s.gridH == 0) return {};
  const size_t floats = static_cast<size_t>(s.gridW) * s.gridH * 4;
  std::vector<float> levels(floats);
  std::vector<float> colours(floats);
  s.meanImage->readback(levels.data());
  // Each image holds four floats per cell, which readStats takes as levels and colours.
  s.clipImage->readback(colours.data());
  return readStats(levels.data(), colours.data());
}

void BackgroundMeasure::recordCfa(GpuBatch& batch, Image& image, int phaseX, int phaseY) {
  if (image.width() < 1 || image.height() < 1 || !open(batch)) return;
  Storage& s = *storage_;
  const int width = image.width();
  const int height = image.height();
  const int cell = cellSize(width, height);
  setGrid(width, height);
  const uint64_t bytes = static_cast<uint64_t>(s.gridW) * s.gridH * kCellBytes;
  // Reallocated only when missing or too small. Capacity is zeroed before the allocation, so a
  // throw there leaves no stale size.
  if (s.cfaLevels.empty() || s.cfaColours.empty() || s.capacity < bytes) {
    s.cfaLevels.release();
    s.cfaColours.release();
    s.capacity = 0;
    ensureHostBuffer(context_, s.cfaLevels, bytes);
    ensureHostBuffer(context_, s.cfaColours, bytes);
    s.capacity = bytes;
  }

  GpuBatch::Recording recording(&batch);
  const VkCommandBuffer commandBuffer = batch.commandBuffer();
  s.cfa->image("u_raw", image.view());
  s.cfa->buffer("u_luma", s.cfaLevels.buffer());
  s.cfa->buffer("u_rgb", s.cfaColours.buffer());
  s.cfa->uniform("srcW", width);
  s.cfa->uniform("srcH", height);
  s.cfa->uniform("cell", cell);
  s.cfa->uniform("phaseX", phaseX);
  s.cfa->uniform("phaseY", phaseY);
  recordBefore(commandBuffer, image);
  s.cfa->bind(commandBuffer);
  s.cfa->dispatch(commandBuffer, cellGroups(s.gridW), cellGroups(s.gridH), 1);
  // Host-read barriers let readCfa take the results straight from mapped memory once the batch has
  // run.
  for (const GpuBuffer* buffer : {&s.cfaLevels, &s.cfaColours}) {
    recordBufferBarrier(commandBuffer, buffer->buffer(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
  }
}

BackgroundStats BackgroundMeasure::readCfa() {
  const Storage& s = *storage_;
  if (s.cfaLevels.empty() || s.cfaColours.empty()) return {};
  // Reads the mapped buffers in place, with no copy.
  return readStats(static_cast<const float*>(s.cfaLevels.mapped()),
                   static_cast<const float*>(s.cfaColours.mapped()));
}

BackgroundStats BackgroundMeasure::readStats(const float* levels, const float* colours) const {
  // The cell count comes from the grid of the last record call.
  return reduce(levels, colours, static_cast<size_t>(storage_->gridW) * storage_->gridH);
}

BackgroundStats BackgroundMeasure::reduce(const float* levels, const float* colours, size_t cells) {
  std::vector<Tile> kept;
  kept.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    const float* level = levels + i * 4;
    const float* colour = colours + i * 4;
    Tile tile{level[0], level[1], colour[0], colour[1], colour[2], colour[3]};
    // Cells without a positive finite weight, or with a non-finite level or noise, take no part.
    if (!std::isfinite(tile.weight) || !(tile.weight > 0)) continue;
    if (!std::isfinite(tile.level) || !std::isfinite(tile.noise)) continue;
    // A negative noise becomes 0 and so never joins the noise median, which takes only values
    // above 0.
    tile.noise = std::max(tile.noise, 0.0f);
    kept.push_back(tile);
  }
  // Sorted ascending by level, so the first tiles are the darkest.
  std::stable_sort(kept.begin(), kept.end(), [](const Tile& a, const Tile& b) { return a.level < b.level; });
  // A quarter of the kept cells, at least 16 but no more than exist. For example, 100 kept cells
  // give 25, 40 give 16, and 10 give 10; fewer than 4 give empty stats.
  const size_t darkest = std::min(std::max<size_t>(kept.size() / 4, 16), kept.size());
  if (darkest < 4) return {};

  std::vector<float> cellLevels;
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
  // At least four dark cells need a finite colour, or empty stats are returned.
  if (reds.size() < 4) return {};
  for (std::vector<float>* list : {&cellLevels, &reds, &greens, &blues, &noises}) {
    std::sort(list->begin(), list->end());
  }

  BackgroundStats stats;
  stats.ok = true;
  stats.red = medianSorted(reds);
  stats.green = medianSorted(greens);
  stats.blue = medianSorted(blues);
  // With no positive noise, medianSorted of an empty list yields 0.
  stats.noise = medianSorted(noises);
  stats.level = percentileSorted(cellLevels, 0.5f);
  const float p10 = percentileSorted(cellLevels, 0.1f);
  const float p90 = percentileSorted(cellLevels, 0.9f);
  // The floor keeps spread positive when p10 equals p90; p10 1.0 and p90 3.563 give 1.0.
  stats.spread = std::max((p90 - p10) / 2.563f, 1e-7f);
  return stats;
}

}  // namespace kelvo
