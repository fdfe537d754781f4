#pragma once
// GxBackgroundPass: the whole GraXpert background extraction of one image. The GPU
// reduces the image to a 240 x 240 map ("gxBackgroundDownsample"), the host predicts
// the background on it (gxPredictBackground, which runs the model), the GPU forms the
// levels the correction keeps ("gxBackgroundReduce") and corrects the full image with
// the map ("gxBackgroundApply"); the result is read back.
//
// Owns its three shader instances (one uniform buffer each, so one run at a time);
// borrows the context and the GPU service, whose thread does every GPU step. `run`
// is called from one worker thread at a time, never from the GPU thread's own tasks.
#include <atomic>
#include <memory>
#include <vector>

#include "graxpert/gxModelCall.h"

namespace kelvo {

class GpuContext;
class GpuService;
class Image;
class Shader;

class GxBackgroundPass {
public:
  enum Correction { subtraction = 0, division = 1 };

  GxBackgroundPass(GpuContext& context, GpuService& gpu);
  ~GxBackgroundPass();
  GxBackgroundPass(const GxBackgroundPass&) = delete;
  GxBackgroundPass& operator=(const GxBackgroundPass&) = delete;

  // Fills output with the corrected image (width x height x 4 floats). The model sees
  // {1, 256, 256, 3}. Throws "GraXpert background produced no image" for an empty
  // input, "cancelled", the model's and the GPU service's failures.
  void run(Image& input, std::vector<float>& output, int correction, float smoothing, const GxModelCall& model,
           const std::atomic<bool>& cancel);

private:
  GpuContext& context_;
  GpuService& gpu_;
  std::shared_ptr<Shader> downsample_;
  std::shared_ptr<Shader> reduce_;
  std::shared_ptr<Shader> apply_;
};

}  // namespace kelvo
