#pragma once
// GpuContext: the single Vulkan device of the process and everything that lives as
// long as it: instance, the device with its one queue, the render pass of interface
// frames, two frame slots that window and offscreen frames take in turn, recycled
// batch command pools and descriptor pools, the window's swapchain (a GpuSwapchain,
// none headless), the pipeline cache and the compute pipelines shared between shaders,
// the image pool and the slot of the FITS decoder.
//
// Every Vulkan object it makes has one owner (gpu/vkOwner.h); members are declared
// from the longest-lived to the shortest, so they go in the right order without a
// teardown list. Names objects in the driver when VK_EXT_debug_utils is there.
// Neither copied nor moved. `init` or `initHeadless` runs once, on the thread that
// later draws. `draw`, `resize`, the frame slots and `allocateFrameSet` belong to the
// user-interface thread; batches, `submitAndWait`, `waitIdle`, `memoryInfo` and `name`
// may be used from any thread. Two locks: the queue mutex around every queue use, the
// pool mutex around the batch and descriptor-pool free lists; no code holds both. The
// window's frames and other threads' batches take turns on the queue (QueueTurns):
// a submission of another thread may wait, without the lock, for a frame's turn.
#include <vulkan/vulkan.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "gpu/gpuBatch.h"
#include "gpu/gpuChunks.h"
#include "gpu/queueTurns.h"
#include "gpu/vkOwner.h"

namespace kelvo {

class GpuSwapchain;
class ImagePool;
class PipelineCache;
class PipelineRegistry;

// Figures of the largest device-local heap. Without VK_EXT_memory_budget only the
// heap size is known.
struct GpuMemoryInfo {
  uint64_t heapSize = 0;
  uint64_t usage = 0;
  uint64_t budget = 0;
  bool known = false;
};

// What the window layer hands the context so that the context needs no window
// library: the instance extensions its surface needs and the call that makes the
// surface on an instance (it throws on failure).
struct GpuWindowSurface {
  std::vector<std::string> instanceExtensions;
  std::function<VkSurfaceKHR(VkInstance)> createSurface;
};

// Development aid: the Khronos validation layer with a messenger. `report` is called
// on the thread of the Vulkan call for every warning or error.
struct GpuValidation {
  bool enabled = false;
  std::function<void(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                     VkDebugUtilsMessageTypeFlagsEXT type, const char* message)>
      report;
};

// Device limits that image creation checks before it allocates.
struct GpuDeviceLimits {
  uint32_t maxImageDimension2D = 0;
  uint64_t maxMemoryAllocationSize = 0;
  // Storage-buffer bindings: the largest range and the alignment of offsets.
  uint32_t maxStorageBufferRange = 0;
  uint64_t minStorageBufferOffsetAlignment = 0;
  // The alignment of uniform-buffer binding offsets.
  uint64_t minUniformBufferOffsetAlignment = 0;
};

// An object that lives as long as the device, made on demand by a component the
// context does not know (the file side's FITS decoder). The context owns it and
// destroys it before the image pool.
// The color every interface frame starts from, on screen and offscreen.
inline constexpr VkClearColorValue kFrameClearColor{{0.08f, 0.07f, 0.05f, 1.0f}};

class GpuResident {
public:
  virtual ~GpuResident() = default;
};

class GpuContext {
public:
  using DrawFn = void (*)(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height,
                          uint32_t frameIndex, void* user);
  using RecordFn = void (*)(VkCommandBuffer commandBuffer, void* user);
  using ChunkFn = void (*)(VkCommandBuffer commandBuffer, uint32_t baseRow, uint32_t rowCount,
                           void* user);
  using ProgressFn = void (*)(uint32_t doneRows, uint32_t totalRows, void* user);

  GpuContext();
  explicit GpuContext(GpuValidation validation);
  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  // Windowed: the surface from `window`, a swapchain of width x height framebuffer
  // pixels. A failure throws and leaves what was made to the destructor.
  void init(const GpuWindowSurface& window, int width, int height);
  // Headless: no surface, no swapchain; `draw` does nothing. The device is chosen
  // by a queue family with graphics and compute.
  void initHeadless();

  ImagePool& images();

  // The file the pipeline cache is read from at device creation and saved to when
  // the context ends; set before init. Empty (the default): a cache in memory only.
  void setPipelineCacheFile(std::string path);
  // Every pipeline is created through the cache; compute pipelines are shared
  // through the registry. Both exist from init to the context's end (else they throw
  // "GPU device is not ready").
  PipelineCache& pipelineCache();
  PipelineRegistry& pipelines();

  // The slot of the context-wide GPU FITS decoder; empty until the decoder fills it.
  GpuResident* fitsDecoder() const { return fitsDecoder_.get(); }
  void setFitsDecoder(std::unique_ptr<GpuResident> decoder);

  // Window drawing through the swapchain (user-interface thread only); headless,
  // `draw` does nothing.
  void resize(int width, int height);
  // `content` names what the frame draws (0: unknown); a frame with the content of the
  // last presented one is not drawn again (GpuSwapchain::draw). False when the frame
  // was put off because another thread's batch runs on the queue; the frame wake hook
  // is called once it may go. True headless.
  bool draw(DrawFn callback, void* user, uint64_t content = 0);
  // The window's frames take turns with other threads' batches (QueueTurns), so that
  // the window's thread never waits behind them. `takeFrameTurn`: whether the frame's
  // GPU work may go now; from then until `endFrameTurn` (or `draw`, which ends it)
  // other threads' submissions wait. False puts the frame off as `draw` does. Always
  // true headless, where no frame is put off.
  bool takeFrameTurn();
  void endFrameTurn();
  // Called on another thread when a frame that was put off may go; must not use the
  // queue. An empty hook removes it.
  void setFrameWakeHook(std::function<void()> hook);
  // Test seam: how long other threads wait for a frame's turn with the queue idle.
  void setFrameTurnLimit(std::chrono::steady_clock::duration limit);
  // The window's pixels were exposed: the next draw draws whatever its content.
  void invalidateFrame();
  VkDescriptorSet allocateFrameSet(VkDescriptorSetLayout layout);
  // Frames drawn offscreen (OffscreenTarget) take the frame slots in turn as window
  // frames do: `beginFrameSlot` waits for the slot's last frame, resets its frame sets
  // and returns its index (0 or 1); `endFrameSlot` moves on to the other slot.
  uint32_t beginFrameSlot();
  void endFrameSlot();

  // Gives an object a name in the driver, so validation messages carry it; nothing
  // without VK_EXT_debug_utils.
  template <typename Handle>
  void name(Handle handle, const std::string& text) const {
    nameObject(vkObjectType(handle), reinterpret_cast<uint64_t>(handle), text);
  }
  void nameObject(VkObjectType type, uint64_t handle, const std::string& text) const;

  void submitAndWait(VkCommandBuffer commandBuffer);
  void waitIdle();
  GpuMemoryInfo memoryInfo() const;

  // Batches (gpuBatch.cpp, gpuChunks.cpp).
  GpuBatch beginBatch();
  void submitAsync(GpuBatch& batch);
  void wait(GpuBatch& batch);
  void submit(GpuBatch& batch);
  void submit(RecordFn fn, void* user);
  // The one-shot form for a lambda taking the command buffer.
  template <std::invocable<VkCommandBuffer> F>
  void submit(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    submit([](VkCommandBuffer cb, void* user) { (*static_cast<Fn*>(user))(cb); },
           const_cast<void*>(static_cast<const void*>(&fn)));
  }
  void discard(GpuBatch& batch);
  // While the thread that calls this waits for a batch, `hook` runs every
  // kWaitHookSliceNs that the GPU is still busy (never inside itself), so that thread
  // can read its window's events during a long pass; an empty hook removes it. Waits
  // on other threads block as before.
  static constexpr uint64_t kWaitHookSliceNs = 10'000'000;
  void setWaitHook(std::function<void()> hook);
  // Waits on `wake` under `lock` until `done` holds, for work of another thread that
  // its batches keep running: on the wait hook's thread the hook runs every slice
  // meanwhile, as during a batch's wait, with the lock released.
  void awaitServing(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                    const std::function<bool()>& done);
  bool submitChunks(uint32_t totalRows, GpuChunkState& state, ChunkFn record, void* user,
                    const std::atomic<bool>* cancel = nullptr, ProgressFn progress = nullptr,
                    void* progressUser = nullptr, const char* label = nullptr,
                    GpuBatch* firstBatch = nullptr, GpuBatch* lastBatch = nullptr);
  OwnedDescriptorPool acquireDescriptorPool();
  void releaseDescriptorPool(OwnedDescriptorPool pool);

  // Test seam: the call batches allocate descriptor sets with, so tests can make a pool
  // run out of one descriptor type (no Vulkan driver of ours ever reports it).
  void setDescriptorSetAllocator(PFN_vkAllocateDescriptorSets allocate) { allocateSets_ = allocate; }
  // Test seam: the call batches are submitted with, so tests can make a submission fail.
  void setBatchSubmitter(PFN_vkQueueSubmit submit) { submitBatch_ = submit; }
  // Test seam: lowers the storage-buffer range that passes keep to and bindings are
  // checked against (never above the device's; 0 gives the device's back), so that a
  // test's small frames cross it. Set while no pass is being recorded.
  void lowerStorageBufferRange(uint32_t bytes);

  VkInstance instance() const { return instance_.get(); }
  VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
  VkDevice device() const { return device_.get(); }
  VkQueue queue() const { return queue_; }
  uint32_t queueFamily() const { return queueFamily_; }
  bool hasMemoryBudget() const { return memoryBudget_; }
  const GpuDeviceLimits& limits() const { return limits_; }
  // The window's swapchain; null headless.
  GpuSwapchain* swapchain() const { return swapchain_.get(); }
  // The render pass of interface frames: one color attachment, cleared, in the
  // swapchain's format (B8G8R8A8_UNORM headless). It ends in the present layout with a
  // window and in the transfer-source layout headless. Null only before init.
  VkRenderPass renderPass() const { return renderPass_.get(); }
  VkFormat renderPassFormat() const { return renderPassFormat_; }
  VkImageLayout renderPassFinalLayout() const { return renderPassFinalLayout_; }
  VkExtent2D extent() const;
  uint32_t frameIndex() const { return frameIndex_; }

private:
  friend class GpuBatch;
  friend class GpuSwapchain;

  // Descriptor sets one pool serves, for batches and frames alike.
  static constexpr int32_t kSetsPerPool = 64;

  struct FrameSlot {
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    OwnedSemaphore imageAvailable;
    OwnedFence inFlight;
    OwnedDescriptorPool descriptorPool;
    int32_t setCount = 0;
  };

  void createInstance(const std::vector<std::string>& extensions);
  void createDevice(VkSurfaceKHR surface);
  void createFrames();
  // Makes the render pass for `format`, in place of one of another format.
  void createRenderPass(VkFormat format, VkImageLayout finalLayout);
  OwnedDescriptorPool createDescriptorPool();
  // Waits for the fence; on the wait hook's thread the hook runs every slice meanwhile.
  VkResult awaitFence(VkFence fence);
  // Whether the calling thread is the hook's, outside the hook.
  bool waitHookServes() const;
  void runWaitHook();
  GpuBatchCommands takeBatchCommands();
  VkResult allocateSets(const VkDescriptorSetAllocateInfo& info, VkDescriptorSet* set) const;

  std::mutex poolMutex_;
  std::mutex queueMutex_;
  QueueTurns turns_;  // under queueMutex_
  uint32_t frameIndex_ = 0;
  uint32_t queueFamily_ = 0;
  bool memoryBudget_ = false;
  bool portabilitySubset_ = false;
  GpuValidation validation_;
  GpuDeviceLimits limits_;
  uint32_t deviceStorageBufferRange_ = 0;
  PFN_vkAllocateDescriptorSets allocateSets_ = nullptr;
  PFN_vkQueueSubmit submitBatch_ = nullptr;
  // The hook belongs to the thread named beside it; other threads only compare ids.
  std::function<void()> waitHook_;
  std::atomic<std::thread::id> waitHookThread_{};
  bool inWaitHook_ = false;
  PFN_vkSetDebugUtilsObjectNameEXT setObjectName_ = nullptr;

  OwnedInstance instance_;
  OwnedMessenger messenger_;
  VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
  OwnedDevice device_;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::string pipelineCacheFile_;
  std::unique_ptr<PipelineCache> pipelineCache_;
  std::unique_ptr<PipelineRegistry> pipelines_;
  OwnedRenderPass renderPass_;
  VkFormat renderPassFormat_ = VK_FORMAT_UNDEFINED;
  VkImageLayout renderPassFinalLayout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  OwnedCommandPool frameCommandPool_;
  FrameSlot frames_[2];
  std::vector<GpuBatchCommands> freeBatchCommands_;
  std::vector<OwnedDescriptorPool> freeDescriptorPools_;
  std::unique_ptr<GpuSwapchain> swapchain_;
  std::unique_ptr<ImagePool> images_;
  std::unique_ptr<GpuResident> fitsDecoder_;
};

}  // namespace kelvo
