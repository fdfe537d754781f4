#pragma once
// ImageRef: a counted reference to an image of an ImagePool. Each live reference is
// one use of the image's slot; when the last use goes the image stays in the pool,
// free for reuse. Copying adds a use, moving hands it over. Any thread may copy or
// reset references (the pool locks); one reference object is used by one thread.
namespace kelvo {

class Image;
class ImagePool;

class ImageRef {
public:
  ImageRef() = default;
  // Adopts a use the pool has already counted for this reference.
  ImageRef(ImagePool* pool, Image* image) : pool_(pool), image_(image) {}
  ImageRef(const ImageRef& other);
  ImageRef(ImageRef&& other) noexcept;
  ImageRef& operator=(const ImageRef& other);
  ImageRef& operator=(ImageRef&& other) noexcept;
  // Holds `image` when it is an image of its context's pool; otherwise stays empty.
  ImageRef& operator=(Image* image);
  ~ImageRef() { reset(); }

  void reset();

  Image* image() const { return image_; }
  ImagePool* pool() const { return pool_; }
  Image* operator->() const { return image_; }
  Image& operator*() const { return *image_; }
  explicit operator bool() const { return pool_ && image_; }

private:
  ImagePool* pool_ = nullptr;
  Image* image_ = nullptr;
};

}  // namespace kelvo
