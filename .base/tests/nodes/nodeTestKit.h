#pragma once
// Shared by the node tests: a source node, input frames holding small pool images, the
// pixels a node published, a count of the GPU submissions a piece of code makes (a
// node that skips its pass submits nothing), and the message of a settings failure.
// Test thread only; uploads wait for the GPU.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/imageRef.h"
#include "nodes/frame.h"
#include "nodes/node.h"
#include "errorOf.h"

namespace kelvo {

class GpuContext;

namespace test {

// An RGBA 32-bit float pool image holding the pixels (width x height x 4, rows top to
// bottom).
ImageRef uploadedImage(GpuContext& gpu, int width, int height, const std::vector<float>& rgba);

// A frame of the image under the hash, with identity geometry.
Frame imageFrame(const ImageRef& image, uint64_t hash, ImageDomain domain = ImageDomain::linear);
// The same of an uploaded image holding `rgba`.
Frame imageFrame(GpuContext& gpu, int width, int height, const std::vector<float>& rgba, uint64_t hash,
                 ImageDomain domain = ImageDomain::linear);

// Puts the frame on the node's input as the graph would wire it.
inline void feed(Node& node, int input, const Frame& frame) { node.input(input).frame = frame; }

// Publishes `image` as a linear frame read from "sky.fit" under `hash` (0 without an
// image); publish() brings a new image under a new hash.
class SourceNode : public Node {
public:
  explicit SourceNode(const char* type = "source", uint64_t firstHash = 1);
  const char* typeName() const override { return "Source"; }
  const char* typeId() const override { return type_; }
  void evaluate() override;
  void publish(ImageRef next);

  ImageRef image;
  uint64_t hash;

private:
  const char* type_;
};

// A width x height image whose pixel (x, y) is color(x, y).
std::vector<float> pixelsOf(int width, int height, const std::function<std::array<float, 4>(int, int)>& color);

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

}  // namespace test
}  // namespace kelvo
