/*
 * Sets up and runs the Vulkan side of the app: the instance, one device with a single
 * graphics-and-compute queue, two frame slots, and access to the swapchain, image pool and
 * pipeline objects. init, for a window, and initHeadless both go createInstance, then
 * createDevice, then frame setup. The windowed path lets the swapchain build the render pass in
 * its own format; the headless path builds one for readback. Frames alternate two slots, each with
 * a command buffer, a semaphore, a fence and a descriptor pool made on demand: beginFrameSlot
 * waits on the slot's fence and endFrameSlot flips the index. queueMutex_ guards every queue
 * submission and the turns_ bookkeeping shared with batch submission.
 */
#include "gpu/gpuContext.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "gpu/gpuSwapchain.h"
#include "gpu/imagePool.h"
#include "gpu/pipelineCache.h"
#include "gpu/pipelineRegistry.h"
#include "gpu/vkResult.h"

namespace kelvo {

namespace {

// The layer name that must be offered when validation is on; otherwise createInstance throws.
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// The Vulkan version the app asks for; shaders are compiled for the same (vulkan1.2).
constexpr uint32_t kAppApiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0);

// Sends each message to the caller's report function when one is set, and otherwise to the global
// log as a warning. It returns VK_FALSE, as Vulkan asks of this callback, so the call that raised
// the message is not aborted.
VKAPI_ATTR VkBool32 VKAPI_CALL debugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT type,
                                            const VkDebugUtilsMessengerCallbackDataEXT* data,
                                            void* user) {
  // user is the context's validation_, as set in messengerInfo.
  const auto* validation = static_cast<const GpuValidation*>(user);
  // A missing message is reported as an empty string.
  const char* message = data && data->pMessage ? data->pMessage : "";
  if (validation->report) {
    validation->report(severity, type, message);
  } else {
    log_file::global().warning("[vulkan] %s", message);
  }
  return VK_FALSE;
}

VkDebugUtilsMessengerCreateInfoEXT messengerInfo(GpuValidation* validation) {
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  // Only warnings and errors are delivered, for general, validation and performance messages. The
  // same info is chained into instance creation and used to create the messenger.
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = debugMessage;
  info.pUserData = validation;
  return info;
}

bool instanceExtensionOffered(const char* name) {
  uint32_t count = 0;
  // Uses the two-call pattern: the count first, then the list. Any failure counts as not offered.
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> offered(count);
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data()) != VK_SUCCESS) return false;
  for (const auto& extension : offered) {
    if (std::strcmp(extension.extensionName, name) == 0) return true;
  }
  return false;
}

bool layerOffered(const char* name) {
  uint32_t count = 0;
  // Same pattern for instance layers.
  if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> offered(count);
  if (vkEnumerateInstanceLayerProperties(&count, offered.data()) != VK_SUCCESS) return false;
  for (const auto& layer : offered) {
    if (std::strcmp(layer.layerName, name) == 0) return true;
  }
  return false;
}

bool deviceExtension(VkPhysicalDevice device, const char* name) {
  uint32_t count = 0;
  // Same pattern for one physical device's extensions.
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> offered(count);
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, offered.data()) != VK_SUCCESS) {
    return false;
  }
  for (const auto& extension : offered) {
    if (std::strcmp(extension.extensionName, name) == 0) return true;
  }
  return false;
}

// Used only for the device log line.
const char* deviceTypeName(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "cpu";
    default: return "other";
  }
}

// Bytes in a mebibyte, for the memory log lines.
constexpr uint64_t kMB = 1ull << 20;

}  // namespace

// Batches allocate sets and submit through allocateSets_ and submitBatch_; both constructors point
// them at the real Vulkan calls.
GpuContext::GpuContext() : allocateSets_(vkAllocateDescriptorSets), submitBatch_(vkQueueSubmit) {}

GpuContext::GpuContext(GpuValidation validation)
    : validation_(std::move(validation)),
      allocateSets_(vkAllocateDescriptorSets),
      submitBatch_(vkQueueSubmit) {}

// The members go in reverse order of declaration once the device is idle: the FITS
// decoder, the image pool, the swapchain, the recycled pools, the frame slots, the
// render pass, the shared pipelines, the pipeline cache, the device, the messenger
// and the instance. The pipeline cache is saved first, for the next start.
GpuContext::~GpuContext() {
  // Waits for the GPU first, so no submitted work still uses the members that are destroyed
  // afterwards.
  waitIdle();
  if (pipelineCache_) pipelineCache_->save();
}

// Read when createDevice makes the pipeline cache, so it must be set before init or initHeadless.
void GpuContext::setPipelineCacheFile(std::string path) { pipelineCacheFile_ = std::move(path); }

PipelineCache& GpuContext::pipelineCache() {
  // Throws until createDevice has run.
  if (!pipelineCache_) throw error_t("GPU device is not ready");
  return *pipelineCache_;
}

PipelineRegistry& GpuContext::pipelines() {
  if (!pipelines_) throw error_t("GPU device is not ready");
  return *pipelines_;
}

// The messenger destroy call belongs to an extension and is looked up at run time; if it cannot be
// found, nothing is done.
void destroyDebugMessenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger) {
  auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
  if (destroy) destroy(instance, messenger, nullptr);
}

void GpuContext::init(const GpuWindowSurface& window, int width, int height) {
  // VK_KHR_surface always comes first; the window's extensions follow with duplicates dropped.
  std::vector<std::string> extensions{"VK_KHR_surface"};
  for (const std::string& name : window.instanceExtensions) {
    if (std::find(extensions.begin(), extensions.end(), name) == extensions.end()) {
      extensions.push_back(name);
    }
  }
  createInstance(extensions);
  // The instance already exists at this point; it is freed by its owner if this throws.
  if (!window.createSurface) throw error_t("window has no surface");
  // Wrapped at once, so the surface is destroyed if device or frame setup throws; it then moves
  // into the swapchain.
  OwnedSurface surface(instance_.get(), window.createSurface(instance_.get()));
  createDevice(surface.get());
  createFrames();
  // The swapchain makes the render pass in its format.
  swapchain_ = std::make_unique<GpuSwapchain>(*this, std::move(surface), width, height);
  images_ = std::make_unique<ImagePool>(*this);
}

void GpuContext::initHeadless() {
  // No instance extensions and no surface, so createDevice skips present checks and the swapchain
  // extension.
  createInstance({});
  createDevice(VK_NULL_HANDLE);
  // Offscreen frames are read back after the pass.
  createRenderPass(VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  createFrames();
  images_ = std::make_unique<ImagePool>(*this);
}

void GpuContext::createInstance(const std::vector<std::string>& extensions) {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Kelvo";
  // Major 0, minor 1 for both the application and engine versions.
  app.applicationVersion = VK_MAKE_API_VERSION(0, 0, 1, 0);
  app.pEngineName = "Kelvo";
  app.engineVersion = VK_MAKE_API_VERSION(0, 0, 1, 0);
  app.apiVersion = kAppApiVersion;

  std::vector<const char*> names;
  for (const std::string& name : extensions) names.push_back(name.c_str());
  VkInstanceCreateFlags flags = 0;
  // Portability drivers (MoltenVK) are listed only when asked for; elsewhere the
  // extension is simply not offered.
  if (instanceExtensionOffered(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
    names.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
    // The portability enumeration flag is set only together with the extension that allows it.
    flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  std::vector<const char*> layers;
  // Built in every case, but chained into instance creation only when validation is enabled.
  VkDebugUtilsMessengerCreateInfoEXT debugInfo = messengerInfo(&validation_);
  if (validation_.enabled) {
    if (!layerOffered(kValidationLayer)) throw error_t("Vulkan validation layer is not installed");
    layers.push_back(kValidationLayer);
  }
  // Object names, for validation messages and debuggers; the layer offers it too.
  const bool debugUtils =
      validation_.enabled || instanceExtensionOffered(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (debugUtils) names.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pNext = validation_.enabled ? &debugInfo : nullptr;  // also covers instance creation
  info.flags = flags;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<uint32_t>(names.size());
  info.ppEnabledExtensionNames = names.data();
  VkInstance instance = VK_NULL_HANDLE;
  vkCheck(vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance");
  // The instance has no parent handle, hence the empty first argument.
  instance_ = OwnedInstance({}, instance);
  if (debugUtils) {
    // Stays null when debug utils is off, which makes nameObject do nothing.
    setObjectName_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(instance, "vkSetDebugUtilsObjectNameEXT"));
  }

  if (validation_.enabled) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    // Validation was asked for, so a missing messenger call is an error rather than a silent skip.
    if (!create) throw error_t("vkCreateDebugUtilsMessengerEXT is missing");
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    vkCheck(create(instance, &debugInfo, nullptr, &messenger), "vkCreateDebugUtilsMessengerEXT");
    messenger_ = OwnedMessenger(instance, messenger);
  }
}

void GpuContext::nameObject(VkObjectType type, uint64_t handle, const std::string& text) const {
  // Does nothing before the device exists and for null handles.
  if (!setObjectName_ || !device_ || handle == 0) return;
  VkDebugUtilsObjectNameInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = text.c_str();
  // A name is an aid: a driver that refuses one changes nothing else.
  setObjectName_(device_.get(), &info);
}

void GpuContext::createDevice(VkSurfaceKHR surface) {
  const bool windowed = surface != VK_NULL_HANDLE;
  uint32_t count = 0;
  // The usual two calls; the resize below keeps only as many devices as the second call reported.
  vkCheck(vkEnumeratePhysicalDevices(instance_.get(), &count, nullptr), "vkEnumeratePhysicalDevices");
  if (count == 0) throw error_t("no Vulkan device");
  std::vector<VkPhysicalDevice> devices(count);
  vkCheck(vkEnumeratePhysicalDevices(instance_.get(), &count, devices.data()),
          "vkEnumeratePhysicalDevices");
  devices.resize(count);

  // The one queue runs window drawing and every compute pass: it needs both.
  const VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  uint32_t chosenFamily = 0;
  for (VkPhysicalDevice device : devices) {
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
    int found = -1;
    // Picks the first family that has both flags and, when a window is given, can present to its
    // surface. A failed support query counts as no support.
    for (uint32_t i = 0; i < familyCount && found < 0; ++i) {
      if ((families[i].queueFlags & needed) != needed) continue;
      if (windowed) {
        VkBool32 present = VK_FALSE;
        if (vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &present) != VK_SUCCESS ||
            !present) {
          continue;
        }
      }
      found = static_cast<int>(i);
    }
    if (found < 0) continue;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    // A suitable discrete GPU wins at once; otherwise the first suitable device in enumeration
    // order is kept. Example: with [integrated, discrete] both suitable, the discrete is chosen;
    // with [integrated, integrated], the first is.
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
      chosen = device;
      chosenFamily = static_cast<uint32_t>(found);
      break;
    }
    if (!chosen) {
      chosen = device;
      chosenFamily = static_cast<uint32_t>(found);
    }
  }
  if (!chosen) {
    throw error_t(windowed ? "no Vulkan device can present to the window"
                           : "no Vulkan device has a graphics and compute queue");
  }
  physicalDevice_ = chosen;
  queueFamily_ = chosenFamily;

  // maxMemoryAllocationSize comes from the maintenance3 properties chained into properties2.
  VkPhysicalDeviceMaintenance3Properties maintenance3{};
  maintenance3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
  VkPhysicalDeviceProperties2 properties2{};
  properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties2.pNext = &maintenance3;
  vkGetPhysicalDeviceProperties2(physicalDevice_, &properties2);
  const VkPhysicalDeviceProperties& properties = properties2.properties;
  limits_.maxImageDimension2D = properties.limits.maxImageDimension2D;
  limits_.maxMemoryAllocationSize = maintenance3.maxMemoryAllocationSize;
  limits_.maxStorageBufferRange = properties.limits.maxStorageBufferRange;
  // Keeps the device's own limit, so lowerStorageBufferRange can clamp against it and restore it
  // later.
  deviceStorageBufferRange_ = limits_.maxStorageBufferRange;
  limits_.minStorageBufferOffsetAlignment = properties.limits.minStorageBufferOffsetAlignment;
  limits_.minUniformBufferOffsetAlignment = properties.limits.minUniformBufferOffsetAlignment;

  auto& log = log_file::global();
  log.message("Vulkan profile: app API %u.%u, shader target SPIR-V 1.5 (vulkan1.2)",
              VK_API_VERSION_MAJOR(kAppApiVersion), VK_API_VERSION_MINOR(kAppApiVersion));
  // The packed versions are split into major (top bits), minor (10 bits) and patch (12 bits)
  // fields.
  log.message("Vulkan device: %s (%s), device API %u.%u.%u, driver %u.%u.%u", properties.deviceName,
              deviceTypeName(properties.deviceType), properties.apiVersion >> 22,
              (properties.apiVersion >> 12) & 0x3FF, properties.apiVersion & 0xFFF,
              properties.driverVersion >> 22, (properties.driverVersion >> 12) & 0x3FF,
              properties.driverVersion & 0xFFF);
  if (properties.apiVersion < kAppApiVersion) {
    log.warning("device Vulkan API is below the app profile");
  }

  memoryBudget_ = deviceExtension(physicalDevice_, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  // When the device offers the portability subset it has to be enabled, which happens below.
  portabilitySubset_ = deviceExtension(physicalDevice_, "VK_KHR_portability_subset");
  std::string enabledText;
  if (windowed) enabledText = "swapchain";
  // The log line lists only swapchain and memory budget, comma-separated, or "none".
  if (memoryBudget_) enabledText += enabledText.empty() ? "memory budget" : ", memory budget";
  log.message("Vulkan extensions: %s", enabledText.empty() ? "none" : enabledText.c_str());

  std::vector<const char*> extensions;
  if (windowed) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (portabilitySubset_) extensions.push_back("VK_KHR_portability_subset");
  if (memoryBudget_) extensions.push_back(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  // Tells whether a pipeline came from the pipeline cache.
  const bool creationFeedback = deviceExtension(physicalDevice_, VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME);
  if (creationFeedback) extensions.push_back(VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME);

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{};
  queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queueInfo.queueFamilyIndex = queueFamily_;
  // One queue from the chosen family at full priority; every submission goes to it.
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queueInfo;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  vkCheck(vkCreateDevice(physicalDevice_, &info, nullptr, &device), "vkCreateDevice");
  device_ = OwnedDevice({}, device);
  // turns_ gets the device before any submission can reach it.
  turns_.setDevice(device);
  // queue_ is the only queue used, and queueMutex_ serialises access to it.
  vkGetDeviceQueue(device, queueFamily_, 0, &queue_);
  // Uses the file path given earlier through setPipelineCacheFile.
  pipelineCache_ = std::make_unique<PipelineCache>(physicalDevice_, device, pipelineCacheFile_, creationFeedback);
  pipelines_ = std::make_unique<PipelineRegistry>(*this);

  // Usage and budget are only known with the memory-budget extension; otherwise only the heap size
  // is logged.
  const GpuMemoryInfo memory = memoryInfo();
  if (memory.known) {
    log.message("GPU memory %llu/%llu MB, budget %llu MB",
                static_cast<unsigned long long>(memory.usage / kMB),
                static_cast<unsigned long long>(memory.heapSize / kMB),
                static_cast<unsigned long long>(memory.budget / kMB));
  } else {
    log.message("GPU memory %llu MB", static_cast<unsigned long long>(memory.heapSize / kMB));
  }
}

GpuMemoryInfo GpuContext::memoryInfo() const {
  GpuMemoryInfo info;
  // Returns the default info before createDevice.
  if (!physicalDevice_) return info;
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
  budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
  VkPhysicalDeviceMemoryProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
  // The budget struct is chained only when the extension was found; otherwise its fields are never
  // read.
  properties.pNext = memoryBudget_ ? &budget : nullptr;
  vkGetPhysicalDeviceMemoryProperties2(physicalDevice_, &properties);
  const VkPhysicalDeviceMemoryProperties& memory = properties.memoryProperties;
  int best = -1;
  // Picks the largest device-local heap. Example: device-local heaps of 256 MB and 8 GB give the 8
  // GB heap's index.
  for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
    if (!(memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)) continue;
    if (best < 0 || memory.memoryHeaps[i].size > memory.memoryHeaps[best].size) best = static_cast<int>(i);
  }
  // With no device-local heap, the default info is returned.
  if (best < 0) return info;
  info.heapSize = memory.memoryHeaps[best].size;
  if (memoryBudget_) {
    info.usage = budget.heapUsage[best];
    info.budget = budget.heapBudget[best];
    info.known = true;
  }
  return info;
}

void GpuContext::setFitsDecoder(std::unique_ptr<GpuResident> decoder) {
  fitsDecoder_ = std::move(decoder);
}

ImagePool& GpuContext::images() {
  if (!images_) throw error_t("GPU image pool is not ready");
  return *images_;
}

void GpuContext::resize(int width, int height) {
  if (swapchain_) swapchain_->resize(width, height);
}

bool GpuContext::draw(DrawFn callback, void* user, uint64_t content) {
  // Headless contexts have no swapchain and report true.
  return swapchain_ ? swapchain_->draw(callback, user, content) : true;
}

bool GpuContext::takeFrameTurn() {
  // Headless contexts always get the turn.
  if (!swapchain_) return true;
  std::lock_guard lock(queueMutex_);
  return turns_.frameMayGo();
}

void GpuContext::endFrameTurn() {
  std::lock_guard lock(queueMutex_);
  // Only a claimed turn is reported as used.
  if (turns_.claimed()) turns_.frameWent();
}

void GpuContext::setFrameWakeHook(std::function<void()> hook) {
  std::lock_guard lock(queueMutex_);
  turns_.setWake(std::move(hook));
}

void GpuContext::setFrameTurnLimit(std::chrono::steady_clock::duration limit) {
  std::lock_guard lock(queueMutex_);
  turns_.setTurnLimit(limit);
}

void GpuContext::invalidateFrame() {
  if (swapchain_) swapchain_->invalidate();
}

void GpuContext::lowerStorageBufferRange(uint32_t bytes) {
  // Zero restores the device limit; any other value is capped at that limit, so this can only
  // lower it. Example: with a device limit of 2^27 bytes, 2^20 gives 2^20, while 2^30 stays at
  // 2^27.
  limits_.maxStorageBufferRange = bytes ? std::min(bytes, deviceStorageBufferRange_) : deviceStorageBufferRange_;
}

void GpuContext::createFrames() {
  const VkDevice device = device_.get();
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Buffers from this pool can be reset one at a time, so each slot reuses its own buffer.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = queueFamily_;
  VkCommandPool pool = VK_NULL_HANDLE;
  vkCheck(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
  frameCommandPool_ = OwnedCommandPool(device, pool);
  name(pool, "frame commands");

  VkCommandBufferAllocateInfo allocateInfo{};
  allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocateInfo.commandPool = pool;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  VkSemaphoreCreateInfo semaphoreInfo{};
  semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Fences start signalled, so the first beginFrameSlot on each slot does not block.
  fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  // Two slots, matching the alternation in endFrameSlot.
  for (int i = 0; i < 2; ++i) {
    FrameSlot& slot = frames_[i];
    const std::string label = "frame " + std::to_string(i);
    vkCheck(vkAllocateCommandBuffers(device, &allocateInfo, &slot.commandBuffer), "vkAllocateCommandBuffers");
    VkSemaphore semaphore = VK_NULL_HANDLE;
    vkCheck(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore), "vkCreateSemaphore");
    slot.imageAvailable = OwnedSemaphore(device, semaphore);
    VkFence fence = VK_NULL_HANDLE;
    vkCheck(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
    slot.inFlight = OwnedFence(device, fence);
    name(slot.commandBuffer, label);
    name(semaphore, label + " image available");
    name(fence, label + " in flight");
  }
}

uint32_t GpuContext::beginFrameSlot() {
  if (!device_) throw error_t("queue is not ready");
  FrameSlot& slot = frames_[frameIndex_];
  // Waits without a timeout for the slot's last submission. The slot's descriptor pool can then be
  // reset, because no command still uses its sets.
  vkWaitForFences(device_.get(), 1, slot.inFlight.address(), VK_TRUE, UINT64_MAX);
  if (slot.descriptorPool) {
    vkResetDescriptorPool(device_.get(), slot.descriptorPool.get(), 0);
    slot.setCount = 0;
  }
  return frameIndex_;
}

// The XOR flips the index between 0 and 1.
void GpuContext::endFrameSlot() { frameIndex_ ^= 1u; }

VkDescriptorSet GpuContext::allocateFrameSet(VkDescriptorSetLayout layout) {
  if (!device_) throw error_t("queue is not ready");
  FrameSlot& slot = frames_[frameIndex_];
  // The slot's pool is made on first use and then kept for the context's life.
  if (!slot.descriptorPool) slot.descriptorPool = createDescriptorPool();
  // There is no overflow into another pool: a frame that needs more than kSetsPerPool sets throws.
  // A pool that runs out of one descriptor type fails in vkCheck instead.
  if (slot.setCount >= kSetsPerPool) throw error_t("frame descriptor pool is full");
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = slot.descriptorPool.get();
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkCheck(vkAllocateDescriptorSets(device_.get(), &info, &set), "vkAllocateDescriptorSets");
  ++slot.setCount;
  return set;
}

VkExtent2D GpuContext::extent() const { return swapchain_ ? swapchain_->extent() : VkExtent2D{0, 0}; }

void GpuContext::submitAndWait(VkCommandBuffer commandBuffer) {
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &commandBuffer;
  VkResult submitted;
  VkResult idle = VK_SUCCESS;
  {
    std::lock_guard lock(queueMutex_);
    // Submits without a fence and waits for the whole queue to go idle while holding queueMutex_,
    // so every other submission waits too. This path does not use turns_.
    submitted = vkQueueSubmit(queue_, 1, &info, VK_NULL_HANDLE);
    // Waits only if the submit succeeded; errors are thrown after the lock is released.
    if (submitted == VK_SUCCESS) idle = vkQueueWaitIdle(queue_);
  }
  vkCheck(submitted, "vkQueueSubmit");
  vkCheck(idle, "vkQueueWaitIdle");
}

void GpuContext::waitIdle() {
  if (!device_) return;
  // The device-wide idle wait needs the queue free of concurrent submissions, hence the lock.
  std::lock_guard lock(queueMutex_);
  vkDeviceWaitIdle(device_.get());
}

}  // namespace kelvo
