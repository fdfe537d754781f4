#pragma once
// The GPU part of the background sample generator: the image median (of the
// per-pixel channel average, through a one-channel work image and a GpuHistogram)
// and the per-box statistics pass. Owns the work image, the histogram, the centre
// and statistics buffers (grown on demand), the two shaders and their chunk states.
// One thread at a time; every call blocks until the GPU is done.
#include <cstdint>
#include <memory>
#include <vector>

#include "analyzers/backgroundSamples.h"
#include "analyzers/gpuHistogram.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuChunks.h"

namespace kelvo {

class Shader;

class BackgroundSampleGenerator::Gpu {
public:
  // One box as the statistics pass leaves it. The host fills it with NaNs and zeros
  // first; it is valid when count is not 0 and the four floats are finite.
  struct SampleStatsGPU {
    float level;
    float red;
    float green;
    float blue;
    uint32_t count;
    uint32_t reserved[3];
  };

  explicit Gpu(GpuContext& context);
  ~Gpu();
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  // The median of the per-pixel average of red, green and blue; 0 when the image
  // holds no finite value.
  float rgbMedian(Image& image);
  // One record per centre, in order.
  std::vector<SampleStatsGPU> measureBoxes(Image& image, const std::vector<Centre>& centres);

private:
  GpuContext& context_;
  std::unique_ptr<Image> work_;
  GpuHistogram histogram_;
  GpuBuffer centres_;
  GpuBuffer stats_;
  std::shared_ptr<Shader> rgbAvg_;
  std::shared_ptr<Shader> sampleStats_;
  GpuChunkState averageChunks_;
  GpuChunkState statsChunks_;
};

}  // namespace kelvo
