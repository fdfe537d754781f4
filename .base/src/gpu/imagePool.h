#pragma once
// ImagePool: the owner of the GPU images that pass between components. Images are
// handed out as ImageRef; an image whose uses are all gone stays in its slot, free,
// and is handed out again for the same width, height and format. Free images are
// destroyed only to stay within the memory budget (largest first), when an
// allocation fails (all of them), and with the pool. A pin keeps an image with a
// spill callback that saves it to host memory before the pool may free it. A held
// image may also be offered for reclaim: its holder can drop every reference to it
// and rebuild it later, so when the budget would be exceeded the pool asks the
// holders of such images to let them go, least recently used first.
//
// One mutex guards the slots, the pins, the reclaim offers and the byte count; every
// public call takes it, so any thread may call. Spill callbacks and the destruction
// of freed images run with the mutex released, on the acquiring thread. Reclaim
// callbacks run the same way, and only on the thread that offered them (their
// holders live on one thread).
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/imageRef.h"

namespace kelvo {

class Image;

class ImagePool {
public:
  using SpillFn = std::function<void(Image&)>;
  // Drops the holder's references to the image; false when it cannot now.
  using ReclaimFn = std::function<bool()>;
  using MemoryInfoFn = std::function<GpuMemoryInfo()>;
  using CreateImageFn = std::function<std::unique_ptr<Image>(GpuContext&, int width, int height, VkFormat)>;

  struct SlotInfo {
    int width;
    int height;
    VkFormat format;
    int32_t uses;
  };

  explicit ImagePool(GpuContext& context);
  ~ImagePool();
  ImagePool(const ImagePool&) = delete;
  ImagePool& operator=(const ImagePool&) = delete;

  // An image of exactly this size and format with one use for the caller; its
  // contents are whatever it held before. It is named in the driver after its user and
  // size ("stretch.out 6000x4000": name it after the node and port, or the component
  // and its use). Throws "ImagePool::acquire invalid size", a spill callback's
  // failure, or the creation failure after one retry.
  ImageRef acquireRef(const std::string& name, int width, int height, VkFormat format);

  bool retain(Image* image);
  void release(Image* image);

  // Pins return ids from 1 up; 0 for an image not in the pool. A second pin on one
  // image returns the first pin's id and keeps its callback.
  uint64_t pin(Image* image, SpillFn spill);
  void unpin(uint64_t id);
  ImageRef retainPin(uint64_t id);

  // Offers a held image for reclaim; ids from 1 up, 0 for an image not in the pool.
  // When an acquisition would exceed the budget and the free images do not cover it,
  // the pool calls the callbacks of offered images that are in use, oldest offer or
  // touch first, on the acquiring thread if it is the offering thread, before it
  // spills pins. A callback that lets the image go ends its offer; one that declines
  // keeps it. An offer also ends with withdrawReclaim or when the image is destroyed.
  uint64_t offerReclaim(Image* image, ReclaimFn reclaim);
  // Marks the offered image as just used.
  void touchReclaim(uint64_t id);
  void withdrawReclaim(uint64_t id);

  // When the device reports no memory budget, the pool holds its own image bytes to
  // this cap instead (default: half the physical memory, which is where a CPU
  // device's memory lives), and never to more than the device heap. 0 turns the
  // fallback off.
  void setFallbackBudget(uint64_t bytes);
  uint64_t fallbackBudget() const;

  // Test seams: where the pool reads memory figures and how it creates images.
  void setMemoryInfoSource(MemoryInfoFn source);
  void setImageFactory(CreateImageFn factory);

  std::vector<SlotInfo> slots() const;
  // Bytes of every image the pool holds, used or free.
  uint64_t bytes() const;
  // The most bytes held right after creating an image (when the holdings peak), since
  // the pool was made or the last resetPeak.
  uint64_t peakBytes() const;
  void resetPeak();

private:
  struct Slot {
    std::unique_ptr<Image> image;
    int32_t uses = 0;
  };
  struct Pin {
    SpillFn spill;
    Image* image = nullptr;
    uint64_t id = 0;
    bool spilling = false;
    bool unpinRequested = false;
  };
  struct PendingSpill {
    SpillFn spill;
    Image* image = nullptr;
    uint64_t id = 0;
    bool failed = false;
  };
  struct Reclaim {
    ReclaimFn reclaim;
    Image* image = nullptr;
    uint64_t id = 0;
    uint64_t lastUse = 0;
    std::thread::id thread;
  };
  using Detached = std::vector<std::unique_ptr<Image>>;

  Slot* findSlot(const Image* image);
  static ImageRef named(ImageRef image, const std::string& name);
  Image* reuse(int width, int height, VkFormat format);
  GpuMemoryInfo deviceMemory() const;
  GpuMemoryInfo budgetFigures() const;
  uint64_t freeBytes() const;
  void reclaimFor(uint64_t need, std::unique_lock<std::mutex>& lock);
  Reclaim* oldestReclaim(const std::vector<uint64_t>& tried);
  std::vector<PendingSpill> claimSolePins(uint64_t need);
  void finishSpill(const PendingSpill& spill);
  Detached detachFor(uint64_t need);
  Detached detachAllFree();
  Detached::value_type takeSlot(size_t index);
  std::unique_ptr<Image> createImage(int width, int height, VkFormat format);
  void destroyDetached(Detached& images, size_t slotCount);
  void logPool(const char* action, int width, int height, VkFormat format, size_t slotCount) const;

  GpuContext& context_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<Pin> pins_;
  uint64_t nextPinId_ = 1;
  std::vector<Reclaim> reclaims_;
  uint64_t nextReclaimId_ = 1;
  uint64_t useClock_ = 0;
  uint64_t bytes_ = 0;
  uint64_t peakBytes_ = 0;
  uint64_t fallbackBudget_ = 0;
  MemoryInfoFn memoryInfoSource_;
  CreateImageFn imageFactory_;
};

}  // namespace kelvo
