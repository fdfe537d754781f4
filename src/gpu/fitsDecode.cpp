/*
 * Turns a FitsSampleLayout into the 64-byte shader parameter block, picks the single or pair
 * shader build for it, sizes and fills the staging buffer, and records the windowed decode. The
 * block from fitsDecodeParams feeds both forBlock, through fitsDecodeNeedsPairs, and
 * recordFitsDecode. recordFitsDecode hands the block and the offset of its windowWord to
 * recordWindowedDecode so each window can set where it starts.
 */
#include "gpu/fitsDecode.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpu/windowedDecode.h"

namespace kelvo {

FitsDecodeParams fitsDecodeParams(const FitsSampleLayout& layout, float valueScale) {
  const double scale = valueScale > 0 ? valueScale : 1.0;
  FitsDecodeParams p{};
  p.bitpix = layout.bitpix;
  p.width = layout.width;
  p.height = layout.height;
  p.channels = layout.channels;
  p.bytesPerSample = layout.bytesPerSample;
  p.unsigned16 = layout.unsigned16 ? 1 : 0;
  p.cfa = layout.cfa ? 1 : 0;
  // Any multi-plane file is kind 0. A CFA plane picks 8 or 16 bits by BITPIX, and a plain plane
  // picks by bits unless it is used as stored.
  if (layout.channels != 1) {
    p.kind = 0;
  } else if (layout.cfa) {
    p.kind = layout.bitpix == 8 ? 2 : 3;
  } else if (layout.asStored) {
    p.kind = 1;
  } else {
    p.kind = layout.bits == 8 ? 2 : 3;
  }
  p.asStored = layout.asStored ? 1 : 0;
  p.bits = layout.bits;
  p.bottomUp = layout.bottomUp ? 1 : 0;
  p.windowWord = 0;
  // The product is formed in double and then split: scale is its nearest float and scaleLow the
  // float of what that rounding left, so scale plus scaleLow lies closer to the double. zero is
  // split the same way.
  const double bscale = layout.bscale * scale;
  const double bzero = layout.bzero * scale;
  p.scale = static_cast<float>(bscale);
  p.zero = static_cast<float>(bzero);
  p.scaleLow = static_cast<float>(bscale - p.scale);
  p.zeroLow = static_cast<float>(bzero - p.zero);
  return p;
}

bool fitsDecodeNeedsPairs(const FitsDecodeParams& block) {
  // The checks run in order, and the unsigned 16-bit convention never needs pairs. BSCALE 2 with
  // BZERO 0 stays on the single build, while BSCALE 2 with BZERO 5 needs pairs.
  if (block.unsigned16) return false;
  if (block.bitpix == 32) return true;
  if (block.scaleLow != 0.0f || block.zeroLow != 0.0f) return true;
  return block.scale != 1.0f && block.zero != 0.0f;
}

FitsDecodeShaders::FitsDecodeShaders(GpuContext& context)
    : context_(context), single_(Shader::create(context, "fitsDecode")) {}

FitsDecodeShaders::~FitsDecodeShaders() = default;

Shader& FitsDecodeShaders::forBlock(const FitsDecodeParams& block) {
  if (!fitsDecodeNeedsPairs(block)) return *single_;
  // The pair build is created for the first block that needs it and then kept.
  if (!pairs_) pairs_ = Shader::create(context_, "fitsDecodePairs");
  return *pairs_;
}

uint64_t fitsStagingBytes(const FitsSampleLayout& layout) {
  // At least one word, rounded up to whole words: 5 bytes give 8, and 0 bytes give 4.
  return (std::max<uint64_t>(layout.dataBytes, 4) + 3) / 4 * 4;
}

void copyFitsData(const FitsSampleLayout& layout, const uint8_t* data, void* staging) {
  auto* out = static_cast<uint8_t*>(staging);
  if (layout.channels == 1) {
    std::memcpy(out, data, layout.dataBytes);
    return;
  }
  const size_t rowBytes = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.bytesPerSample);
  const size_t height = static_cast<size_t>(layout.height);
  for (size_t row = 0; row < height; ++row) {
    // Row r of plane c moves from (c x height + r) x rowBytes to (r x 3 + c) x rowBytes; with
    // height 100, green row 2 moves from row slot 102 to slot 7.
    for (size_t c = 0; c < 3; ++c) {
      std::memcpy(out + (row * 3 + c) * rowBytes, data + (c * height + row) * rowBytes, rowBytes);
    }
  }
}

void recordFitsDecode(GpuBatch& batch, GpuContext& context, FitsDecodeShaders& shaders, const GpuBuffer& raw,
                      GpuBuffer& params, const FitsDecodeParams& block, Image& out, uint64_t windowLimit) {
  WindowedDecode pass;
  pass.raw = &raw;
  pass.rawCapacity = raw.size();
  pass.params = &params;
  pass.block = &block;
  pass.blockBytes = sizeof block;
  pass.windowWordOffset = offsetof(FitsDecodeParams, windowWord);
  // A staged row holds every channel, because the three planes are interleaved, so the windows cut
  // on whole rows of all colors.
  pass.rowBytes = static_cast<uint64_t>(block.channels) * static_cast<uint64_t>(block.width) *
                  static_cast<uint64_t>(block.bytesPerSample);
  pass.bottomUp = block.bottomUp != 0;
  pass.windowLimit = windowLimit;
  recordWindowedDecode(batch, context, shaders.forBlock(block), pass, out);
}

}  // namespace kelvo
