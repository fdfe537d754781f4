#pragma once
// GpuBatch: one primary command buffer with its own command pool and fence, the
// descriptor pools its shaders allocated sets from, and the pool images (and other
// objects) it keeps alive until the GPU has finished with them.
//
// Empty (no context), open (recording) or submitted. Move-only; destroying or
// overwriting a batch discards it, waiting first when it is submitted. A batch that
// is discarded without having been submitted, or whose submission fails, never runs:
// it calls the functions given to `onAbandoned` then, and the pool images it watched
// go back to the layouts they had when first watched (the recorded transitions never
// happened). One thread
// uses a batch at a time; while a thread records, `Recording` makes the batch that
// thread's current recording batch, which is where shaders take their descriptor
// sets and where compute passes register the images they use. Its BatchAccess
// records the barriers its commands need, from what each declares it reads and
// writes; the transfers below go through it too.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "gpu/vkOwner.h"

namespace kelvo {

class BatchAccess;
class GpuContext;
class Image;

// One batch's command pool, its one command buffer (freed with the pool) and its
// fence: recycled by the context as a unit, held by a batch while it is in use.
struct GpuBatchCommands {
  OwnedCommandPool pool;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  OwnedFence fence;
};

class GpuBatch {
public:
  enum State : int { kOpen = 0, kSubmitted = 1 };

  // Makes a batch the calling thread's recording batch for the scope's life;
  // scopes nest and restore the previous batch.
  class Recording {
  public:
    explicit Recording(GpuBatch* batch);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

  private:
    GpuBatch* previous_;
  };

  GpuBatch();
  ~GpuBatch();
  GpuBatch(GpuBatch&& other) noexcept;
  GpuBatch& operator=(GpuBatch&& other) noexcept;
  GpuBatch(const GpuBatch&) = delete;
  GpuBatch& operator=(const GpuBatch&) = delete;

  // A descriptor set of the layout from this batch's pools; a pool serves 64 sets,
  // and a pool that runs out of one descriptor type early is left for a new one.
  VkDescriptorSet allocateSet(VkDescriptorSetLayout layout);

  // The barrier tracker of this batch (see BatchAccess). Throws "gpu batch is closed"
  // for an empty batch.
  BatchAccess& access();

  // Transfers with their barriers: words [offset, offset + size) of a buffer set to
  // value; a buffer's tightly packed rows into a whole image; a whole image into a
  // buffer; a whole image into one of the same size and format; bytes between buffers.
  void fill(VkBuffer buffer, uint64_t offset, uint64_t size, uint32_t value);
  void copy(VkBuffer source, Image& target);
  void copy(Image& source, VkBuffer target);
  // Rows [firstRow, firstRow + rowCount) of an image into a buffer, tightly packed.
  void copyRows(Image& source, int firstRow, int rowCount, VkBuffer target);
  void copy(Image& source, Image& target);
  // Makes the image ready for the host to read or write its mapped memory once this
  // batch has run: earlier GPU work on it finished and visible, layout general.
  void hostAccess(Image& image, VkAccessFlags access);
  // Bytes [offset, offset + size) of one buffer into the same range of another.
  void copy(VkBuffer source, VkBuffer target, uint64_t offset, uint64_t size);

  // Keeps a pool image alive until the batch is discarded (once per image), and its
  // layout at that moment for a batch that never runs; an image that is not in its
  // context's pool is not held. Watch an image before recording its transitions.
  void watch(Image* image);
  // `watch` on the calling thread's recording batch, when there is one.
  static void watchRecording(Image* image);
  // Keeps an object its commands use (a buffer) alive until the batch is discarded.
  void keep(std::shared_ptr<const void> object);
  static GpuBatch* recording();

  // Called once if this batch never runs (see above), on the thread that discards it
  // or fails to submit it; for undoing what a caller recorded it for (a cache entry).
  // Must not throw. Nothing happens on an empty batch.
  void onAbandoned(std::function<void()> fn);

  GpuContext* context() const { return context_; }
  VkCommandBuffer commandBuffer() const { return commands_.buffer; }
  VkFence fence() const { return commands_.fence.get(); }
  State state() const { return state_; }
  bool empty() const { return context_ == nullptr; }
  size_t descriptorPoolCount() const;
  size_t watchedCount() const;

private:
  friend class GpuContext;
  struct Extras;

  Extras& extras();
  // Runs and forgets the onAbandoned functions.
  void abandon();

  GpuContext* context_ = nullptr;
  GpuBatchCommands commands_;
  std::unique_ptr<Extras> extras_;
  State state_ = kOpen;
};

}  // namespace kelvo
