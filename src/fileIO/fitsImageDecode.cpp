/*
 * Decodes a FITS file into a four-channel float GPU image: the header is parsed and checked, the
 * raw samples are copied into a host-visible staging buffer, and a recorded decode batch turns
 * them into an image taken from the context's pool. One FitsImageDecode per GpuContext is made on
 * first use by resident and kept in the context, so its shaders, uniform buffer and staging buffer
 * are reused by later decodes. decode returns once the batch is submitted.
 */
#include "fileIO/fitsImageDecode.h"
#include "fileIO/fitsStaging.h"

#include <algorithm>

#include "fileIO/fitsFile.h"
#include "gpu/fitsDecode.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"

namespace kelvo {

namespace {

constexpr uint64_t kMinRawBytes = 1u << 20;
constexpr VkBufferUsageFlags kUniform = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

}  // namespace

FitsImageDecode::FitsImageDecode(GpuContext& context)
    : context_(context),
      shaders_(std::make_unique<FitsDecodeShaders>(context)),
      params_(createGpuBuffer(context, sizeof(FitsDecodeParams), kUniform, kHostMemory)) {}

FitsImageDecode::~FitsImageDecode() = default;

FitsImageDecode& FitsImageDecode::resident(GpuContext& context) {
  // Only this class fills the slot.
  if (!context.fitsDecoder()) context.setFitsDecoder(std::make_unique<FitsImageDecode>(context));
  return *static_cast<FitsImageDecode*>(context.fitsDecoder());
}

ImageRef FitsImageDecode::decode(const std::string& path, int expectedWidth, int expectedHeight,
                                 float valueScale) {
  const FitsMappedFile fits = openFits(path);
  const FitsInfo& info = fits.info;
  const FitsSampleLayout layout = fitsSampleLayout(info);
  // A positive expected size must match the file's; zero or less skips that check. A mismatch
  // returns an empty ImageRef before any staging or GPU work.
  if ((expectedWidth > 0 && expectedWidth != info.width) ||
      (expectedHeight > 0 && expectedHeight != info.height)) {
    return {};
  }
  const uint64_t needed = fitsStagingBytes(layout);
  // The staging buffer is asked for at least 1 MiB (1u << 20 = 1,048,576 bytes), even when the
  // file needs less.
  ensureHostBuffer(context_, raw_, std::max(needed, kMinRawBytes));
  stageFitsData(fits, path, raw_.mapped());
  const FitsDecodeParams params = fitsDecodeParams(layout, valueScale);
  ImageRef image = context_.images().acquireRef("fits.decode", info.width, info.height, VK_FORMAT_R32G32B32A32_SFLOAT);
  GpuBatch batch = context_.beginBatch();
  recordFitsDecode(batch, context_, *shaders_, raw_, params_, params, *image, windowLimit_);
  context_.submit(batch);
  return image;
}

ImageRef decodeFitsImage(GpuContext& context, const std::string& path, int expectedWidth,
                         int expectedHeight, float valueScale) {
  return FitsImageDecode::resident(context).decode(path, expectedWidth, expectedHeight, valueScale);
}

}  // namespace kelvo
