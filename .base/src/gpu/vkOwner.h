#pragma once
// VkOwner: the one owner of a Vulkan object made by a vkCreate* or vkAllocateMemory
// call. Move-only: a move leaves the source empty; the destructor (or reset) destroys
// the object with the call its type needs. Members are destroyed in the reverse order
// of their declaration, so a class lists its owners from the longest-lived (the
// instance, the device) to the shortest-lived, and needs no teardown list. Thread: the
// owner's holder's; destroying an object the GPU may still use is the holder's care.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <utility>

namespace kelvo {

// The parent of objects that have none (the instance, the device).
struct NoParent {};

template <typename Handle, typename Parent, auto Destroy>
class VkOwner {
public:
  VkOwner() = default;
  VkOwner(Parent parent, Handle handle) : parent_(parent), handle_(handle) {}
  ~VkOwner() { reset(); }
  VkOwner(VkOwner&& other) noexcept
      : parent_(other.parent_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
  VkOwner& operator=(VkOwner&& other) noexcept {
    if (this != &other) {
      reset();
      parent_ = other.parent_;
      handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
    }
    return *this;
  }
  VkOwner(const VkOwner&) = delete;
  VkOwner& operator=(const VkOwner&) = delete;

  void reset() {
    if (handle_ != VK_NULL_HANDLE) Destroy(parent_, handle_);
    handle_ = VK_NULL_HANDLE;
  }

  Handle get() const { return handle_; }
  // For create infos and submissions that take an array of handles.
  const Handle* address() const { return &handle_; }
  explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }

private:
  Parent parent_{};
  Handle handle_ = VK_NULL_HANDLE;
};

template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
void destroyOnDevice(VkDevice device, Handle handle) {
  Destroy(device, handle, nullptr);
}

template <typename Handle, void (*Destroy)(VkInstance, Handle, const VkAllocationCallbacks*)>
void destroyOnInstance(VkInstance instance, Handle handle) {
  Destroy(instance, handle, nullptr);
}

inline void destroyInstance(NoParent, VkInstance instance) { vkDestroyInstance(instance, nullptr); }
inline void destroyDevice(NoParent, VkDevice device) { vkDestroyDevice(device, nullptr); }
// The messenger's destroy call is an extension entry point, looked up on the instance.
void destroyDebugMessenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger);

template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
using DeviceOwner = VkOwner<Handle, VkDevice, destroyOnDevice<Handle, Destroy>>;

using OwnedInstance = VkOwner<VkInstance, NoParent, destroyInstance>;
using OwnedDevice = VkOwner<VkDevice, NoParent, destroyDevice>;
using OwnedSurface = VkOwner<VkSurfaceKHR, VkInstance, destroyOnInstance<VkSurfaceKHR, vkDestroySurfaceKHR>>;
using OwnedMessenger = VkOwner<VkDebugUtilsMessengerEXT, VkInstance, destroyDebugMessenger>;
using OwnedBuffer = DeviceOwner<VkBuffer, vkDestroyBuffer>;
using OwnedMemory = DeviceOwner<VkDeviceMemory, vkFreeMemory>;
using OwnedImage = DeviceOwner<VkImage, vkDestroyImage>;
using OwnedImageView = DeviceOwner<VkImageView, vkDestroyImageView>;
using OwnedSampler = DeviceOwner<VkSampler, vkDestroySampler>;
using OwnedShaderModule = DeviceOwner<VkShaderModule, vkDestroyShaderModule>;
using OwnedSetLayout = DeviceOwner<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using OwnedPipelineLayout = DeviceOwner<VkPipelineLayout, vkDestroyPipelineLayout>;
using OwnedPipeline = DeviceOwner<VkPipeline, vkDestroyPipeline>;
using OwnedDescriptorPool = DeviceOwner<VkDescriptorPool, vkDestroyDescriptorPool>;
using OwnedCommandPool = DeviceOwner<VkCommandPool, vkDestroyCommandPool>;
using OwnedFence = DeviceOwner<VkFence, vkDestroyFence>;
using OwnedSemaphore = DeviceOwner<VkSemaphore, vkDestroySemaphore>;
using OwnedRenderPass = DeviceOwner<VkRenderPass, vkDestroyRenderPass>;
using OwnedFramebuffer = DeviceOwner<VkFramebuffer, vkDestroyFramebuffer>;
using OwnedSwapchain = DeviceOwner<VkSwapchainKHR, vkDestroySwapchainKHR>;

// The object type a debug name is given with, by handle type.
constexpr VkObjectType vkObjectType(VkBuffer) { return VK_OBJECT_TYPE_BUFFER; }
constexpr VkObjectType vkObjectType(VkDeviceMemory) { return VK_OBJECT_TYPE_DEVICE_MEMORY; }
constexpr VkObjectType vkObjectType(VkImage) { return VK_OBJECT_TYPE_IMAGE; }
constexpr VkObjectType vkObjectType(VkImageView) { return VK_OBJECT_TYPE_IMAGE_VIEW; }
constexpr VkObjectType vkObjectType(VkSampler) { return VK_OBJECT_TYPE_SAMPLER; }
constexpr VkObjectType vkObjectType(VkShaderModule) { return VK_OBJECT_TYPE_SHADER_MODULE; }
constexpr VkObjectType vkObjectType(VkDescriptorSetLayout) { return VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT; }
constexpr VkObjectType vkObjectType(VkPipelineLayout) { return VK_OBJECT_TYPE_PIPELINE_LAYOUT; }
constexpr VkObjectType vkObjectType(VkPipeline) { return VK_OBJECT_TYPE_PIPELINE; }
constexpr VkObjectType vkObjectType(VkDescriptorPool) { return VK_OBJECT_TYPE_DESCRIPTOR_POOL; }
constexpr VkObjectType vkObjectType(VkCommandPool) { return VK_OBJECT_TYPE_COMMAND_POOL; }
constexpr VkObjectType vkObjectType(VkCommandBuffer) { return VK_OBJECT_TYPE_COMMAND_BUFFER; }
constexpr VkObjectType vkObjectType(VkFence) { return VK_OBJECT_TYPE_FENCE; }
constexpr VkObjectType vkObjectType(VkSemaphore) { return VK_OBJECT_TYPE_SEMAPHORE; }
constexpr VkObjectType vkObjectType(VkRenderPass) { return VK_OBJECT_TYPE_RENDER_PASS; }
constexpr VkObjectType vkObjectType(VkFramebuffer) { return VK_OBJECT_TYPE_FRAMEBUFFER; }
constexpr VkObjectType vkObjectType(VkSwapchainKHR) { return VK_OBJECT_TYPE_SWAPCHAIN_KHR; }

}  // namespace kelvo
