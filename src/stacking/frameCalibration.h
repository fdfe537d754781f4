#pragma once
// FrameCalibration: the stacker's master dark and master flat with the frame layout
// they were made for, applied to raw light frames on the GPU while they load.
//
// Owns the masters (pool images and host copies), a 1 x 1 placeholder bound in place
// of a missing master, the "frameCalibration" shader and the flat's per-channel level.
// Invariant: has-dark / has-flat are set exactly when that master exists, on the GPU
// or as a host copy of the layout's size. One mutex guards everything; `apply` runs on
// the thread that loads frames, the accessors may come from another.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/vecmath.h"
#include "fileIO/loadCalibration.h"
#include "gpu/imageRef.h"

namespace kelvo {

class GpuBatch;
class GpuContext;
class Image;
class Shader;

class FrameCalibration : public LoadCalibration {
public:
  // The geometry every calibrated frame must have.
  struct Layout {
    int width = 0;
    int height = 0;
    bool cfa = false;
    int phaseX = 0;
    int phaseY = 0;
  };
  // What a calibration cache stores besides the pixels.
  struct Cache {
    Layout layout;
    vec3 flatMean{1, 1, 1};
    bool hasDark = false;
    bool hasFlat = false;
  };

  explicit FrameCalibration(GpuContext& context);
  ~FrameCalibration() override;
  FrameCalibration(const FrameCalibration&) = delete;
  FrameCalibration& operator=(const FrameCalibration&) = delete;

  // Takes masters as host copies (width x height x 4 floats each, empty for none) with
  // their layout; the GPU images are made when first needed. Refused (false, nothing
  // changed) unless the size is positive, each flag matches a non-empty vector and each
  // vector has the full size.
  bool restore(std::vector<float> darkPixels, std::vector<float> flatPixels, const Cache& cache);
  // Forgets both masters and the layout.
  void reset();
  Cache cache() const;
  // Whether a master is on the GPU.
  bool resident() const;

  // Calibrates a raw light frame (RGBA 32-bit float, a mosaic holding its value in red,
  // green and blue) in place: (light - dark) / (flat / flatMean of the pixel's channel).
  // Nothing without masters. Recorded into batch (open) when given, else submitted and
  // waited for. Throws validateFrame's texts with "light" and 0.
  void apply(Image& image, bool cfa, int phaseX, int phaseY, GpuBatch* batch) override;

  // Throws error_t "%s frame %d has size %dx%d, expected %dx%d", "%s frame %d has
  // incompatible CFA layout" or "%s frame %d has incompatible CFA phase".
  static void validateFrame(const char* label, int index, const Layout& layout, int width,
                            int height, bool cfa, int phaseX, int phaseY);

private:
  void makeResident();

  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  ImageRef placeholder_;
  ImageRef dark_;
  ImageRef flat_;
  vec3 flatMean_{1, 1, 1};
  Layout layout_;
  std::vector<float> darkHost_;
  std::vector<float> flatHost_;
  mutable std::mutex mutex_;
  bool hasDark_ = false;
  bool hasFlat_ = false;
};

}  // namespace kelvo
