/*
 * Counts per-channel histograms on the GPU. The counter buffer is cleared through its host
 * mapping, then the "histogramRgb" shader is dispatched over the image with that buffer bound
 * read-write. The counts are read back from the same mapped memory right after `submit`. Work
 * groups grow with the pixel count up to the cap set at construction.
 */
#include "ui/rgbHistogram.h"

#include <algorithm>
#include <cstring>

#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo::ui {

namespace {

constexpr uint64_t kCountBytes = 3 * RgbHistogram::kBins * sizeof(uint32_t);
constexpr uint64_t kPixelsPerGroup = 1024;

}  // namespace

RgbHistogram::RgbHistogram(GpuContext& context, uint32_t maxGroups)
    : context_(context), maxGroups_(std::max<uint32_t>(maxGroups, 1)) {
  ensureHostBuffer(context_, counts_, kCountBytes);
  shader_ = Shader::create(context_, "histogramRgb");
}

RgbHistogram::~RgbHistogram() = default;

uint32_t RgbHistogram::groupsFor(uint64_t pixels) const {
  const uint64_t groups = (pixels + kPixelsPerGroup - 1) / kPixelsPerGroup;
  // For example, 1920×1080 is 2,073,600 pixels, which gives 2025 groups. An empty image still runs
  // one group, and very large images are held at `maxGroups_`.
  return static_cast<uint32_t>(std::clamp<uint64_t>(groups, 1, maxGroups_));
}

void RgbHistogram::process(Image& image, std::array<std::vector<unsigned>, 3>& out, bool encode) {
  // Cleared before each dispatch so counts from a previous image do not carry over.
  std::memset(counts_.mapped(), 0, kCountBytes);
  const uint64_t pixels = static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height());
  ComputeDispatch(context_, *shader_)
      .uniform("encode", encode ? 1 : 0)
      .read("u_image", image)
      .readWrite("u_hist", counts_, 0, kCountBytes)
      .groups(groupsFor(pixels))
      .submit();
  const auto* counts = static_cast<const uint32_t*>(counts_.mapped());
  // The buffer holds the red, green and blue arrays back to back, 256 counters each.
  for (size_t c = 0; c < 3; ++c) out[c].assign(counts + c * kBins, counts + (c + 1) * kBins);
}

}  // namespace kelvo::ui
