/*
 * Implements the life of a GPU batch together with the GpuContext side that hands out, submits,
 * waits on and recycles batches. beginBatch takes a command pool, buffer and fence from a free
 * list, or creates them, and begins recording. While a Recording scope is active, the thread-local
 * current batch is where descriptor sets are allocated and images are registered through
 * watchRecording. submitAsync flushes BatchAccess barriers, ends the buffer and submits under
 * queueMutex_ in turn order. wait, the destructor or move assignment then calls discard, which
 * waits on the fence, returns commands and descriptor pools to the context's free lists and drops
 * what the batch held. A batch that is discarded unsubmitted, or whose end or submit fails, is
 * abandoned: watched images get their first-seen layouts back and the onAbandoned callbacks run.
 */
#include "gpu/gpuBatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "gpu/batchAccess.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imageRef.h"
#include "gpu/vkResult.h"

namespace kelvo {

namespace {

// The current recording batch of each thread. Only Recording scopes set and restore it, so batches
// recorded on different threads never see one another.
thread_local GpuBatch* gRecordingBatch = nullptr;

}  // namespace

// A descriptor pool held by a batch, with the number of sets taken from it. allocateSet compares
// that count with GpuContext::kSetsPerPool to decide when to take another pool.
struct DescriptorPoolUse {
  OwnedDescriptorPool pool;
  int32_t sets = 0;
};

// Holds the image alive through its ImageRef. The layout is the one at first watch, which abandon
// puts back.
struct WatchedImage {
  ImageRef image;
  VkImageLayout layout;  // when first watched
};

// Per-batch state created only on first use, so a batch that allocates no sets and watches nothing
// makes no heap allocation. discard moves it out and lets it drop after the fence has signalled.
struct GpuBatch::Extras {
  std::vector<DescriptorPoolUse> pools;
  std::vector<WatchedImage> watched;
  // Type-erased shared ownership: each entry keeps its object alive until these Extras are
  // destroyed.
  std::vector<std::shared_ptr<const void>> kept;
  BatchAccess access;
  // Callbacks that abandon moves out and runs once.
  std::vector<std::function<void()>> abandoned;
};

// ---- GpuBatch

GpuBatch::Recording::Recording(GpuBatch* batch) : previous_(gRecordingBatch) {
  // The previous batch is saved first, so nested scopes unwind in reverse order and leave the
  // outer batch current again.
  gRecordingBatch = batch;
}

GpuBatch::Recording::~Recording() { gRecordingBatch = previous_; }

GpuBatch* GpuBatch::recording() { return gRecordingBatch; }

GpuBatch::GpuBatch() = default;

GpuBatch::~GpuBatch() {
  // discard waits on a submitted batch's fence, so destroying a submitted batch blocks until the
  // GPU is done with it. An empty batch has no context and does nothing here.
  if (context_) context_->discard(*this);
}

// The source is left empty, with a null context and kOpen, so its destructor does nothing.
GpuBatch::GpuBatch(GpuBatch&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      commands_(std::exchange(other.commands_, {})),
      extras_(std::move(other.extras_)),
      state_(std::exchange(other.state_, kOpen)) {}

GpuBatch& GpuBatch::operator=(GpuBatch&& other) noexcept {
  if (this == &other) return *this;
  // The batch this object held is discarded first, waiting if it was submitted, before it takes
  // over the source's batch.
  if (context_) context_->discard(*this);
  context_ = std::exchange(other.context_, nullptr);
  commands_ = std::exchange(other.commands_, {});
  extras_ = std::move(other.extras_);
  state_ = std::exchange(other.state_, kOpen);
  return *this;
}

GpuBatch::Extras& GpuBatch::extras() {
  // Created on demand; the const counters below treat a missing Extras as zero.
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

BatchAccess& GpuBatch::access() {
  // A batch that was never begun, was moved from or was already discarded has no context.
  if (!context_) throw error_t("gpu batch is closed");
  return extras().access;
}

size_t GpuBatch::descriptorPoolCount() const { return extras_ ? extras_->pools.size() : 0; }

size_t GpuBatch::watchedCount() const { return extras_ ? extras_->watched.size() : 0; }

VkDescriptorSet GpuBatch::allocateSet(VkDescriptorSetLayout layout) {
  if (!context_) throw error_t("gpu batch is closed");
  std::vector<DescriptorPoolUse>& pools = extras().pools;
  // A new pool is taken when there is none or the newest one has given out kSetsPerPool sets.
  // Older pools stay held until discard, because recorded commands may still use their sets.
  if (pools.empty() || pools.back().sets >= GpuContext::kSetsPerPool) {
    pools.push_back({context_->acquireDescriptorPool(), 0});
  }
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = pools.back().pool.get();
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // Calls through allocateSets_, which the context constructors set to vkAllocateDescriptorSets.
  VkResult result = context_->allocateSets(info, &set);
  // There is only one retry. If the fresh pool also fails, vkCheck throws; the exhausted pool
  // stays in the list and is released at discard.
  if (result == VK_ERROR_OUT_OF_POOL_MEMORY || result == VK_ERROR_FRAGMENTED_POOL) {
    // One descriptor type ran out before the pool's 64 sets: go on in a fresh pool.
    pools.push_back({context_->acquireDescriptorPool(), 0});
    info.descriptorPool = pools.back().pool.get();
    result = context_->allocateSets(info, &set);
  }
  vkCheck(result, "vkAllocateDescriptorSets");
  // The count goes to the pool that actually served the set, which after a retry is the new one.
  ++pools.back().sets;
  return set;
}

void GpuBatch::watch(Image* image) {
  // An empty batch or a null image is ignored without error.
  if (!context_ || !image) return;
  std::vector<WatchedImage>& watched = extras().watched;
  // A linear scan skips duplicates, so the layout kept is the one from before any of this batch's
  // transitions.
  for (const WatchedImage& w : watched) {
    if (w.image.image() == image) return;
  }
  ImageRef ref;
  ref = image;
  // When the ref comes out empty, the image is neither held nor restored later.
  if (ref) watched.push_back({std::move(ref), image->layout()});
}

void GpuBatch::keep(std::shared_ptr<const void> object) {
  if (context_ && object) extras().kept.push_back(std::move(object));
}

void GpuBatch::onAbandoned(std::function<void()> fn) {
  if (context_ && fn) extras().abandoned.push_back(std::move(fn));
}

void GpuBatch::abandon() {
  if (!extras_) return;
  // Layouts are restored first, because the transitions recorded into this buffer never ran.
  for (WatchedImage& watched : extras_->watched) watched.image->restoreLayout(watched.layout);
  // Moved to a local, and the member cleared, so each callback runs once. submitAsync abandons on
  // failure and leaves the batch open, so discard calls abandon again and only the layout restore
  // repeats.
  const std::vector<std::function<void()>> abandoned = std::move(extras_->abandoned);
  extras_->abandoned.clear();
  for (const auto& fn : abandoned) fn();
}

void GpuBatch::watchRecording(Image* image) {
  if (!image) return;
  // Without a Recording scope on this thread, nothing is watched.
  if (GpuBatch* batch = gRecordingBatch) batch->watch(image);
}

// ---- GpuContext: batches and descriptor pools

VkResult GpuContext::allocateSets(const VkDescriptorSetAllocateInfo& info, VkDescriptorSet* set) const {
  // Goes through the replaceable function member rather than calling Vulkan directly.
  return allocateSets_(device_.get(), &info, set);
}

GpuBatchCommands GpuContext::takeBatchCommands() {
  {
    // The lock covers only the free list. Creating new objects below happens outside it, so other
    // threads are not blocked.
    std::lock_guard lock(poolMutex_);
    if (!freeBatchCommands_.empty()) {
      GpuBatchCommands commands = std::move(freeBatchCommands_.back());
      freeBatchCommands_.pop_back();
      return commands;
    }
  }
  // A command pool per batch: recording is externally synchronised per pool, and
  // batches are recorded on several threads at once. The owners release what was
  // made when a later step fails.
  const VkDevice device = device_.get();
  GpuBatchCommands commands;
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Transient because the buffer is recorded once per use and the whole pool is reset in discard.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = queueFamily_;
  VkCommandPool pool = VK_NULL_HANDLE;
  vkCheck(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
  // Wrapped at once, so a throw from a later vkCheck destroys the pool, and the buffer with it.
  commands.pool = OwnedCommandPool(device, pool);
  VkCommandBufferAllocateInfo allocateInfo{};
  allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocateInfo.commandPool = pool;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  vkCheck(vkAllocateCommandBuffers(device, &allocateInfo, &commands.buffer), "vkAllocateCommandBuffers");
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  // The fence is created unsignalled; the submit signals it, and discard resets it after waiting.
  vkCheck(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
  commands.fence = OwnedFence(device, fence);
  name(pool, "batch commands");
  name(commands.buffer, "batch");
  name(fence, "batch fence");
  return commands;
}

GpuBatch GpuContext::beginBatch() {
  // Fails before createDevice, or when the device is missing.
  if (!device_) throw error_t("queue is not ready");
  GpuBatch batch;
  batch.commands_ = takeBatchCommands();
  // The context is set before recording begins, so a throwing vkBeginCommandBuffer still leaves a
  // batch the destructor can discard.
  batch.context_ = this;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // On failure the batch's destructor returns the commands to the free list.
  vkCheck(vkBeginCommandBuffer(batch.commands_.buffer, &begin), "vkBeginCommandBuffer");
  return batch;
}

void GpuContext::submitAsync(GpuBatch& batch) {
  if (batch.context_ != this || !batch.commands_.buffer || !batch.commands_.fence) {
    throw error_t("invalid gpu batch");
  }
  if (batch.state_ == GpuBatch::kSubmitted) throw error_t("gpu batch is already submitted");
  // Barriers that BatchAccess still holds are recorded before the buffer is closed. A batch that
  // never used access() has no Extras and records none.
  if (batch.extras_) batch.extras_->access.finish(batch.commands_.buffer);
  const VkResult ended = vkEndCommandBuffer(batch.commands_.buffer);
  // Abandon comes before vkCheck throws. The batch stays open with its context, so its later
  // discard only resets and recycles it.
  if (ended != VK_SUCCESS) batch.abandon();
  vkCheck(ended, "vkEndCommandBuffer");
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &batch.commands_.buffer;
  VkResult result;
  {
    QueueTurns::Lock lock(queueMutex_);
    // Waiting for this submission's turn happens under queueMutex_, which also serialises
    // vkQueueSubmit on the one queue.
    turns_.awaitTurn(lock);
    result = submitBatch_(queue_, 1, &info, batch.commands_.fence.get());
    // Only a successful submit's fence is reported to turns_; discard reports it finished later.
    if (result == VK_SUCCESS) turns_.submitted(batch.commands_.fence.get());
  }
  if (result != VK_SUCCESS) batch.abandon();
  vkCheck(result, "vkQueueSubmit");
  // Set only after success, so a failed submit leaves the batch open and discard abandons it.
  batch.state_ = GpuBatch::kSubmitted;
}

void GpuContext::wait(GpuBatch& batch) {
  if (batch.context_ != this || !batch.commands_.buffer || !batch.commands_.fence ||
      batch.state_ != GpuBatch::kSubmitted) {
    throw error_t("invalid submitted gpu batch");
  }
  // If the wait fails, vkCheck throws and the batch stays submitted; its destructor's discard then
  // waits again with no timeout.
  vkCheck(awaitFence(batch.commands_.fence.get()), "vkWaitForFences");
  // discard leaves the batch empty, so it cannot be waited on twice.
  discard(batch);
}

VkResult GpuContext::awaitFence(VkFence fence) {
  // On the hook's thread the wait is split into slices of kWaitHookSliceNs, and the hook runs
  // after each timeout. Any other result, success or error, ends the loop and is returned.
  const bool hooked = waitHookServes();
  VkResult waited;
  for (;;) {
    // Elsewhere there is a single wait with no timeout.
    waited = vkWaitForFences(device_.get(), 1, &fence, VK_TRUE, hooked ? kWaitHookSliceNs : UINT64_MAX);
    if (waited != VK_TIMEOUT || !hooked) break;
    runWaitHook();
  }
  return waited;
}

void GpuContext::awaitServing(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                              const std::function<bool()>& done) {
  // This is the same scheme for a condition variable: without the hook, one plain wait until done
  // holds.
  if (!waitHookServes()) {
    wake.wait(lock, done);
    return;
  }
  while (!wake.wait_for(lock, std::chrono::nanoseconds(kWaitHookSliceNs), done)) {
    // The lock is released while the hook runs, so other threads can make progress and make done
    // true.
    lock.unlock();
    runWaitHook();
    lock.lock();
  }
}

bool GpuContext::waitHookServes() const {
  // Only the hook's own thread reads the flag.
  return waitHookThread_.load(std::memory_order_acquire) == std::this_thread::get_id() && !inWaitHook_;
}

void GpuContext::runWaitHook() {
  // The guard clears inWaitHook_ even when the hook throws, so later waits still serve it.
  struct Inside {
    bool& flag;
    ~Inside() { flag = false; }
  };
  inWaitHook_ = true;
  const Inside inside{inWaitHook_};
  waitHook_();
}

void GpuContext::setWaitHook(std::function<void()> hook) {
  // The thread id is cleared before the function is replaced and set again only for a non-empty
  // hook. An empty hook therefore makes waitHookServes false on every thread.
  waitHookThread_.store({}, std::memory_order_release);
  waitHook_ = std::move(hook);
  if (waitHook_) waitHookThread_.store(std::this_thread::get_id(), std::memory_order_release);
}

void GpuContext::submit(GpuBatch& batch) {
  // A blocking submit: on success the batch ends up empty and recycled.
  submitAsync(batch);
  wait(batch);
}

void GpuContext::submit(RecordFn fn, void* user) {
  GpuBatch batch = beginBatch();
  // A null fn submits an empty batch, which still waits for the queue turn and the fence.
  if (fn) {
    // The scope ends before submit, so the thread's recording batch is restored before the wait
    // begins.
    GpuBatch::Recording scope(&batch);
    fn(batch.commands_.buffer, user);
  }
  submit(batch);
}

void GpuContext::discard(GpuBatch& batch) {
  // Batches of another context, and empty ones, are left alone.
  if (batch.context_ != this) return;
  const VkDevice device = device_.get();
  if (batch.state_ == GpuBatch::kSubmitted) {
    // The wait's result is ignored: cleanup goes on regardless.
    vkWaitForFences(device, 1, batch.commands_.fence.address(), VK_TRUE, UINT64_MAX);
    // Forgotten before its fence is reset; a frame put off for it may go now.
    std::function<void()> wake;
    {
      std::lock_guard lock(queueMutex_);
      // finished returns a wake function that runs after the lock is released, so it can take
      // queueMutex_ itself.
      wake = turns_.finished(batch.commands_.fence.get());
    }
    // Runs only when turns_ hands back a wake function.
    if (wake) wake();
  } else {
    // A batch that never ran gets its layouts and callbacks undone.
    batch.abandon();
  }
  // The batch owns its command pool, so resetting it needs no lock.
  vkResetCommandPool(device, batch.commands_.pool.get(), 0);
  // The reset lets the next batch that takes these commands be signalled by its own submit.
  vkResetFences(device, 1, batch.commands_.fence.address());
  {
    std::lock_guard lock(poolMutex_);
    // The batch keeps no command handles after this.
    freeBatchCommands_.push_back(std::exchange(batch.commands_, {}));
  }
  std::unique_ptr<GpuBatch::Extras> extras = std::move(batch.extras_);
  batch.context_ = nullptr;
  // The batch is empty before the pools go back, so it holds nothing the context now owns.
  batch.state_ = GpuBatch::kOpen;
  if (extras) {
    // Each pool is reset inside releaseDescriptorPool, which frees every set the batch allocated
    // from it.
    for (DescriptorPoolUse& use : extras->pools) releaseDescriptorPool(std::move(use.pool));
  }
  // Dropping the extras releases the watched images and kept objects, now that the GPU
  // is done with them.
}

OwnedDescriptorPool GpuContext::createDescriptorPool() {
  // Each pool has room for 512 descriptors of each of five types and for kSetsPerPool sets. A
  // layout with many descriptors of one type can use up that type before the set limit;
  // allocateSet handles that with a fresh pool, while allocateFrameSet throws.
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 512},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 512},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 512},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 512},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 512},
  };
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = kSetsPerPool;
  info.poolSizeCount = static_cast<uint32_t>(std::size(sizes));
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // Frame slots use these pools too.
  vkCheck(vkCreateDescriptorPool(device_.get(), &info, nullptr, &pool), "vkCreateDescriptorPool");
  name(pool, "descriptor pool");
  return OwnedDescriptorPool(device_.get(), pool);
}

OwnedDescriptorPool GpuContext::acquireDescriptorPool() {
  {
    std::lock_guard lock(poolMutex_);
    // Recycled pools come back already reset by releaseDescriptorPool.
    if (!freeDescriptorPools_.empty()) {
      OwnedDescriptorPool pool = std::move(freeDescriptorPools_.back());
      freeDescriptorPools_.pop_back();
      return pool;
    }
  }
  // A new pool is created only when the free list is empty, outside the lock.
  return createDescriptorPool();
}

void GpuContext::releaseDescriptorPool(OwnedDescriptorPool pool) {
  // An empty pool is dropped rather than listed.
  if (!pool) return;
  // discard calls this after the fence has signalled, so no recorded command still uses the sets
  // it frees. The reset happens outside the lock, on a pool no other thread holds.
  vkResetDescriptorPool(device_.get(), pool.get(), 0);
  std::lock_guard lock(poolMutex_);
  freeDescriptorPools_.push_back(std::move(pool));
}

}  // namespace kelvo
