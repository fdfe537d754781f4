#include "nodes/framePublish.h"

#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/node.h"

namespace kelvo {

bool showFrame(Port& output, const Frame& frame, ImageDomain domain) {
  Frame& shown = output.frame;
  if (shown.hash == frame.hash && shown.image.image() == frame.image.image() && shown.domain == domain &&
      output.domains == domain)
    return false;
  shown = frame;
  shown.domain = domain;
  output.domains = domain;
  if (output.owner) output.owner->forgetWork(output.index);
  return true;
}

void publishFrame(Port& output, const Frame& from, ImageRef& work, uint64_t hash, ImageDomain domain) {
  Frame& shown = output.frame;
  shown = from;
  shown.image = work;
  shown.hash = hash;
  shown.domain = domain;
  output.domains = domain;
  if (output.owner) output.owner->keepWork(output.index, work);
}

Image& ensureImage(ImagePool& pool, ImageRef& ref, const std::string& name, int width, int height,
                   VkFormat format) {
  if (!ref || ref->width() != width || ref->height() != height || ref->format() != format) {
    ref.reset();
    ref = pool.acquireRef(name, width, height, format);
  }
  return *ref;
}

}  // namespace kelvo
