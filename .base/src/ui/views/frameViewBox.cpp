/*
 * Produces a resized image of a source frame on the GPU with the "frameBox" compute shader,
 * keeping one result image and reusing it. process returns the cached result when the size,
 * source, generation and sRGB flag all match the last pass. A new size waits for the GPU before
 * the old image is freed, and passes_ counts the dispatches actually run.
 */
#include "ui/views/frameViewBox.h"

#include <algorithm>
#include <cmath>

#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/shader.h"

namespace kelvo::ui {

FrameViewBox::FrameViewBox(GpuContext& context) : context_(context), shader_(Shader::create(context, "frameBox")) {}

FrameViewBox::~FrameViewBox() = default;

int FrameViewBox::span(int sourceWidth, int sourceHeight, int width, int height) {
  // The larger of the two shrink factors decides the filter width, so both axes are fully covered.
  const double ratio = std::max(static_cast<double>(sourceWidth) / width, static_cast<double>(sourceHeight) / height);
  // For a 4000×3000 source shown at 800×600 the ratio is 5, giving a span of 6 unless kMaxSpan is
  // smaller.
  const double span = std::min(std::ceil(ratio) + 1, static_cast<double>(kMaxSpan));
  return span < 2 ? 1 : static_cast<int>(span);
}

Image* FrameViewBox::process(Image& source, int width, int height, uint64_t generation, bool srgb) {
  const bool sized = result_ && result_->width() == width && result_->height() == height;
  if (sized && keyValid_ && keySource_ == &source && keyGeneration_ == generation && keySrgb_ == srgb) {
    return result_.get();
  }
  if (!sized) {
    // The old result may still be read by a frame in flight.
    context_.waitIdle();
    keyValid_ = false;
    result_.reset();
    result_ = std::make_unique<Image>(context_, width, height, VK_FORMAT_R32G32B32A32_SFLOAT, "frameBox result");
  }
  // Invalidated before dispatching, so if the dispatch does not complete the next call recomputes
  // instead of trusting a stale key.
  keyValid_ = false;
  ComputeDispatch(context_, *shader_)
      .read("u_source", source)
      .write("u_result", *result_)
      .uniform("span", span(source.width(), source.height(), width, height))
      .uniform("srgb", srgb ? 1 : 0)
      .over(*result_)
      .submit();
  ++passes_;
  keySource_ = &source;
  keyGeneration_ = generation;
  keySrgb_ = srgb;
  // The key holds the source's address, so a new image at the same address counts as a hit only if
  // the generation also matches.
  keyValid_ = true;
  return result_.get();
}

}  // namespace kelvo::ui
