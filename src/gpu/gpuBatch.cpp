#include "gpu/gpuBatch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/imageRef.h"
#include "gpu/vkResult.h"

namespace kelvo {

namespace {

thread_local GpuBatch* gRecordingBatch = nullptr;

}  // namespace

struct DescriptorPoolUse {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  int32_t sets = 0;
};

struct GpuBatch::Extras {
  std::vector<DescriptorPoolUse> pools;
  std::vector<ImageRef> watched;
};

// ---- GpuBatch

GpuBatch::Recording::Recording(GpuBatch* batch) : previous_(gRecordingBatch) {
  gRecordingBatch = batch;
}

GpuBatch::Recording::~Recording() { gRecordingBatch = previous_; }

GpuBatch* GpuBatch::recording() { return gRecordingBatch; }

GpuBatch::GpuBatch() = default;

GpuBatch::~GpuBatch() {
  if (context_) context_->discard(*this);
}

GpuBatch::GpuBatch(GpuBatch&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      commandPool_(std::exchange(other.commandPool_, VK_NULL_HANDLE)),
      commandBuffer_(std::exchange(other.commandBuffer_, VK_NULL_HANDLE)),
      fence_(std::exchange(other.fence_, VK_NULL_HANDLE)),
      extras_(std::move(other.extras_)),
      state_(std::exchange(other.state_, kOpen)) {}

GpuBatch& GpuBatch::operator=(GpuBatch&& other) noexcept {
  if (this == &other) return *this;
  if (context_) context_->discard(*this);
  context_ = std::exchange(other.context_, nullptr);
  commandPool_ = std::exchange(other.commandPool_, VK_NULL_HANDLE);
  commandBuffer_ = std::exchange(other.commandBuffer_, VK_NULL_HANDLE);
  fence_ = std::exchange(other.fence_, VK_NULL_HANDLE);
  extras_ = std::move(other.extras_);
  state_ = std::exchange(other.state_, kOpen);
  return *this;
}

GpuBatch::Extras& GpuBatch::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

size_t GpuBatch::descriptorPoolCount() const { return extras_ ? extras_->pools.size() : 0; }

size_t GpuBatch::watchedCount() const { return extras_ ? extras_->watched.size() : 0; }

VkDescriptorSet GpuBatch::allocateSet(VkDescriptorSetLayout layout) {
  if (!context_) throw error_t("gpu batch is closed");
  std::vector<DescriptorPoolUse>& pools = extras().pools;
  if (pools.empty() || pools.back().sets >= GpuContext::kSetsPerPool) {
    pools.push_back({context_->acquireDescriptorPool(), 0});
  }
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = pools.back().pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkResult result = context_->allocateSets(info, &set);
  if (result == VK_ERROR_OUT_OF_POOL_MEMORY || result == VK_ERROR_FRAGMENTED_POOL) {
    // One descriptor type ran out before the pool's 64 sets: go on in a fresh pool.
    pools.push_back({context_->acquireDescriptorPool(), 0});
    info.descriptorPool = pools.back().pool;
    result = context_->allocateSets(info, &set);
  }
  vkCheck(result, "vkAllocateDescriptorSets");
  ++pools.back().sets;
  return set;
}

void GpuBatch::watch(Image* image) {
  if (!context_ || !image) return;
  std::vector<ImageRef>& watched = extras().watched;
  for (const ImageRef& ref : watched) {
    if (ref.image() == image) return;
  }
  ImageRef ref;
  ref = image;
  if (ref) watched.push_back(std::move(ref));
}

void GpuBatch::watchRecording(Image* image) {
  if (!image) return;
  if (GpuBatch* batch = gRecordingBatch) batch->watch(image);
}

// ---- GpuContext: batches and descriptor pools

VkResult GpuContext::allocateSets(const VkDescriptorSetAllocateInfo& info, VkDescriptorSet* set) const {
  return allocateSets_(device_, &info, set);
}

GpuContext::BatchCommands GpuContext::takeBatchCommands() {
  {
    std::lock_guard lock(poolMutex_);
    if (!freeBatchCommands_.empty()) {
      BatchCommands commands = freeBatchCommands_.back();
      freeBatchCommands_.pop_back();
      return commands;
    }
  }
  // A command pool per batch: recording is externally synchronised per pool, and
  // batches are recorded on several threads at once.
  BatchCommands commands;
  try {
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    vkCheck(vkCreateCommandPool(device_, &poolInfo, nullptr, &commands.pool), "vkCreateCommandPool");
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commands.pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    vkCheck(vkAllocateCommandBuffers(device_, &allocateInfo, &commands.buffer),
            "vkAllocateCommandBuffers");
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    vkCheck(vkCreateFence(device_, &fenceInfo, nullptr, &commands.fence), "vkCreateFence");
  } catch (...) {
    if (commands.pool) vkDestroyCommandPool(device_, commands.pool, nullptr);
    throw;
  }
  return commands;
}

GpuBatch GpuContext::beginBatch() {
  if (!device_) throw error_t("queue is not ready");
  const BatchCommands commands = takeBatchCommands();
  GpuBatch batch;
  batch.context_ = this;
  batch.commandPool_ = commands.pool;
  batch.commandBuffer_ = commands.buffer;
  batch.fence_ = commands.fence;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // On failure the batch's destructor returns the commands to the free list.
  vkCheck(vkBeginCommandBuffer(batch.commandBuffer_, &begin), "vkBeginCommandBuffer");
  return batch;
}

void GpuContext::submitAsync(GpuBatch& batch) {
  if (batch.context_ != this || !batch.commandBuffer_ || !batch.fence_) {
    throw error_t("invalid gpu batch");
  }
  if (batch.state_ == GpuBatch::kSubmitted) throw error_t("gpu batch is already submitted");
  vkCheck(vkEndCommandBuffer(batch.commandBuffer_), "vkEndCommandBuffer");
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &batch.commandBuffer_;
  VkResult result;
  {
    std::lock_guard lock(queueMutex_);
    result = vkQueueSubmit(queue_, 1, &info, batch.fence_);
  }
  vkCheck(result, "vkQueueSubmit");
  batch.state_ = GpuBatch::kSubmitted;
}

void GpuContext::wait(GpuBatch& batch) {
  if (batch.context_ != this || !batch.commandBuffer_ || !batch.fence_ ||
      batch.state_ != GpuBatch::kSubmitted) {
    throw error_t("invalid submitted gpu batch");
  }
  vkCheck(vkWaitForFences(device_, 1, &batch.fence_, VK_TRUE, UINT64_MAX), "vkWaitForFences");
  discard(batch);
}

void GpuContext::submit(GpuBatch& batch) {
  submitAsync(batch);
  wait(batch);
}

void GpuContext::submit(RecordFn fn, void* user) {
  GpuBatch batch = beginBatch();
  if (fn) {
    GpuBatch::Recording scope(&batch);
    fn(batch.commandBuffer_, user);
  }
  submit(batch);
}

void GpuContext::discard(GpuBatch& batch) {
  if (batch.context_ != this) return;
  if (batch.state_ == GpuBatch::kSubmitted) {
    vkWaitForFences(device_, 1, &batch.fence_, VK_TRUE, UINT64_MAX);
  }
  // The batch owns its command pool, so resetting it needs no lock.
  vkResetCommandPool(device_, batch.commandPool_, 0);
  vkResetFences(device_, 1, &batch.fence_);
  {
    std::lock_guard lock(poolMutex_);
    freeBatchCommands_.push_back({batch.commandPool_, batch.commandBuffer_, batch.fence_});
  }
  std::unique_ptr<GpuBatch::Extras> extras = std::move(batch.extras_);
  batch.context_ = nullptr;
  batch.commandPool_ = VK_NULL_HANDLE;
  batch.commandBuffer_ = VK_NULL_HANDLE;
  batch.fence_ = VK_NULL_HANDLE;
  batch.state_ = GpuBatch::kOpen;
  if (extras) {
    for (const DescriptorPoolUse& use : extras->pools) releaseDescriptorPool(use.pool);
  }
  // Dropping the extras releases the watched images, now that the GPU is done with them.
}

VkDescriptorPool GpuContext::createDescriptorPool() {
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
  vkCheck(vkCreateDescriptorPool(device_, &info, nullptr, &pool), "vkCreateDescriptorPool");
  return pool;
}

VkDescriptorPool GpuContext::acquireDescriptorPool() {
  {
    std::lock_guard lock(poolMutex_);
    if (!freeDescriptorPools_.empty()) {
      VkDescriptorPool pool = freeDescriptorPools_.back();
      freeDescriptorPools_.pop_back();
      return pool;
    }
  }
  return createDescriptorPool();
}

void GpuContext::releaseDescriptorPool(VkDescriptorPool pool) {
  if (!pool) return;
  vkResetDescriptorPool(device_, pool, 0);
  std::lock_guard lock(poolMutex_);
  freeDescriptorPools_.push_back(pool);
}

}  // namespace kelvo
