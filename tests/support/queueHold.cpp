/*
 * Blocks the GPU queue from a thread of its own until the test releases it or the limit passes.
 * The constructor creates the event, starts hold and waits on submitted_, so the batch is queued
 * when it returns. The destructor releases, joins the thread and only then destroys the event,
 * because the batch waiting on it must have finished first.
 */
#include "queueHold.h"

#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"

namespace kelvo::test {

QueueHold::QueueHold(GpuContext& gpu, std::chrono::seconds limit) : gpu_(gpu) {
  VkEventCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
  vkCheck(vkCreateEvent(gpu_.device(), &info, nullptr, &event_), "vkCreateEvent");
  thread_ = std::thread([this, limit] { hold(limit); });
  std::unique_lock lock(mutex_);
  // Without this wait, a test could act before the holding batch is on the queue.
  changed_.wait(lock, [this] { return submitted_; });
}

QueueHold::~QueueHold() {
  release();
  thread_.join();
  vkDestroyEvent(gpu_.device(), event_, nullptr);
}

void QueueHold::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

bool QueueHold::gaveUp() const {
  std::lock_guard lock(mutex_);
  return gaveUp_;
}

bool QueueHold::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void QueueHold::hold(std::chrono::seconds limit) {
  GpuBatch batch = gpu_.beginBatch();
  vkCmdWaitEvents(batch.commandBuffer(), 1, &event_, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                  0, nullptr, 0, nullptr, 0, nullptr);
  gpu_.submitAsync(batch);
  {
    std::unique_lock lock(mutex_);
    submitted_ = true;
    changed_.notify_all();
    // On timeout gaveUp_ is set, and the code falls through to set the event anyway, so the batch
    // still ends.
    if (!changed_.wait_for(lock, limit, [this] { return released_; })) gaveUp_ = true;
  }
  // The event is set and the batch waited for outside the lock, so release, gaveUp and ended never
  // block on the GPU.
  vkSetEvent(gpu_.device(), event_);
  gpu_.wait(batch);
  std::lock_guard lock(mutex_);
  ended_ = true;
}

}  // namespace kelvo::test
