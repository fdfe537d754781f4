/*
 * Decodes a FITS file into a pooled float image, with one decoder kept per GpuContext. decode
 * opens the file, checks its size against the caller's, grows the shared raw staging buffer and
 * copies the samples in interleaved order. It then builds the 56-byte block and submits a one-shot
 * batch that records the windowed pass. Each decode reuses the same raw and params buffers and the
 * one shader, so decodes run one after another.
 */
#include "gpu/fitsImageDecode.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "gpu/windowedDecode.h"

namespace kelvo {

namespace {

// Floor on the raw buffer's size, so small files do not each resize it.
constexpr uint64_t kMinRawBytes = 1u << 20;
constexpr VkBufferUsageFlags kStorage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
// Host-visible and coherent memory lets copyFitsData write through the mapped pointer with no
// explicit flush.
constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

}  // namespace

FitsDecodeParams fitsDecodeParams(const FitsInfo& info, float valueScale) {
  const double scale = valueScale > 0 ? valueScale : 1.0;
  FitsDecodeParams p{};
  p.bitpix = info.bitpix;
  p.width = info.width;
  p.height = info.height;
  p.channels = info.channels;
  p.bytesPerSample = info.bytesPerSample;
  p.unsigned16 = info.unsigned16 ? 1 : 0;
  p.cfa = info.cfa ? 1 : 0;
  // Any multi-plane file is kind 0; a CFA plane picks 8 or 16 bits by BITPIX, and a plain plane
  // picks by bits unless it is wide.
  if (info.channels != 1) {
    p.kind = 0;
  } else if (info.cfa) {
    p.kind = info.bitpix == 8 ? 2 : 3;
  } else if (info.isWide) {
    p.kind = 1;
  } else {
    p.kind = info.bits == 8 ? 2 : 3;
  }
  p.isWide = info.isWide ? 1 : 0;
  p.bits = info.bits;
  p.bottomUp = info.bottomUp ? 1 : 0;
  p.windowWord = 0;
  // Formed in double and rounded once to float; this block carries no remainder part.
  p.scale = static_cast<float>(info.bscale * scale);
  p.zero = static_cast<float>(info.bzero * scale);
  return p;
}

uint64_t fitsStagingBytes(const FitsInfo& info) {
  return (std::max<uint64_t>(info.dataBytes, 4) + 3) / 4 * 4;
}

void copyFitsData(const FitsInfo& info, const uint8_t* data, void* staging) {
  auto* out = static_cast<uint8_t*>(staging);
  if (info.channels == 1) {
    std::memcpy(out, data, info.dataBytes);
    return;
  }
  const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.bytesPerSample);
  const size_t height = static_cast<size_t>(info.height);
  for (size_t row = 0; row < height; ++row) {
    for (size_t c = 0; c < 3; ++c) {
      std::memcpy(out + (row * 3 + c) * rowBytes, data + (c * height + row) * rowBytes, rowBytes);
    }
  }
}

void recordFitsDecode(VkCommandBuffer commandBuffer, GpuContext& context, Shader& shader,
                      const GpuBuffer& raw, GpuBuffer& params,
                      const FitsDecodeParams& block, Image& out, uint64_t windowLimit) {
  WindowedDecode pass;
  pass.raw = &raw;
  pass.rawCapacity = raw.size();
  pass.params = &params;
  pass.block = &block;
  pass.blockBytes = sizeof block;
  pass.windowWordOffset = offsetof(FitsDecodeParams, windowWord);
  pass.rowBytes = static_cast<uint64_t>(block.channels) * static_cast<uint64_t>(block.width) *
                  static_cast<uint64_t>(block.bytesPerSample);
  pass.bottomUp = block.bottomUp != 0;
  pass.windowLimit = windowLimit;
  recordWindowedDecode(commandBuffer, context, shader, pass, out);
}

FitsImageDecode::FitsImageDecode(GpuContext& context)
    : context_(context),
      shader_(Shader::create(context, "fitsDecode")),
      params_(createGpuBuffer(context, sizeof(FitsDecodeParams), kStorage, kHostMemory)) {}

FitsImageDecode::~FitsImageDecode() = default;

FitsImageDecode& FitsImageDecode::resident(GpuContext& context) {
  // Created on first use and owned by the context; later calls return the stored decoder.
  if (!context.fitsDecoder()) context.setFitsDecoder(std::make_unique<FitsImageDecode>(context));
  return *context.fitsDecoder();
}

ImageRef FitsImageDecode::decode(const std::string& path, int expectedWidth, int expectedHeight,
                                 float valueScale) {
  const FitsMappedFile fits = openFits(path);
  const FitsInfo& info = fits.info;
  // A non-positive expected size is not checked. A mismatch returns an empty reference before the
  // staging buffer or the image pool is touched.
  if ((expectedWidth > 0 && expectedWidth != info.width) ||
      (expectedHeight > 0 && expectedHeight != info.height)) {
    return {};
  }
  const uint64_t needed = fitsStagingBytes(info);
  // raw_ grows only as needed and never below kMinRawBytes.
  ensureHostBuffer(context_, raw_, std::max(needed, kMinRawBytes));
  copyFitsData(info, fits.pixelData(), raw_.mapped());
  const FitsDecodeParams params = fitsDecodeParams(info, valueScale);
  // RGBA 32-bit float, the format the shader writes to u_out.
  ImageRef image = context_.images().acquireRef(info.width, info.height, VK_FORMAT_R32G32B32A32_SFLOAT);
  // The lambda captures params and the buffers by reference, and decode waits for the batch, so
  // they stay alive while it runs.
  context_.submit([&](VkCommandBuffer commandBuffer) {
    recordFitsDecode(commandBuffer, context_, *shader_, raw_, params_, params, *image,
                     windowLimit_);
  });
  return image;
}

ImageRef decodeFitsImage(GpuContext& context, const std::string& path, int expectedWidth,
                         int expectedHeight, float valueScale) {
  return FitsImageDecode::resident(context).decode(path, expectedWidth, expectedHeight, valueScale);
}

}  // namespace kelvo
