#pragma once
// Frames for the processing nodes' tests: host pixels uploaded into a pool image, a
// frame carrying it, and a node's input set to a frame without a graph. Test thread
// only; uploads wait for the GPU.
#include <cstdint>
#include <vector>

#include "gpu/imageRef.h"
#include "nodes/frame.h"
#include "nodes/node.h"

namespace kelvo {

class GpuContext;

namespace test {

// An RGBA 32-bit float pool image holding the pixels (width x height x 4, rows top to
// bottom).
ImageRef uploadedImage(GpuContext& gpu, int width, int height, const std::vector<float>& rgba);

// A linear frame of the image under the hash, with identity geometry.
Frame imageFrame(const ImageRef& image, uint64_t hash, ImageDomain domain = ImageDomain::linear);

// Puts the frame on the node's input as the graph would wire it.
inline void feed(Node& node, int input, const Frame& frame) { node.input(input).frame = frame; }

}  // namespace test
}  // namespace kelvo
