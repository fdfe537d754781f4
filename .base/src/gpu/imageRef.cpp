/*
 * Implements the use counting of references: copies ask the pool to retain the image and stay
 * empty when it refuses, moves hand pool and image over and empty the source, and every assignment
 * first gives up the held use through reset. Assigning a raw Image finds the pool through the
 * image's context.
 */
#include "gpu/imageRef.h"

#include <utility>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"

namespace kelvo {

ImageRef::ImageRef(const ImageRef& other) {
  if (other.pool_ && other.image_ && other.pool_->retain(other.image_)) {
    pool_ = other.pool_;
    image_ = other.image_;
  }
}

ImageRef::ImageRef(ImageRef&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), image_(std::exchange(other.image_, nullptr)) {}

ImageRef& ImageRef::operator=(const ImageRef& other) {
  if (this == &other) return *this;
  reset();
  if (other.pool_ && other.image_ && other.pool_->retain(other.image_)) {
    pool_ = other.pool_;
    image_ = other.image_;
  }
  return *this;
}

ImageRef& ImageRef::operator=(ImageRef&& other) noexcept {
  if (this == &other) return *this;
  reset();
  pool_ = std::exchange(other.pool_, nullptr);
  image_ = std::exchange(other.image_, nullptr);
  return *this;
}

ImageRef& ImageRef::operator=(Image* image) {
  // Assigning the image already held keeps the existing use instead of releasing and retaining it.
  if (image == image_) return *this;
  reset();
  if (!image) return *this;
  ImagePool& pool = image->context().images();
  if (pool.retain(image)) {
    pool_ = &pool;
    image_ = image;
  }
  return *this;
}

void ImageRef::reset() {
  if (pool_ && image_) pool_->release(image_);
  pool_ = nullptr;
  image_ = nullptr;
}

}  // namespace kelvo
