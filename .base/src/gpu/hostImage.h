#pragma once
// HostImage: an RGBA 32-bit float image kept for a long time without holding GPU
// memory for nothing. While memory allows, the pixels stay in a pool image held by a
// pin; when the pool runs short the pin's spill reads them back into the host store
// and the image is freed; `checkout` finds the pinned image or uploads the host copy
// again and pins that.
//
// Move-only; one thread uses a host image at a time. Its store (mutex and pixels) is
// shared with the spill callback of its current pin, which may run on any thread that
// acquires from the pool. Lock order: the store's mutex may be held while calling into
// the pool, never the other way round.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/imageRef.h"

namespace kelvo {

struct FrameAstrometry;
class GpuContext;
class Image;
class ImagePool;

class HostImage {
public:
  // The host copy: full exactly when it holds width x height x 4 floats (RGBA, rows top
  // to bottom); any other length means it is absent.
  struct Store {
    std::mutex mutex;
    std::vector<float> pixels;
  };

  HostImage();
  ~HostImage();
  HostImage(HostImage&& other) noexcept;
  HostImage& operator=(HostImage&& other) noexcept;
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  // Pins image in pool with a spill into the store; the size is set and no pin is held.
  void remember(ImagePool& pool, Image& image);
  void dropPin();

  bool empty() const;
  // Makes the store hold the full image, reading the pinned image back when needed.
  void ensureRam() const;
  // The host pixels; the pin is dropped, so the image lives in host memory only.
  std::vector<float>& pixels();
  void clear();
  // Takes pixels (width x height x 4 floats); no GPU copy until the next checkout.
  void assign(int width, int height, std::vector<float> pixels);
  // The FITS file side of a host image (defined with the file readers and writers,
  // fileIO/hostImageFits.cpp).
  // Decodes a FITS file on the GPU (values times scale; 0 or less means 1) and pins the
  // image. False, with the host image cleared, when nothing was loaded (a size other
  // than an expected positive width or height, or any failure); never throws.
  bool load(GpuContext& context, const std::string& path, int expectedWidth, int expectedHeight,
            float scale);
  // Writes the image as FITS from the host copy. Throws error_t "cannot save an empty
  // image" and the writer's failures.
  void save(const std::string& path, const FrameAstrometry& astrometry) const;
  // A pool image with the contents, pinned for the next time; empty when there is
  // nothing to give. Acquisition and upload failures propagate.
  ImageRef checkout(ImagePool& pool);

  int width() const { return width_; }
  int height() const { return height_; }

private:
  size_t fullLength() const;

  std::shared_ptr<Store> store_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  ImagePool* pool_ = nullptr;
  uint64_t pinId_ = 0;
};

}  // namespace kelvo
