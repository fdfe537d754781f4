#pragma once
// ui::FrameViewBox: the displayed image reduced to the size it covers on screen, for
// images with more pixels than that rectangle. One "frameBox" pass averages each
// result pixel's footprint in the source (sRGB-encoded when asked). The last result
// is kept with its key (source image, display generation, sRGB flag): asking again
// for the same key and size returns it without GPU work.
//
// Owns the shader and the result image (RGBA 32-bit float), which it replaces only
// when a different size is asked for, after waiting for the device; borrows the
// context. User-interface thread only; each pass is submitted and waited for.
#include <cstdint>
#include <memory>

#include "gpu/image.h"

namespace kelvo {
class GpuContext;
class Shader;
}  // namespace kelvo

namespace kelvo::ui {

class FrameViewBox {
public:
  // Neighbourhoods wider than this are sampled at this span.
  static constexpr int kMaxSpan = 128;

  // Loads "frameBox"; throws the shader's failures.
  explicit FrameViewBox(GpuContext& context);
  ~FrameViewBox();
  FrameViewBox(const FrameViewBox&) = delete;
  FrameViewBox& operator=(const FrameViewBox&) = delete;

  // The source reduced to width x height pixels. `generation` is the display
  // generation: a re-evaluated image in the same pool image is reduced again. Throws
  // the image's and the pass's failures ("image size must be positive", ...).
  Image* process(Image& source, int width, int height, uint64_t generation, bool srgb);

  // The neighbourhood span for a source of sw x sh reduced to w x h.
  static int span(int sourceWidth, int sourceHeight, int width, int height);

  // Passes run so far (a request answered from the kept result runs none).
  uint64_t passes() const { return passes_; }

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  std::unique_ptr<Image> result_;
  const Image* keySource_ = nullptr;
  uint64_t keyGeneration_ = 0;
  bool keySrgb_ = false;
  bool keyValid_ = false;
  uint64_t passes_ = 0;
};

}  // namespace kelvo::ui
