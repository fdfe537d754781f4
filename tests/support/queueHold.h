#pragma once
// Holds the GPU queue with a batch of a thread of its own, as a long job of another
// thread does (a frame's star detection on a driver that runs one submission at a
// time), without its time: the batch waits on an event the test sets with `release`.
// A caller that does wait for the batch would wait for ever: the hold gives up after
// `limit` and says so, and the test fails instead of hanging. Made, released and read
// on the test's thread; the batch is waited for, and forgotten by the context, on the
// hold's own thread.
#include <vulkan/vulkan.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvo {
class GpuContext;
}

namespace kelvo::test {

class QueueHold {
public:
  // Returns once the holding batch is on the queue.
  explicit QueueHold(GpuContext& gpu, std::chrono::seconds limit = std::chrono::seconds(20));
  ~QueueHold();
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

  void release();
  // Whether the hold let go by itself after its limit: someone waited for it.
  bool gaveUp() const;
  // Whether the holding thread has waited for its batch since it was released.
  bool ended() const;

private:
  void hold(std::chrono::seconds limit);

  GpuContext& gpu_;
  VkEvent event_ = VK_NULL_HANDLE;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool submitted_ = false;
  bool released_ = false;
  bool gaveUp_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace kelvo::test
