/*
 * The PaintNode for application tests: evaluate() hashes its color, size and input hashes, returns
 * early when the hash is unchanged, and otherwise publishes one color image on every output,
 * carrying the frame fields the test set.
 */
#include "appTestNodes.h"

#include <vulkan/vulkan.h>

#include "common/contentHash.h"
#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/framePublish.h"

namespace kelvo::test {
namespace {

const char* const kOutputNames[] = {"image", "b", "c", "d"};

}  // namespace

PaintNode::PaintNode(GpuContext* gpu, int inputs, int outputs, const char* name) : gpu(gpu), name_(name) {
  for (int i = 0; i < inputs; ++i) addInput(PortKind::image, "image", ImageDomain::either, -1);
  // kOutputNames has four entries, so a request for more than four outputs still makes four.
  for (int i = 0; i < outputs && i < 4; ++i) addOutput(PortKind::image, kOutputNames[i], ImageDomain::either, -1);
}

void PaintNode::setColor(vec4 value) {
  color = value;
  // Setting the color through this method also raises parametersDirty; assigning color directly
  // does not.
  parametersDirty = true;
}

void PaintNode::evaluate() {
  ++evaluations;
  // The count rises before the throw, so failing evaluations are counted too.
  if (!failure.empty()) throw error_t("%s", failure.c_str());
  uint64_t h = hashMixFloat(hashMixFloat(hashMixFloat(hashMixFloat(1, color.x), color.y), color.z), color.w);
  // Width and height go in as one word: 8 by 6 mixes 8 * 65537 + 6 = 524302.
  h = hashMixWord(h, static_cast<uint32_t>(width) * 65537u + static_cast<uint32_t>(height));
  for (const Port& input : inputs()) h = hashMixHash(h, input.frame.hash);
  if (gpu ? sameHash(0, h) : output(0).frame.hash == h) return;
  // Without a GPU context, work_ stays empty and the outputs publish no image.
  work_.reset();
  if (gpu) {
    work_ = gpu->images().acquireRef("paint.out", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
    // Four floats per pixel, matching the RGBA 32-bit float format acquired above.
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = color.x;
      pixels[i + 1] = color.y;
      pixels[i + 2] = color.z;
      pixels[i + 3] = color.w;
    }
    work_->upload(pixels.data());
  }
  Frame from;
  from.provenance = provenance;
  from.scale = scale;
  from.astrometry = astrometry;
  from.note = note;
  for (Port& out : outputs()) publishFrame(out, from, work_, h, domain);
}

void PaintNode::updateTools(const ImageViewSpace* /*space*/, bool active) {
  ++toolUpdates;
  toolsActive = active;
}

void PaintNode::abortOperation() {
  if (events) events->push_back("abort " + id());
}

}  // namespace kelvo::test
