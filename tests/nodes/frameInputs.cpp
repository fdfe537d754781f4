/*
 * Builds node test inputs: a pool image filled from host RGBA floats, and a Frame carrying that
 * image under a given hash and domain.
 */
#include "frameInputs.h"

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"

namespace kelvo::test {

ImageRef uploadedImage(GpuContext& gpu, int width, int height, const std::vector<float>& rgba) {
  ImageRef image = gpu.images().acquireRef("test.input", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(rgba.data());
  return image;
}

// Fields not set here keep Frame's defaults.
Frame imageFrame(const ImageRef& image, uint64_t hash, ImageDomain domain) {
  Frame frame;
  frame.hash = hash;
  frame.image = image;
  frame.domain = domain;
  return frame;
}

}  // namespace kelvo::test
