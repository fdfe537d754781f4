/*
 * Uploads host pixels into a device-local, optimally tiled 2-D image that shaders sample through a
 * view and a sampler. bindImageMemory picks the first memory type the image allows that has every
 * requested flag, and binds it. The constructor checks the pixel size, creates the image and its
 * memory, and copies the pixels through a host-visible staging buffer in one submitted command
 * buffer. That command buffer moves the layout from undefined to transfer-destination to
 * shader-read-only. Each handle sits in its own owner, so move and release hand the handles over
 * or destroy them, sampler first and memory last.
 */
#include "gpu/texture.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/error.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/vkResult.h"

namespace kelvo {
namespace {

size_t texelBytes(VkFormat format) {
  switch (format) {
    // Bytes per texel; any other format throws, and this rejects the texture before anything is
    // created.
    case VK_FORMAT_R8_UNORM: return 1;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_UNORM: return 4;
    default: throw error_t("texture format %d is not supported", static_cast<int>(format));
  }
}

}  // namespace

OwnedMemory bindImageMemory(GpuContext& context, VkImage image, VkMemoryPropertyFlags properties) {
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(context.device(), image, &requirements);
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(context.physicalDevice(), &memory);
  int type = -1;
  // Stops at the first index whose bit the image allows and whose flags include all of properties;
  // e.g. memoryTypeBits 0b0110 skips index 0 and takes 1 if it is device-local, else 2.
  for (uint32_t i = 0; i < memory.memoryTypeCount && type < 0; ++i) {
    if ((requirements.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties) {
      type = static_cast<int>(i);
    }
  }
  if (type < 0) throw error_t("no matching Vulkan memory type");
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
  vkCheck(vkAllocateMemory(context.device(), &allocate, nullptr, &deviceMemory), "vkAllocateMemory");
  // Owned before the bind, so a failing vkBindImageMemory frees the allocation when owned goes out
  // of scope.
  OwnedMemory owned(context.device(), deviceMemory);
  vkCheck(vkBindImageMemory(context.device(), image, deviceMemory, 0), "vkBindImageMemory");
  return owned;
}

Texture::Texture(GpuContext& context, VkFormat format, uint32_t width, uint32_t height, const void* pixels,
                 size_t bytes, VkFilter filter)
    : device_(context.device()), width_(width), height_(height) {
  if (width == 0 || height == 0) throw error_t("texture size must be positive");
  // Example: a 256 x 128 RGBA8 texture needs exactly 256 x 128 x 4 = 131072 bytes; size_t{width}
  // makes the product in size_t rather than uint32_t.
  if (!pixels || bytes != size_t{width} * height * texelBytes(format)) {
    throw error_t("texture pixels do not match its size");
  }
  {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    vkCheck(vkCreateImage(device_, &info, nullptr, &image), "vkCreateImage");
    // Held in image_ before its memory is bound, so if bindImageMemory throws, the image is
    // destroyed along with the partly built Texture.
    image_ = OwnedImage(device_, image);
    memory_ = bindImageMemory(context, image, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);

    GpuBuffer staging = createGpuBuffer(context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    std::memcpy(staging.mapped(), pixels, bytes);
    context.submit([&](VkCommandBuffer cb) {
      // Giving undefined as the old layout lets the driver discard earlier contents, which the
      // full-size copy overwrites anyway; nothing comes before it, hence no source access and the
      // top-of-pipe stage.
      const VkImageMemoryBarrier toTransfer = imageMemoryBarrier(
          image_.get(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
      vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &toTransfer);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {width, height, 1};
      vkCmdCopyBufferToImage(cb, staging.buffer(), image_.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      // Makes the transfer writes visible to fragment-shader reads and leaves the image in the
      // layout the view and sampler expect.
      const VkImageMemoryBarrier toShader =
          imageMemoryBarrier(image_.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
      vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr,
                           0, nullptr, 1, &toShader);
    });

    view_ = createImageView(device_, image_.get(), format);
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = filter;
    sampler.minFilter = filter;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 0.0f;
    VkSampler made = VK_NULL_HANDLE;
    vkCheck(vkCreateSampler(device_, &sampler, nullptr, &made), "vkCreateSampler");
    sampler_ = OwnedSampler(device_, made);
    // On a failure before here the owners made so far release what they hold.
    context.name(image_.get(), "texture " + std::to_string(width) + "x" + std::to_string(height));
  }
}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this == &other) return *this;
  release();
  // release first destroys what this object held; the source is then left with no handles and a
  // zero size.
  device_ = std::exchange(other.device_, VK_NULL_HANDLE);
  memory_ = std::move(other.memory_);
  image_ = std::move(other.image_);
  view_ = std::move(other.view_);
  sampler_ = std::move(other.sampler_);
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  return *this;
}

void Texture::release() {
  // Reverse of declaration order, as in the destructor: the sampler and view before the image, and
  // the image before its memory.
  sampler_.reset();
  view_.reset();
  image_.reset();
  memory_.reset();
  device_ = VK_NULL_HANDLE;
  width_ = height_ = 0;
}

}  // namespace kelvo
