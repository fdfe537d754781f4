/*
 * Runs the sample generator's two GPU measurements. rgbMedian writes each pixel's channel average
 * into a one-channel work image, histograms it, and reads back the median. measureBoxes writes the
 * box centres into a mapped buffer and prefills one statistics record per box. It then runs the
 * statistics shader in chunks of boxes and copies the records back in centre order. The work image
 * and both buffers are reused across calls.
 */
#include "analyzers/backgroundSampleGpu.h"

#include <cstring>
#include <limits>

#include "gpu/computeDispatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

// The records are read back from the mapped buffer as an array, so each one must stay 32 bytes:
// four floats, the count and three reserved words.
static_assert(sizeof(BackgroundSampleGenerator::Gpu::SampleStatsGPU) == 32);

// Passed to the statistics shader as histBins.
constexpr int kHistBins = 1024;

// One chunk of the statistics pass: its boxes, one work group each.
void recordStatsChunk(VkCommandBuffer commandBuffer, uint32_t baseBox, uint32_t boxes, void* user) {
  ComputeDispatch& pass = *static_cast<ComputeDispatch*>(user);
  // sampleBase offsets the shader's box index, so a chunk measures boxes baseBox to baseBox +
  // boxes - 1, one group each.
  pass.uniform("sampleBase", static_cast<int>(baseBox)).groups(boxes).recordAll(commandBuffer);
}

}  // namespace

BackgroundSampleGenerator::Gpu::Gpu(GpuContext& context)
    : context_(context),
      histogram_(context),
      rgbAvg_(Shader::create(context, "rgbAvg")),
      sampleStats_(Shader::create(context, "backgroundSampleStats")) {}

BackgroundSampleGenerator::Gpu::~Gpu() {
  // The shaders wait for the device as they go; the images and buffers follow.
  rgbAvg_.reset();
  sampleStats_.reset();
}

float BackgroundSampleGenerator::Gpu::rgbMedian(Image& image) {
  const int width = image.width();
  const int height = image.height();
  // A size change replaces the work image, after waiting for the device in case earlier passes
  // still use the old one.
  if (!work_ || work_->width() != width || work_->height() != height) {
    if (work_) {
      context_.waitIdle();
      work_.reset();
    }
    work_ = std::make_unique<Image>(context_, width, height, VK_FORMAT_R32_SFLOAT, "samples.average");
  }
  ComputeDispatch pass(context_, *rgbAvg_);
  pass.read("u_image", image).write("u_out", *work_);
  pass.submitChunks(static_cast<uint32_t>((width + 15) / 16), static_cast<uint32_t>((height + 15) / 16),
                    averageChunks_, nullptr, nullptr, nullptr, "rgbAvg");
  histogram_.process(*work_);
  return histogram_.percentileAbsRefined(*work_, 0.5f, 1);
}

std::vector<BackgroundSampleGenerator::Gpu::SampleStatsGPU> BackgroundSampleGenerator::Gpu::measureBoxes(
    Image& image, const std::vector<Centre>& centres) {
  const size_t boxes = centres.size();
  if (boxes == 0) return {};
  // Each centre takes 16 bytes: x, y and two zero pads.
  ensureHostBuffer(context_, centres_, boxes * 16);
  ensureHostBuffer(context_, stats_, boxes * sizeof(SampleStatsGPU));

  auto* centreRecords = static_cast<int32_t*>(centres_.mapped());
  auto* statRecords = static_cast<SampleStatsGPU*>(stats_.mapped());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t i = 0; i < boxes; ++i) {
    centreRecords[i * 4 + 0] = centres[i].x;
    centreRecords[i * 4 + 1] = centres[i].y;
    centreRecords[i * 4 + 2] = 0;
    centreRecords[i * 4 + 3] = 0;
    // The NaN prefill makes any box the shader does not fill fail the finiteness test that process
    // applies.
    statRecords[i] = SampleStatsGPU{nan, nan, nan, nan, 0, {0, 0, 0}};
  }

  ComputeDispatch pass(context_, *sampleStats_);
  pass.read("u_rgbImage", image)
      .read("u_centers", centres_)
      .readWrite("u_stats", stats_)
      .uniform("sampleCount", static_cast<int>(boxes))
      .uniform("histBins", kHistBins);
  context_.submitChunks(static_cast<uint32_t>(boxes), statsChunks_, recordStatsChunk, &pass, nullptr, nullptr,
                        nullptr, "backgroundSampleStats");
  // The copy frees the result from the mapped buffer, which the next call overwrites.
  return std::vector<SampleStatsGPU>(statRecords, statRecords + boxes);
}

}  // namespace kelvo
