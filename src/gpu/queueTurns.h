#pragma once
// QueueTurns: how the window's frames share the one queue with other threads' batches.
// On a driver that runs one submission at a time, a frame submitted behind another
// thread's long batch (a frame's star detection) waits for it, and so does its present,
// with the window's thread inside it. So a frame never goes while a batch of another
// thread runs: it is put off, and the frame's thread claims the queue's next turn. From
// then other threads' submissions wait until the frame has gone or no longer asks, so
// the frame goes as soon as the batches it waited for have ended. The wake hook tells
// the frame's thread when they have. A claim the frame's thread does not come back to
// lapses after kWaitLimit with the queue idle (the thread shows a dialog or waits for
// a job), so it holds nobody for long; a frame that has begun (its display passes, its
// recording) keeps its turn for up to kGoingLimit, so it holds nobody for ever.
//
// Knows every submitted batch's fence until the batch is discarded, and which thread
// submitted it. Owned by the context; every member runs under the context's queue
// mutex, whose lock each takes. The wake hook is called on the thread that saw the
// queue free up, outside that mutex (`finished` returns it).
#include <vulkan/vulkan.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvo {

class QueueTurns {
public:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::mutex>;
  static constexpr Clock::duration kWaitLimit = std::chrono::milliseconds(250);
  static constexpr Clock::duration kGoingLimit = std::chrono::seconds(2);

  explicit QueueTurns(VkDevice device = VK_NULL_HANDLE) : device_(device) {}

  void setDevice(VkDevice device) { device_ = device; }
  void setWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // Both limits at once (tests).
  void setTurnLimit(Clock::duration limit) { waitLimit_ = goingLimit_ = limit; }

  // Before another thread's submission: waits while the frame's claim stands.
  void awaitTurn(Lock& lock);
  // A batch was submitted with `fence` by the calling thread.
  void submitted(VkFence fence);
  // The batch of `fence` has finished and is about to be reset; returns the wake hook
  // when it was the last of other threads' batches a waiting frame waited for.
  std::function<void()> finished(VkFence fence);

  // The frame's thread: whether its frame may go now, which begins its turn. When
  // another thread's batch is running, the frame claims the next turn and the answer
  // is false; either way other threads wait from here until `frameWent`.
  bool frameMayGo();
  // The frame was put off after all (it went behind another thread's batch): the
  // claim stands and the frame's thread is woken when those batches have ended.
  void frameWaits();
  // The frame went, or had nothing to draw: other threads go on.
  void frameWent();
  bool claimed() const { return claimed_; }
  // Batches of threads other than the frame's still running on the GPU.
  bool othersRunning() const;

private:
  struct Running {
    VkFence fence;
    std::thread::id thread;
  };

  bool running(VkFence fence) const;
  bool frameThreadRunning() const;
  void noteFrameActivity();

  VkDevice device_;
  std::function<void()> wake_;
  Clock::duration waitLimit_ = kWaitLimit;
  Clock::duration goingLimit_ = kGoingLimit;
  std::vector<Running> running_;
  std::condition_variable changed_;
  std::thread::id frameThread_;
  bool claimed_ = false;
  bool going_ = false;  // the frame's turn has begun
  bool woken_ = false;
  // The last moment the frame's thread used the queue or the queue was busy for it;
  // a claim lapses a limit after it.
  std::optional<Clock::time_point> lastActivity_;
};

}  // namespace kelvo
