/*
 * Creates 2-D float images and moves their pixels between host and GPU. The constructor checks
 * size and format, then makes a linear, host-visible image where mappable() allows it and
 * otherwise an optimally tiled one in device-local memory. It binds dedicated memory, makes a view
 * and maps the linear kind. Upload and read-back take one of two paths. A mapped image gets a
 * host-access batch that is submitted and waited for, then a row copy that follows the driver's
 * row pitch. Any other image goes through a host-visible buffer and a GPU copy. BatchAccess and
 * GpuBatch keep the layout state that prepare and readRows test.
 */
#include "gpu/image.h"

#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "gpu/batchAccess.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"

namespace kelvo {

namespace {

void logMemoryFailure(const GpuContext& context) {
  // Figures are whole MB rounded down; e.g. 3758096384 bytes shows as 3584.
  constexpr uint64_t kMB = 1ull << 20;
  const GpuMemoryInfo memory = context.memoryInfo();
  if (memory.known) {
    log_file::global().error("GPU memory %llu/%llu MB used, budget %llu MB",
                             static_cast<unsigned long long>(memory.usage / kMB),
                             static_cast<unsigned long long>(memory.heapSize / kMB),
                             static_cast<unsigned long long>(memory.budget / kMB));
  } else {
    log_file::global().error("GPU memory %llu MB, usage unknown",
                             static_cast<unsigned long long>(memory.heapSize / kMB));
  }
}

// Every image is created with all four usages, and kFeatures holds the matching format features
// checked for both tilings.
constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
constexpr VkFormatFeatureFlags kFeatures = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT |
                                           VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;

// A linear, mapped image where the format and size allow it and device memory is host
// memory; a discrete GPU keeps its images in its own memory.
bool mappable(const GpuContext& context, int width, int height, VkFormat format) {
  if (!deviceMemoryIsHostMemory(context)) return false;
  VkFormatProperties features;
  vkGetPhysicalDeviceFormatProperties(context.physicalDevice(), format, &features);
  // The linear tiling must support every one of the four features, not just some.
  if ((features.linearTilingFeatures & kFeatures) != kFeatures) return false;
  VkImageFormatProperties limits;
  // The query uses the exact usage images are created with; any failure is read as "not mappable".
  if (vkGetPhysicalDeviceImageFormatProperties(context.physicalDevice(), format, VK_IMAGE_TYPE_2D,
                                               VK_IMAGE_TILING_LINEAR, kUsage, 0, &limits) != VK_SUCCESS) {
    return false;
  }
  // A linear image can have smaller size limits than the device's general image limit, so both
  // sides are checked against them.
  return static_cast<uint32_t>(width) <= limits.maxExtent.width &&
         static_cast<uint32_t>(height) <= limits.maxExtent.height;
}

OwnedImage createImage(VkDevice device, int width, int height, VkFormat format, bool linear) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
  info.usage = kUsage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Undefined matches the layout_ an Image starts with.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage image = VK_NULL_HANDLE;
  vkCheck(vkCreateImage(device, &info, nullptr, &image), "vkCreateImage");
  return OwnedImage(device, image);
}

// Rows of rowBytes between memory laid out with different distances between rows.
void copyRows(const char* source, uint64_t sourcePitch, char* target, uint64_t targetPitch, uint64_t rowBytes,
              int rows) {
  // Both sides packed: one block copy of all rows.
  if (sourcePitch == rowBytes && targetPitch == rowBytes) {
    std::memcpy(target, source, rowBytes * static_cast<uint64_t>(rows));
    return;
  }
  // E.g. width 3 RGBA: rowBytes 48; with a target pitch of 64 each row lands 64 bytes apart, and
  // the 16 padding bytes are left untouched.
  for (int row = 0; row < rows; ++row) {
    std::memcpy(target + targetPitch * static_cast<uint64_t>(row), source + sourcePitch * static_cast<uint64_t>(row),
                rowBytes);
  }
}

// The first memory type among `allowed` with every flag of `flags`, or -1.
int memoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowed, VkMemoryPropertyFlags flags) {
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    // Bit i of `allowed` permits type i; the lowest matching index wins.
    if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

VkImageMemoryBarrier imageMemoryBarrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                        VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return barrier;
}

OwnedImageView createImageView(VkDevice device, VkImage image, VkFormat format) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  vkCheck(vkCreateImageView(device, &info, nullptr, &view), "vkCreateImageView");
  return OwnedImageView(device, view);
}

uint64_t imageBytes(int width, int height, VkFormat format) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // E.g. 1920 x 1080 RGBA: 2073600 pixels x 16 = 33177600 bytes.
  return pixels * (format == VK_FORMAT_R32_SFLOAT ? 4u : 16u);
}

Image::Image(GpuContext& context, int width, int height, VkFormat format, const std::string& name)
    : context_(&context), device_(context.device()), format_(format), width_(width), height_(height) {
  // Checked before any Vulkan call, so the casts to uint32_t below never see a negative size.
  if (width < 1 || height < 1) throw error_t("image size must be positive");
  VkFormatProperties properties;
  vkGetPhysicalDeviceFormatProperties(context.physicalDevice(), format, &properties);
  // Optimal tiling is required even for images that end up linear, since that is the fallback when
  // no host-visible memory fits.
  if ((properties.optimalTilingFeatures & kFeatures) != kFeatures) {
    throw error_t("image format %d cannot be stored and sampled", static_cast<int>(format));
  }
  const uint32_t maxDimension = context.limits().maxImageDimension2D;
  if (static_cast<uint32_t>(width) > maxDimension || static_cast<uint32_t>(height) > maxDimension) {
    throw error_t("image size exceeds device limit");
  }

  try {
    const bool linear = mappable(context, width, height, format);
    OwnedImage image = createImage(device_, width, height, format, linear);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, image.get(), &requirements);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(context.physicalDevice(), &memory);
    constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // A mapped image needs a type that is device-local as well as host-visible and coherent.
    int type = linear ? memoryType(memory, requirements.memoryTypeBits, kHost) : -1;
    if (linear && type < 0) {
      // No host-visible memory for a linear image after all: the copy path.
      image = createImage(device_, width, height, format, false);
      vkGetImageMemoryRequirements(device_, image.get(), &requirements);
    }
    // True only for a linear image that found such a type; every other image is neither mapped nor
    // linear.
    const bool hostMemory = type >= 0;
    if (!hostMemory) type = memoryType(memory, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) throw error_t("no matching memory type");
    // Some drivers (lavapipe) grant allocations far beyond what they can hold.
    const uint64_t maxAllocation = context.limits().maxMemoryAllocationSize;
    const uint64_t heapSize = memory.memoryHeaps[memory.memoryTypes[type].heapIndex].size;
    // A maxMemoryAllocationSize of 0 is taken as "no limit"; the heap size is checked in either
    // case.
    if ((maxAllocation && requirements.size > maxAllocation) || requirements.size > heapSize) {
      throw error_t("image size exceeds device limit");
    }

    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<uint32_t>(type);
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    vkCheck(vkAllocateMemory(device_, &allocate, nullptr, &deviceMemory), "vkAllocateMemory");
    // Memory is given to its owner before binding and view creation, so a throw from either leaves
    // it to the catch below.
    memory_ = OwnedMemory(device_, deviceMemory);
    image_ = std::move(image);
    vkCheck(vkBindImageMemory(device_, image_.get(), deviceMemory, 0), "vkBindImageMemory");
    view_ = createImageView(device_, image_.get(), format);
    if (hostMemory) {
      const VkImageSubresource whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
      VkSubresourceLayout layout;
      vkGetImageSubresourceLayout(device_, image_.get(), &whole, &layout);
      void* bytes = nullptr;
      vkCheck(vkMapMemory(device_, deviceMemory, 0, VK_WHOLE_SIZE, 0, &bytes), "vkMapMemory");
      adviseHugePages(bytes, requirements.size);
      // The subresource may not start at offset 0, so mapped_ points at the first pixel rather
      // than at the start of the mapping.
      mapped_ = static_cast<char*>(bytes) + layout.offset;
      rowPitch_ = layout.rowPitch;
    }
  } catch (...) {
    // What was made goes with its owners, before the memory figures are read.
    mapped_ = nullptr;
    view_.reset();
    image_.reset();
    memory_.reset();
    logMemoryFailure(context);
    // The original failure is rethrown unchanged after the memory figures are logged.
    throw;
  }
  setName(name);
}

Image::~Image() = default;

void Image::setName(const std::string& name) {
  const std::string text = name + " " + std::to_string(width_) + "x" + std::to_string(height_);
  context_->name(image_.get(), text);
  context_->name(memory_.get(), text);
  context_->name(view_.get(), text);
}

void Image::prepare(VkCommandBuffer commandBuffer) {
  // Already general: no transition is recorded and the batch does not watch the image.
  if (layout_ == VK_IMAGE_LAYOUT_GENERAL) return;
  GpuBatch* batch = GpuBatch::recording();
  if (!batch || batch->commandBuffer() != commandBuffer) throw error_t("image is prepared outside a gpu batch");
  batch->watch(this);  // before the transition: a batch that never runs undoes it
  BatchAccess& access = batch->access();
  access.use(*this, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
             VK_IMAGE_LAYOUT_GENERAL);
  // The barrier is recorded now, before the shader work the caller records next.
  access.flush(commandBuffer);
}

void Image::upload(const float* pixels) {
  if (format_ != VK_FORMAT_R32G32B32A32_SFLOAT) throw error_t("image upload expects RGBA32F");
  if (!pixels) throw error_t("image upload is empty");
  if (mapped_) {
    GpuBatch batch = context_->beginBatch();
    // This batch is submitted and waited for before the host writes the rows.
    batch.hostAccess(*this, VK_ACCESS_HOST_WRITE_BIT);
    context_->submit(batch);
    const uint64_t rowBytes = imageBytes(width_, 1, format_);
    // The source rows are packed (pitch = rowBytes); the target uses the driver's pitch.
    copyRows(reinterpret_cast<const char*>(pixels), rowBytes, mapped_, rowPitch_, rowBytes, height_);
    return;
  }
  const uint64_t bytes = imageBytes(width_, height_, format_);
  // Created once at the size of the whole image and kept for later uploads; width, height and
  // format never change, so it always fits.
  if (staging_.empty()) {
    staging_ = createGpuBuffer(*context_, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  }
  std::memcpy(staging_.mapped(), pixels, bytes);
  GpuBatch batch = context_->beginBatch();
  batch.copy(staging_.buffer(), *this);
  context_->submit(batch);
}

void Image::readback(float* pixels) { readbackRows(0, height_, pixels); }

void Image::readbackRows(int firstRow, int rowCount, float* pixels) {
  if (!pixels) throw error_t("image readback is empty");
  const uint64_t rowBytes = imageBytes(width_, 1, format_);
  // The band buffer is packed, so every row is rowBytes apart in `pixels`.
  readRows(firstRow, rowCount, [&](const char* rows, uint64_t pitch) {
    copyRows(rows, pitch, reinterpret_cast<char*>(pixels), rowBytes, rowBytes, rowCount);
  });
}

void Image::readback(std::vector<float>& pixels) {
  // 4 x width floats per row for RGBA32F, width for R32F.
  const size_t rowFloats = imageBytes(width_, 1, format_) / sizeof(float);
  readRows(0, height_, [&](const char* rows, uint64_t pitch) {
    // Cleared inside `take`, so a read that fails its checks leaves `pixels` as it was.
    pixels.clear();
    pixels.reserve(rowFloats * height_);
    for (int row = 0; row < height_; ++row) {
      const auto* first = reinterpret_cast<const float*>(rows + pitch * static_cast<uint64_t>(row));
      pixels.insert(pixels.end(), first, first + rowFloats);
    }
  });
}

void Image::readRows(int firstRow, int rowCount, const std::function<void(const char* rows, uint64_t pitch)>& take) {
  // An image in the undefined layout has never been written, so it holds nothing to read.
  if (layout_ == VK_IMAGE_LAYOUT_UNDEFINED) throw error_t("image has no pixels");
  if (format_ != VK_FORMAT_R32G32B32A32_SFLOAT && format_ != VK_FORMAT_R32_SFLOAT) {
    throw error_t("image readback format not supported");
  }
  // Written as a subtraction so firstRow + rowCount cannot overflow; e.g. height 100, firstRow 90:
  // 10 rows pass, 11 throw.
  if (firstRow < 0 || rowCount < 1 || rowCount > height_ - firstRow) throw error_t("image rows out of range");
  if (mapped_) {
    GpuBatch batch = context_->beginBatch();
    batch.hostAccess(*this, VK_ACCESS_HOST_READ_BIT);
    context_->submit(batch);
    take(mapped_ + rowPitch_ * static_cast<uint64_t>(firstRow), rowPitch_);
    return;
  }
  // Made for each call with only the requested rows and released when this returns.
  const uint64_t bytes = imageBytes(width_, rowCount, format_);
  GpuBuffer buffer =
      createGpuBuffer(*context_, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  GpuBatch batch = context_->beginBatch();
  batch.copyRows(*this, firstRow, rowCount, buffer.buffer());
  context_->submit(batch);
  // Rows in the buffer are packed, so the pitch is one row's bytes.
  take(static_cast<const char*>(buffer.mapped()), imageBytes(width_, 1, format_));
}

void Image::copyFrom(Image& source) {
  if (source.width_ != width_ || source.height_ != height_ || source.format_ != format_) {
    throw error_t("image copy size/format mismatch");
  }
  // An image copied onto itself already holds the result (and one image cannot be in
  // two layouts at once).
  if (&source == this) return;
  // Different images of equal size and format: one GPU copy, waited for.
  GpuBatch batch = context_->beginBatch();
  batch.copy(source, *this);
  context_->submit(batch);
}

void checkImageFormat(GpuContext& context) {
  VkFormatProperties rgb;
  vkGetPhysicalDeviceFormatProperties(context.physicalDevice(), VK_FORMAT_R32G32B32_SFLOAT, &rgb);
  // Only logged; the check itself uses RGBA32F.
  const bool rgbStorage = (rgb.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0;
  log_file::global().message("image format: RGBA32F (RGB32F storage %s)", rgbStorage ? "yes" : "no");
  Image image(context, 1, 1, VK_FORMAT_R32G32B32A32_SFLOAT, "format check");
  const float pixel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  float back[4] = {};
  image.upload(pixel);
  image.readback(back);
  // An exact comparison works because 0.25, 0.5, 0.75 and 1.0 are all exactly representable as
  // floats.
  for (int i = 0; i < 4; ++i) {
    if (back[i] != pixel[i]) throw error_t("RGBA32F roundtrip mismatch");
  }
}

}  // namespace kelvo
