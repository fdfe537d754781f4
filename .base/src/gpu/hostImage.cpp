/*
 * Holds an RGBA float image either as a pinned ImagePool image or as host pixels in a shared
 * Store. remember pins a pool image with a spill that reads it back into the Store when the pool
 * lets it go. ensureRam reads the pinned image back itself, and checkout reuses the pinned image
 * or uploads the host copy into a new pool image and pins that. clear and assign drop the pin and
 * start a new Store, so an older spill writes only into the store it captured.
 */
#include "gpu/hostImage.h"

#include <utility>

#include "gpu/image.h"
#include "gpu/imagePool.h"

namespace kelvo {

namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

}  // namespace

HostImage::HostImage() : store_(std::make_shared<Store>()) {}

HostImage::~HostImage() { dropPin(); }

// The moved-from object gets a fresh empty store and no pin, so its destructor unpins nothing and
// it shares no store with the new owner.
HostImage::HostImage(HostImage&& other) noexcept
    : store_(std::exchange(other.store_, std::make_shared<Store>())),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pool_(std::exchange(other.pool_, nullptr)),
      pinId_(std::exchange(other.pinId_, 0)) {}

HostImage& HostImage::operator=(HostImage&& other) noexcept {
  if (this != &other) {
    // This object's own pin is released first; overwriting pinId_ would leave it with no one to
    // unpin it.
    dropPin();
    store_ = std::exchange(other.store_, std::make_shared<Store>());
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pool_ = std::exchange(other.pool_, nullptr);
    pinId_ = std::exchange(other.pinId_, 0);
  }
  return *this;
}

size_t HostImage::fullLength() const {
  // E.g. 100 x 50 gives 20000 floats; a non-positive side gives 0.
  if (width_ <= 0 || height_ <= 0) return 0;
  return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
}

void HostImage::remember(ImagePool& pool, Image& image) {
  // The spill holds the store, so it writes into live memory even while this host
  // image is moved or destroyed.
  const size_t length = fullLength();
  pinId_ = pool.pin(&image, [store = store_, length](Image& pinned) {
    std::lock_guard lock(store->mutex);
    // The store already holds the full image, so there is nothing to read back.
    if (store->pixels.size() == length) return;
    try {
      store->pixels.resize(length);
      pinned.readback(store->pixels.data());
    } catch (...) {
      // On failure the store is emptied, capacity included, rather than left at full length with
      // partial pixels, since full length means present.
      std::vector<float>().swap(store->pixels);
      throw;
    }
  });
  // A zero pin id means nothing was pinned; pool_ stays null so dropPin and checkout treat the
  // image as unpinned.
  pool_ = pinId_ ? &pool : nullptr;
}

void HostImage::dropPin() {
  if (pool_ && pinId_) pool_->unpin(pinId_);
  pool_ = nullptr;
  pinId_ = 0;
}

bool HostImage::empty() const {
  if (width_ <= 0 || height_ <= 0) return true;
  // A pinned image counts as present even while the store is not full, since the pool image holds
  // the pixels.
  if (pinId_) return false;
  std::lock_guard lock(store_->mutex);
  return store_->pixels.size() != fullLength();
}

void HostImage::ensureRam() const {
  const size_t length = fullLength();
  {
    std::lock_guard lock(store_->mutex);
    // The lock is not held across the readback, so the spill may fill the store in the meantime;
    // the check under the lock below keeps whichever copy came first.
    if (store_->pixels.size() == length) return;
  }
  if (!pool_ || !pinId_ || length == 0) return;
  // The returned reference keeps the pool image alive while it is read.
  const ImageRef image = pool_->retainPin(pinId_);
  if (!image) return;  // evicted: the spill has filled the store, or removed
  std::vector<float> pixels(length);
  image->readback(pixels.data());
  std::lock_guard lock(store_->mutex);
  if (store_->pixels.size() != length) store_->pixels = std::move(pixels);
}

std::vector<float>& HostImage::pixels() {
  ensureRam();
  // The caller may change the returned pixels, so the pooled copy would go stale; dropping the pin
  // makes the next checkout upload them.
  dropPin();
  return store_->pixels;
}

void HostImage::clear() {
  dropPin();
  store_ = std::make_shared<Store>();
  width_ = 0;
  height_ = 0;
}

void HostImage::assign(int width, int height, std::vector<float> pixels) {
  dropPin();
  store_ = std::make_shared<Store>();
  store_->pixels = std::move(pixels);
  width_ = width;
  height_ = height;
}

ImageRef HostImage::checkout(ImagePool& pool) {
  if (width_ <= 0 || height_ <= 0) return {};
  // A pin held in another pool is not reused; the image is uploaded into this one instead.
  if (&pool == pool_ && pinId_) {
    ImageRef image = pool.retainPin(pinId_);
    if (image && image->width() == width_ && image->height() == height_ &&
        image->format() == kRGBA) {
      return image;
    }
  }
  // Holding the store's mutex while acquiring and uploading follows the lock order: store first,
  // then pool.
  dropPin();
  std::lock_guard lock(store_->mutex);
  // The host copy is absent, e.g. a failed spill emptied it, so there is nothing to upload.
  if (store_->pixels.size() != fullLength()) return {};
  ImageRef image = pool.acquireRef("host.image", width_, height_, kRGBA);
  image->upload(store_->pixels.data());
  remember(pool, *image);
  return image;
}

}  // namespace kelvo
