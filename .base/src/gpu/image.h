#pragma once
// Image: a 2-D device-local image of 32-bit float pixels (RGBA for color work, one
// channel for luminance, masks and raw mosaics) with its own dedicated memory, its
// view and its layout state (undefined until first used, general after every
// operation here). Owns them (and its upload staging buffer); neither copied nor
// moved; the image pool owns most images.
// Where device memory is host memory (a CPU driver, an integrated GPU) and the format
// allows, the image is linear and stays mapped: upload and read-back are row copies
// on the host with no staging. Elsewhere they go through a staging buffer.
// One thread at a time transfers an image; each transfer waits for its own batch.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpuBuffer.h"
#include "gpu/vkOwner.h"

namespace kelvo {

class GpuContext;

// Bytes of an image as the pool counts them: 4 per pixel for R32F, 16 for any other format.
uint64_t imageBytes(int width, int height, VkFormat format);

// A barrier over a whole image (color aspect, its one level and layer), with no
// queue-family transfer.
VkImageMemoryBarrier imageMemoryBarrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                        VkAccessFlags srcAccess, VkAccessFlags dstAccess);

// A 2-D view of an image's one level and layer (color aspect); throws the Vulkan failure.
OwnedImageView createImageView(VkDevice device, VkImage image, VkFormat format);

class Image {
public:
  // Throws "image size must be positive", "image format %d cannot be stored and
  // sampled", "image size exceeds device limit", "no matching memory type" or the
  // Vulkan failure; a failed creation leaves nothing allocated. The name is the
  // image's in the driver (see setName).
  Image(GpuContext& context, int width, int height, VkFormat format, const std::string& name = "image");
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Names the image, its memory and its view "<name> <width>x<height>" in the driver,
  // so validation messages say which image they mean.
  void setName(const std::string& name);

  // Records the transition to the general layout before a shader first writes, in
  // the calling thread's recording batch (its command buffer); else throws "image is
  // prepared outside a gpu batch". Passes do this themselves (BatchAccess).
  void prepare(VkCommandBuffer commandBuffer);
  // width x height RGBA floats, rows top to bottom; waits for the copy.
  void upload(const float* pixels);
  // width x height x 4 floats (RGBA32F) or width x height floats (R32F); waits.
  void readback(float* pixels);
  // Rows [firstRow, firstRow + rowCount) the same way, through a buffer of only those
  // rows, so that a caller reading a large image in bands never holds a second copy of
  // it. Throws readback's failures and "image rows out of range".
  void readbackRows(int firstRow, int rowCount, float* pixels);
  // The whole image into pixels, replacing its contents: appended straight into its
  // storage, so each byte is written once (room made with reserveLarge is used as it
  // is). Throws readback's failures.
  void readback(std::vector<float>& pixels);
  // A GPU copy of an image of equal size and format; waits.
  void copyFrom(Image& source);

  GpuContext& context() const { return *context_; }
  VkImage image() const { return image_.get(); }
  VkImageView view() const { return view_.get(); }
  VkImageLayout layout() const { return layout_; }
  VkFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint64_t bytes() const { return imageBytes(width_, height_, format_); }
  // True when the host reads and writes the pixels in place (see above).
  bool mapped() const { return mapped_ != nullptr; }

private:
  friend class BatchAccess;  // keeps the layout state as batches record
  friend class GpuBatch;     // restores it for a batch that never ran
  // The layout a batch that never ran found the image in: its transitions did not happen.
  void restoreLayout(VkImageLayout layout) { layout_ = layout; }
  // Checks and brings rows [firstRow, firstRow + rowCount) to host memory (the mapping
  // or a buffer of only those rows) and hands them to `take` with their pitch in bytes.
  void readRows(int firstRow, int rowCount, const std::function<void(const char* rows, uint64_t pitch)>& take);

  GpuContext* context_;
  VkDevice device_;
  OwnedMemory memory_;
  OwnedImage image_;
  OwnedImageView view_;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  VkFormat format_;
  int width_;
  int height_;
  GpuBuffer staging_;
  // The mapped path: the first pixel's address and the bytes between rows.
  char* mapped_ = nullptr;
  uint64_t rowPitch_ = 0;
};

// Start-up self-test: logs whether RGB32F storage images exist and round-trips one
// RGBA32F pixel; throws "RGBA32F roundtrip mismatch" when it comes back changed.
void checkImageFormat(GpuContext& context);

}  // namespace kelvo
