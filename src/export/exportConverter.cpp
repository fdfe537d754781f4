/*
 * Packs a GPU image's rows into 8-, 16- or 32-bit RGB samples for the file writers. convert,
 * sampleRange and convertRows each validate first and only then take the mutex, so range
 * measurement and packing never overlap on the shared buffers. pack sizes the buffers for the
 * band's whole words and runs the pass in aligned slices, one submission each. It then copies the
 * requested bytes out of the mapped buffer.
 */
#include "export/exportConverter.h"

#include <algorithm>
#include <cstring>

#include "analyzers/gpuHistogram.h"
#include "common/error.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {

namespace {

constexpr uint32_t kGroupSize = 256;
constexpr uint64_t kMaxGroupsPerRow = 65535;

}  // namespace

ExportConverter::ExportConverter(GpuContext& context, uint64_t sliceLimit)
    : context_(context),
      color_(Shader::create(context, "exportConvert")),
      mono_(Shader::create(context, "exportConvertMono")),
      sliceLimit_(sliceLimit ? sliceLimit : context.limits().maxStorageBufferRange) {}

ExportConverter::~ExportConverter() = default;

uint64_t ExportConverter::packedBytes(int width, int height, int bitDepth) {
  if (width <= 0 || height <= 0 || bitDepth <= 0) return 0;
  // There are always three samples per pixel, since a single-channel image is packed as grey RGB.
  // For example, 5 x 2 pixels at 16 bits is 5 * 2 * 3 * 16 / 8 = 60 bytes.
  return uint64_t(width) * uint64_t(height) * 3u * uint64_t(bitDepth) / 8u;
}

std::vector<uint8_t> ExportConverter::convert(Image& image, int bitDepth, std::optional<ValueScale> linearScale) {
  std::vector<uint8_t> bytes(packedBytes(image.width(), image.height(), bitDepth));
  convert(image, bitDepth, bytes.data(), linearScale);
  return bytes;
}

UnitRange ExportConverter::measureRange(Image& image, int bitDepth, std::optional<ValueScale> scale) {
  // Float samples and frames without a scale get a default UnitRange and never build the
  // histogram.
  if (!scale || bitDepth == 32) return {};
  if (!histogram_) histogram_ = std::make_unique<GpuHistogram>(context_);
  return histogram_->findUnitRange(image, *scale);
}

void ExportConverter::check(const Image& image, int bitDepth) {
  if (bitDepth != 8 && bitDepth != 16 && bitDepth != 32) throw error_t("unsupported export bit depth %d", bitDepth);
  if (image.format() != VK_FORMAT_R32_SFLOAT && image.format() != VK_FORMAT_R32G32B32A32_SFLOAT) {
    throw error_t("unsupported export image format %d", int(image.format()));
  }
  // The pass indexes samples and words with 32-bit signed integers.
  if (uint64_t(image.width()) * uint64_t(image.height()) * 3u >= (uint64_t(1) << 31)) {
    throw error_t("image of %dx%d is too large to export at %d bits", image.width(), image.height(), bitDepth);
  }
}

void ExportConverter::convert(Image& image, int bitDepth, void* out, std::optional<ValueScale> linearScale) {
  check(image, bitDepth);
  std::lock_guard lock(mutex_);
  pack(image, bitDepth, measureRange(image, bitDepth, linearScale), 0, image.height(), out);
}

UnitRange ExportConverter::sampleRange(Image& image, int bitDepth, std::optional<ValueScale> linearScale) {
  check(image, bitDepth);
  std::lock_guard lock(mutex_);
  return measureRange(image, bitDepth, linearScale);
}

void ExportConverter::convertRows(Image& image, int bitDepth, const UnitRange& range, int first, int count,
                                  void* out) {
  check(image, bitDepth);
  // Testing first > height - count avoids the int overflow that first + count could reach.
  if (first < 0 || count < 0 || first > image.height() - count) {
    throw error_t("rows %d to %d are outside the image of %d rows", first, first + count, image.height());
  }
  std::lock_guard lock(mutex_);
  pack(image, bitDepth, range, first, count, out);
}

void ExportConverter::pack(Image& image, int bitDepth, const UnitRange& range, int first, int count, void* out) {
  if (count == 0) return;
  const uint64_t rowBytes = packedBytes(image.width(), 1, bitDepth);
  const uint64_t begin = uint64_t(first) * rowBytes;
  const uint64_t end = begin + uint64_t(count) * rowBytes;
  // The pass writes whole words: those that hold the rows' bytes.
  const uint64_t firstWord = begin / 4;
  // b runs from the first whole word to the word past the last row byte. For example, 8-bit rows
  // of 5 pixels are 15 bytes each, so rows 1 to 2 give begin 15, end 45, firstWord 3 and b = 48 -
  // 12 = 36.
  const uint64_t b = (end + 3) / 4 * 4 - firstWord * 4;
  if (output_.empty() || capacity_ < b) {
    context_.waitIdle();
    staging_.release();
    output_.release();
    constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Where device memory is host memory the pass writes where the host reads.
    const bool inPlace = deviceMemoryIsHostMemory(context_);
    // The buffer holds b bytes counted from firstWord, not from the image's start, so capacity
    // depends on the band's size only.
    output_ = createGpuBuffer(context_, b, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                              VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | (inPlace ? kHost : 0));
    if (!inPlace) staging_ = createGpuBuffer(context_, b, VK_BUFFER_USAGE_TRANSFER_DST_BIT, kHost);
    capacity_ = b;
    ++allocations_;
  }

  // Slices start at offsets the device can bind.
  const uint64_t align = std::max<uint64_t>(context_.limits().minStorageBufferOffsetAlignment, 4);
  // The slice is rounded down to the alignment, with one alignment as its minimum. For example, a
  // limit of 1000 with alignment 64 gives 960, so every slice offset is a multiple of 64.
  const uint64_t slice = std::max(sliceLimit_ / align * align, align);
  Shader& shader = image.format() == VK_FORMAT_R32_SFLOAT ? *mono_ : *color_;
  for (uint64_t offset = 0; offset < b; offset += slice) {
    const uint64_t bytes = std::min(slice, b - offset);
    const uint64_t words = bytes / 4;
    const uint64_t groups = (words + kGroupSize - 1) / kGroupSize;
    const uint64_t x = std::min(groups, kMaxGroupsPerRow);
    // Groups above 65535 per dimension spill into more rows. For example, 100000 groups give x =
    // 65535 and y = 2.
    const uint64_t y = (groups + x - 1) / x;
    GpuBatch batch = context_.beginBatch();
    // firstWord plus the slice's word offset keeps the word numbering running across slices, so
    // each slice writes its own part of the band.
    ComputeDispatch(context_, shader)
        .read("u_source", image)
        .write("u_output", output_, offset, bytes)
        .uniform("width", image.width())
        .uniform("height", image.height())
        .uniform("bitDepth", bitDepth)
        .uniform("firstWord", int(firstWord + offset / 4))
        .uniform("wordCount", int(words))
        .uniform("inputLow", range.low)
        .uniform("inputScale", range.scale)
        .groups(uint32_t(x), uint32_t(y))
        .record(batch);
    // Each slice is copied to the same offset in staging, so staging ends up holding the whole
    // band in the same layout.
    if (!staging_.empty()) batch.copy(output_.buffer(), staging_.buffer(), offset, bytes);
    context_.submit(batch);
  }
  const auto* words = static_cast<const uint8_t*>(staging_.empty() ? output_.mapped() : staging_.mapped());
  // This skips the leading bytes of the first word that belong to earlier rows. In the example
  // above, 15 - 12 = 3 bytes are skipped and 30 are copied.
  std::memcpy(out, words + (begin - firstWord * 4), end - begin);
}

uint64_t ExportConverter::capacity() const {
  // The lock makes the read wait until any running conversion has finished changing capacity_.
  std::lock_guard lock(mutex_);
  return capacity_;
}

int ExportConverter::allocations() const {
  std::lock_guard lock(mutex_);
  return allocations_;
}

}  // namespace kelvo
