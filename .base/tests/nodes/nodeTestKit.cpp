/*
 * Implements the helpers declared in nodeTestKit.h. Float RGBA pixels are uploaded into pool
 * images and wrapped in frames. SourceNode republishes its image under a fresh hash. Pixel buffers
 * are generated from a per-pixel colour function and read back from a node's output. SubmitCounter
 * replaces the context's batch submitter with countingSubmit while it lives. That wrapper and
 * every counter share one file-level counter.
 */
#include "nodeTestKit.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <utility>

#include "common/contentHash.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestHelpers.h"
#include "nodes/node.h"

namespace kelvo::test {

namespace {

// Every SubmitCounter reads this one count, and each construction or take() resets it.
std::atomic<int> submissions{0};

// Has vkQueueSubmit's signature so setBatchSubmitter can install it in place of that function; it
// counts the call and forwards the arguments unchanged.
VKAPI_ATTR VkResult VKAPI_CALL countingSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                              VkFence fence) {
  ++submissions;
  return vkQueueSubmit(queue, count, submits, fence);
}

}  // namespace

ImageRef uploadedImage(GpuContext& gpu, int width, int height, const std::vector<float>& rgba) {
  ImageRef image = gpu.images().acquireRef("test.input", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(rgba.data());
  return image;
}

Frame imageFrame(const ImageRef& image, uint64_t hash, ImageDomain domain) {
  Frame frame;
  frame.hash = hash;
  frame.image = image;
  frame.domain = domain;
  return frame;
}

Frame imageFrame(GpuContext& gpu, int width, int height, const std::vector<float>& rgba, uint64_t hash,
                 ImageDomain domain) {
  return imageFrame(uploadedImage(gpu, width, height, rgba), hash, domain);
}

SourceNode::SourceNode(const char* type, uint64_t firstHash) : hash(firstHash), type_(type) {
  addOutput(PortKind::image, "image", ImageDomain::linear, -1);
}

// Returns early when the output already holds the same image under the same hash, so a repeat
// evaluation does not replace the frame. Otherwise it rebuilds from an empty Frame so no earlier
// field survives. The hash is 0 when there is no image.
void SourceNode::evaluate() {
  Frame& out = output(0).frame;
  if (out.image.image() == image.image() && out.hash == (image ? hash : 0)) return;
  out = Frame{};
  out.image = image;
  out.hash = image ? hash : 0;
  out.domain = ImageDomain::linear;
  out.provenance = FrameProvenance::file;
  out.name = "sky.fit";
}

void SourceNode::publish(ImageRef next) {
  image = std::move(next);
  // Mixing 1 into the previous hash gives every publish a new hash. parametersDirty marks the node
  // to be evaluated again.
  hash = hashMixWord(hash, 1);
  parametersDirty = true;
}

std::vector<float> pixelsOf(int width, int height, const std::function<std::array<float, 4>(int, int)>& color) {
  std::vector<float> pixels;
  // The product is taken in size_t so a large width times height does not overflow int.
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (float v : color(x, y)) pixels.push_back(v);
  return pixels;
}

std::vector<float> outputPixels(Node& node, int output) {
  Image* image = node.output(output).frame.image.image();
  return image ? readBack(*image) : std::vector<float>{};
}

SubmitCounter::SubmitCounter(GpuContext& gpu) : gpu_(gpu) {
  // Zeroes the shared count before installing the wrapper; the destructor puts vkQueueSubmit back.
  submissions = 0;
  gpu_.setBatchSubmitter(countingSubmit);
}

SubmitCounter::~SubmitCounter() { gpu_.setBatchSubmitter(vkQueueSubmit); }

// exchange reads the count and zeroes it in one step.
int SubmitCounter::take() { return submissions.exchange(0); }

}  // namespace kelvo::test
