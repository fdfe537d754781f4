#pragma once
// The two ways a processing node fills an output: showing a frame it was given
// unchanged (pass-through), or publishing its own work image derived from an input
// frame. Either way the output port's domain mask follows the published frame.
// UI thread, like the ports.
#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

#include "gpu/imageRef.h"
#include "nodes/frame.h"
#include "nodes/port.h"

namespace kelvo {

class Image;
class ImagePool;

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

}  // namespace kelvo
