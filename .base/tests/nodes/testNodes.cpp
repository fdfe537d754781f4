/*
 * Implements the counting test node. Evaluate mixes the parameter and the input hashes into one
 * result hash and republishes it on each output whose hash is not current, counting every graph
 * call along the way. With a GPU context and not transient, each republished output also takes a
 * fresh pool image. A transient node publishes the hash alone, and materialize later supplies the
 * image only while the frame's hash still matches.
 */
#include "testNodes.h"

#include <vulkan/vulkan.h>

#include "common/contentHash.h"
#include "gpu/gpuContext.h"
#include "gpu/imagePool.h"

namespace kelvo::test {

CountingNode::CountingNode(std::initializer_list<PortSpec> inputs, std::initializer_list<PortSpec> outputs) {
  for (const PortSpec& p : inputs) addInput(p.kind, p.name, p.domains, p.group);
  for (const PortSpec& p : outputs) addOutput(p.kind, p.name, p.domains, p.group);
}

// Folding starts from the parameter, so equal inputs with different parameters give different
// hashes; the input order also changes the result.
uint64_t CountingNode::resultHash() const {
  uint64_t h = hashMixWord(0, parameter);
  for (const Port& input : inputs()) h = hashMixHash(h, input.frame.hash);
  return h;
}

void CountingNode::setParameter(uint32_t value) {
  if (value == parameter) return;
  parameter = value;
  parametersDirty = true;
}

ImageRef CountingNode::acquire() {
  if (!gpu) return {};
  ++acquisitions;
  return poolImage(*gpu, imageWidth, imageHeight);
}

void CountingNode::evaluate() {
  ++evaluations;
  if (order) order->push_back(id());
  if (!inputs().empty()) inputHadImage = inputs()[0].frame.image ? 1 : 0;
  const uint64_t h = resultHash();
  // A transient node publishes the hash alone and hands images out through materialize.
  const bool withImage = gpu && !transient;
  bool worked = false;
  for (int i = 0; i < static_cast<int>(outputs().size()); ++i) {
    Frame& frame = output(i).frame;
    // With images, the check goes through sameHash; otherwise only the frame's stored hash is
    // compared.
    if (withImage ? sameHash(i, h) : frame.hash == h) continue;
    frame.hash = h;
    frame.image = withImage ? acquire() : ImageRef{};
    worked = true;
  }
  // Works rises at most once per evaluate, however many outputs changed.
  if (worked) ++works;
}

void CountingNode::materialize(int /*output*/, Frame& frame) {
  ++materializations;
  // A frame whose hash no longer matches the current inputs gets no image.
  if (frame.hash == resultHash()) frame.image = acquire();
}

void CountingNode::updateTools(const ImageViewSpace* space, bool active) {
  ++toolUpdates;
  toolsActive = active;
  toolsHadSpace = space != nullptr;
  if (space) toolsSpace = *space;
}

ImageRef poolImage(GpuContext& gpu, int width, int height) {
  return gpu.images().acquireRef("test.image", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
}

int32_t poolUses(GpuContext& gpu, int width, int height) {
  int32_t uses = 0;
  // Every slot of the given size adds its uses, so several same-sized slots sum together.
  for (const ImagePool::SlotInfo& slot : gpu.images().slots())
    if (slot.width == width && slot.height == height) uses += slot.uses;
  return uses;
}

}  // namespace kelvo::test
