#pragma once
// Clears images to zero in one submission that waits: the integrators' accumulators.
// Caller's thread, under the GPU layer's threading rules.
#include <vector>

namespace kelvo {

class GpuContext;
class Image;

void clearImages(GpuContext& context, const std::vector<Image*>& images);

}  // namespace kelvo
