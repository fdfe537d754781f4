#pragma once
// The two ways a processing node fills an output: showing a frame it was given
// unchanged (pass-through), or publishing its own work image derived from an input
// frame. Either way the output port's domain mask follows the published frame.
// processFrame is the one evaluation path that chooses between them. UI thread, like
// the ports. processFrames is its sibling for a node whose outputs are made together
// from several inputs.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <vulkan/vulkan.h>

#include "gpu/imageRef.h"
#include "nodes/frame.h"
#include "nodes/port.h"

namespace kelvo {

class Image;
class ImagePool;
class Node;

// Makes `output` show `frame` (same hash and image) labelled `domain`; false, touching
// nothing, when it already does.
bool showFrame(Port& output, const Frame& frame, ImageDomain domain);

// `output` becomes a copy of `from` (geometry, astrometry, provenance, name, note)
// holding the node's work image `work` (a member of the node, kept between
// evaluations) and `hash`, labelled `domain`. The graph may release the output and
// the work image when GPU memory runs short (Node::keepWork).
void publishFrame(Port& output, const Frame& from, ImageRef& work, uint64_t hash, ImageDomain domain);

// Keeps the image `ref` holds when it has exactly this size and format; otherwise
// releases it and takes one from the pool, named `name` in the driver.
Image& ensureImage(ImagePool& pool, ImageRef& ref, const std::string& name, int width, int height,
                   VkFormat format);

// One evaluation of a processing node's output, derived from the frame `in`.
struct ProcessingStep {
  const Frame& in;
  Image* source = nullptr;  // in's image; null when there is none
  bool neutral = false;     // the parameters change nothing
  ImageDomain domain = ImageDomain::either;      // labels the result
  ImageDomain passDomain = ImageDomain::either;  // labels a pass-through
  // The result is display-referred 0-1 whatever the input's values are in; otherwise
  // it keeps the input's value scale.
  bool unitResult = false;
  int output = 0;
};

// What processFrame did to the output.
enum class Processed { passedThrough, unchanged, ran };

// The path every processing node evaluates by. With no source, the node off or its
// parameters neutral, the output shows `in` unchanged and `work` is released
// (passedThrough, or unchanged when it already showed it). Otherwise `hash()` names
// the result (the input's hash mixed with the parameters'); when the output already
// holds it nothing runs (unchanged); else `run(source)` fills `work`, which the output
// publishes (ran). A run that fails leaves `work` empty: the output then shows `in`
// under the result's hash, so the failure is not retried until the input or a
// parameter changes.
Processed processFrame(Node& node, ImageRef& work, const ProcessingStep& step,
                       const std::function<uint64_t()>& hash, const std::function<void(Image& source)>& run);

// One evaluation of a node whose outputs are made together from several inputs.
struct CompositeStep {
  bool hasInput = false;                 // some input holds an image
  std::span<ImageRef* const> work;       // output o's work image, in output order
  std::span<const ImageDomain> domains;  // labels output o
  uint64_t& failedHash;                  // the result whose run last failed; 0 none
};

// The hash output `output` of the composite result `hash` carries: the result's own on
// the first output, mixed with the output's index on the others.
uint64_t compositeHash(uint64_t hash, int output);

// The path of a node with several outputs. With no input image every output shows an
// empty frame, its work released and the failure forgotten (passedThrough, or
// unchanged when they already did). Otherwise `hash()` names the result; nothing runs
// when its last run failed or every output already holds its share of it (unchanged).
// Else `run(from)` fills the work images and `from`, the frame they derive from, and
// every output publishes its work as a copy of `from` (ran). A run that returns false
// failed: the outputs show empty frames, and the result is not tried again until its
// hash changes.
Processed processFrames(Node& node, const CompositeStep& step, const std::function<uint64_t()>& hash,
                        const std::function<bool(Frame& from)>& run);

}  // namespace kelvo
