#pragma once
// Texture: a sampled 2-D image uploaded once from host pixels (the interface's font
// and icon atlases): device-local image and memory, view and sampler, left in the
// shader-read-only layout. Move-only; the destructor releases everything (the caller
// makes sure no frame in flight still samples it). Created on any one thread.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/vkOwner.h"

namespace kelvo {

class GpuContext;

// Allocates memory of the first type the image allows that has every flag of
// `properties` and binds it. Throws error_t "no matching Vulkan memory type" or the
// Vulkan failure (nothing stays allocated).
OwnedMemory bindImageMemory(GpuContext& context, VkImage image, VkMemoryPropertyFlags properties);

class Texture {
public:
  Texture() = default;
  // `bytes` must be width x height texels of `format` (1 byte for R8, 4 for RGBA8).
  // The filter applies to magnification and minification; edges clamp. Throws
  // "texture size must be positive", "texture pixels do not match its size", the
  // memory failure or the Vulkan failure.
  Texture(GpuContext& context, VkFormat format, uint32_t width, uint32_t height, const void* pixels,
          size_t bytes, VkFilter filter);
  ~Texture() = default;
  Texture(Texture&& other) noexcept { *this = std::move(other); }
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  void release();

  VkImage image() const { return image_.get(); }
  VkImageView view() const { return view_.get(); }
  VkSampler sampler() const { return sampler_.get(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

private:
  VkDevice device_ = VK_NULL_HANDLE;
  OwnedMemory memory_;
  OwnedImage image_;
  OwnedImageView view_;
  OwnedSampler sampler_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace kelvo
