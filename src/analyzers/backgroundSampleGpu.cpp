/*
 * GPU side of the background sample generator. rgbMedian writes one float per pixel through the
 * rgbAvg pass into a work image kept between calls, histograms it with the GpuHistogram member and
 * refines its 0.5 percentile once. measureBoxes fills host-visible buffers with the box centres
 * and with NaN-filled statistic records. It then has the context dispatch the statistics shader
 * over the boxes in chunks and copies the records out of mapped memory.
 */
#include "analyzers/backgroundSampleGpu.h"

#include <cstring>
#include <limits>

#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

// The host writes and reads these records directly in the shared buffer, so their size must be
// exactly 32 bytes.
static_assert(sizeof(BackgroundSampleGenerator::Gpu::SampleStatsGPU) == 32);

// Passed to the statistics shader as histBins.
constexpr int kHistBins = 1024;

// What one chunk of the statistics pass records.
struct StatsChunk {
  // Handed to recordStatsChunk through its void pointer as user.
  Shader& shader;
  Image& image;
  const GpuBuffer& centres;
  const GpuBuffer& stats;
};

void recordStatsChunk(VkCommandBuffer commandBuffer, uint32_t baseBox, uint32_t boxes, void* user) {
  const StatsChunk& chunk = *static_cast<const StatsChunk*>(user);
  GpuBatch::watchRecording(&chunk.image);
  // Each chunk covers boxes from baseBox on, and sampleBase tells the shader where its chunk
  // starts.
  chunk.shader.uniform("sampleBase", static_cast<int>(baseBox));
  // The host's writes of centres and initial records must be visible to the shader before it reads
  // them.
  recordBufferBarrier(commandBuffer, chunk.centres.buffer(), VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  recordBufferBarrier(commandBuffer, chunk.stats.buffer(), VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  chunk.shader.bind(commandBuffer);
  chunk.shader.dispatch(commandBuffer, boxes, 1, 1);
  // Lets the host read the shader's results from mapped memory after the submission.
  recordBufferBarrier(commandBuffer, chunk.stats.buffer(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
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
  // The work image is reused while the size matches, and remade otherwise.
  if (!work_ || work_->width() != width || work_->height() != height) {
    if (work_) {
      // Waits for the device so that no submitted work still uses the old image when it is freed.
      context_.waitIdle();
      work_.reset();
    }
    work_ = std::make_unique<Image>(context_, width, height, VK_FORMAT_R32_SFLOAT, "samples.average");
  }
  ComputeDispatch pass(context_, *rgbAvg_);
  pass.read("u_image", image).write("u_out", *work_, VK_ACCESS_SHADER_READ_BIT);
  // 16 x 16 pixel groups, rounded up: 1000 x 700 gives 63 x 44.
  pass.submitChunks(static_cast<uint32_t>((width + 15) / 16), static_cast<uint32_t>((height + 15) / 16),
                    averageChunks_, nullptr, nullptr, nullptr, "rgbAvg");
  histogram_.process(*work_);
  // One refinement round recounts only the bin that holds the median.
  return histogram_.percentileAbsRefined(*work_, 0.5f, 1);
}

std::vector<BackgroundSampleGenerator::Gpu::SampleStatsGPU> BackgroundSampleGenerator::Gpu::measureBoxes(
    Image& image, const std::vector<Centre>& centres) {
  const size_t boxes = centres.size();
  if (boxes == 0) return {};
  // 16 bytes per centre: x, y and two zero ints.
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
    // Each record starts as NaN with a zero count, so a box the shader does not write reads back
    // that way.
    statRecords[i] = SampleStatsGPU{nan, nan, nan, nan, 0, {0, 0, 0}};
  }

  sampleStats_->image("u_rgbImage", image.view());
  sampleStats_->buffer("u_centers", centres_.buffer());
  sampleStats_->buffer("u_stats", stats_.buffer());
  sampleStats_->uniform("sampleCount", static_cast<int>(boxes));
  sampleStats_->uniform("histBins", kHistBins);
  StatsChunk chunk{*sampleStats_, image, centres_, stats_};
  context_.submitChunks(static_cast<uint32_t>(boxes), statsChunks_, recordStatsChunk, &chunk, nullptr, nullptr,
                        nullptr, "backgroundSampleStats");
  // Copied out of the mapped buffer so later calls can reuse it.
  return std::vector<SampleStatsGPU>(statRecords, statRecords + boxes);
}

}  // namespace kelvo
