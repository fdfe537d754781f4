/*
 * Runs the luma shader from the given image into a pooled single-channel float image of the same
 * size, then copies that image's pixels into a host vector sized width times height.
 */
#include "analyzers/lumaReadback.h"

#include <vulkan/vulkan.h>

#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/imageRef.h"
#include "gpu/shader.h"

namespace kelvo {

LumaReadback::LumaReadback(GpuContext& context) : context_(context), shader_(Shader::create(context, "luma")) {}

LumaReadback::~LumaReadback() = default;

std::vector<float> LumaReadback::read(Image& image) {
  ImageRef luma = context_.images().acquireRef("luma.readback", image.width(), image.height(), VK_FORMAT_R32_SFLOAT);
  // The dispatch is submitted before readback, so the copy sees the shader's output.
  ComputeDispatch(context_, *shader_).read("u_image", image).write("u_luma", *luma).over(*luma).submit();
  std::vector<float> pixels(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
  luma->readback(pixels.data());
  return pixels;
}

}  // namespace kelvo
