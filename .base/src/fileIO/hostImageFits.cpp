// HostImage: loading a FITS file onto the GPU and saving the host copy as FITS.
#include <exception>
#include <mutex>

#include "astrometry/frameAstrometry.h"
#include "common/error.h"
#include "fileIO/fitsImageDecode.h"
#include "fileIO/fitsWriter.h"
#include "gpu/gpuContext.h"
#include "gpu/hostImage.h"
#include "gpu/image.h"

namespace kelvo {

bool HostImage::load(GpuContext& context, const std::string& path, int expectedWidth,
                     int expectedHeight, float scale) {
  try {
    ImageRef image = decodeFitsImage(context, path, expectedWidth, expectedHeight, scale);
    clear();
    if (!image) return false;
    width_ = image->width();
    height_ = image->height();
    remember(context.images(), *image);
    return true;  // the pin is the image's only use once the reference goes
  } catch (const std::exception&) {
    clear();
    return false;
  }
}

void HostImage::save(const std::string& path, const FrameAstrometry& astrometry) const {
  ensureRam();
  std::lock_guard lock(store_->mutex);
  if (fullLength() == 0 || store_->pixels.size() != fullLength()) {
    throw error_t("cannot save an empty image");
  }
  writeFits(path, width_, height_, store_->pixels, astrometry, nullptr, nullptr);
}

}  // namespace kelvo
