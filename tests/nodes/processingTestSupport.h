#pragma once
// Shared by the processing node tests: input frames holding small pool images, the
// pixels a node published, a count of the GPU submissions a piece of code makes (a
// node that skips its pass submits nothing), and the message of a settings failure.
// Test thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nodes/frame.h"

namespace kelvo {

class GpuContext;
class Node;

namespace test {

// A frame of a width x height RGBA float pool image holding `rgba` (rows top down).
Frame imageFrame(GpuContext& gpu, int width, int height, const std::vector<float>& rgba, uint64_t hash,
                 ImageDomain domain = ImageDomain::linear);

// A width x height image whose pixel (x, y) is colour(x, y).
std::vector<float> pixelsOf(int width, int height, const std::function<std::array<float, 4>(int, int)>& colour);

// The image on output `output`, read back (empty when there is none).
std::vector<float> outputPixels(Node& node, int output = 0);

// While alive, counts the context's queue submissions.
class SubmitCounter {
public:
  explicit SubmitCounter(GpuContext& gpu);
  ~SubmitCounter();
  SubmitCounter(const SubmitCounter&) = delete;
  SubmitCounter& operator=(const SubmitCounter&) = delete;
  // Submissions since construction or the last take, and starts again from 0.
  int take();

private:
  GpuContext& gpu_;
};

// The message of the std::exception the action throws, or "(no error)".
std::string failureOf(const std::function<void()>& action);

}  // namespace test
}  // namespace kelvo
