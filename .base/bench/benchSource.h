#pragma once
// The source node of the graph benchmarks: shows the pixels it was given, uploaded
// into a pool image, under a fixed hash.
#include <vulkan/vulkan.h>

#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/node.h"

namespace kelvo::bench {

class SourceNode : public Node {
public:
  SourceNode(GpuContext& context, int width, int height, const std::vector<float>& rgba) {
    addOutput(PortKind::image, "image", ImageDomain::linear, -1);
    Frame& frame = output(0).frame;
    frame.hash = 1;
    frame.image = context.images().acquireRef("bench.source", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
    frame.image->upload(rgba.data());
  }
  const char* typeName() const override { return "Source"; }
  const char* typeId() const override { return "benchSource"; }
};

}  // namespace kelvo::bench
