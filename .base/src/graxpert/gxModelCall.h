#pragma once
// GxModelCall: one model pass as the host steps of the GraXpert nodes see it. The
// caller fixes the model, its tensor shapes and any extra inputs; the host steps
// hand over the input floats and receive the output floats (replaced, any size).
// Throws on failure. Called on the thread that runs the host steps.
#include <functional>
#include <vector>

namespace kelvo {

using GxModelCall = std::function<void(std::vector<float>& input, std::vector<float>& output)>;
// Called with fractions in [0, 1].
using GxProgress = std::function<void(float)>;

}  // namespace kelvo
