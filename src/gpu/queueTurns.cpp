/*
 * Keeps each submitted batch's fence with its thread, and arbitrates between the frame's thread
 * and the others. frameMayGo, frameWaits and frameWent set the claim, which awaitTurn makes other
 * threads wait on. submitted and finished keep the running list and hand back the wake hook. A
 * claim lapses once lastActivity_ is older than the limit for its state.
 */
#include "gpu/queueTurns.h"

#include <algorithm>

#include "common/log.h"

namespace kelvo {

namespace {

// How often a submission held for the frame looks at batches whose owners may not
// come to wait for them (one of them is the thread being held).
constexpr std::chrono::milliseconds kLookAgain{5};

}  // namespace

// A fence counts as running only while it reports not ready, so a signalled fence or an error both
// count as ended.
bool QueueTurns::running(VkFence fence) const { return vkGetFenceStatus(device_, fence) == VK_NOT_READY; }

bool QueueTurns::othersRunning() const {
  return std::any_of(running_.begin(), running_.end(),
                     [this](const Running& r) { return r.thread != frameThread_ && running(r.fence); });
}

bool QueueTurns::frameThreadRunning() const {
  return std::any_of(running_.begin(), running_.end(),
                     [this](const Running& r) { return r.thread == frameThread_ && running(r.fence); });
}

void QueueTurns::noteFrameActivity() { lastActivity_ = Clock::now(); }

void QueueTurns::awaitTurn(Lock& lock) {
  if (std::this_thread::get_id() == frameThread_) return;
  while (claimed_) {
    // Running batches keep the claim fresh so it cannot lapse while the frame is held up, and the
    // 5 ms poll notices fences that end without a finished call.
    if (othersRunning() || frameThreadRunning()) {
      noteFrameActivity();
      changed_.wait_for(lock, kLookAgain);
      continue;
    }
    if (!woken_) {
      woken_ = true;
      noteFrameActivity();
      // The hook is copied and called with the mutex released, and woken_ limits it to one call
      // per claim.
      const std::function<void()> wake = wake_;
      lock.unlock();
      if (wake) wake();
      lock.lock();
      continue;
    }
    if (!lastActivity_) noteFrameActivity();
    const Clock::duration limit = going_ ? goingLimit_ : waitLimit_;
    const Clock::time_point lapse = *lastActivity_ + limit;
    // For example, last activity at 100 ms with the 250 ms wait limit lapses at 350 ms, and this
    // thread then drops the claim and goes.
    if (Clock::now() >= lapse) {
      log_file::global().message("[gpu] the window's frame %s its turn within %.0f ms",
                                 going_ ? "did not end" : "did not take",
                                 std::chrono::duration<double, std::milli>(limit).count());
      frameWent();
      break;
    }
    changed_.wait_until(lock, lapse);
  }
}

void QueueTurns::submitted(VkFence fence) {
  running_.push_back({fence, std::this_thread::get_id()});
  if (std::this_thread::get_id() == frameThread_) noteFrameActivity();
  changed_.notify_all();
}

std::function<void()> QueueTurns::finished(VkFence fence) {
  const auto it = std::find_if(running_.begin(), running_.end(), [fence](const Running& r) { return r.fence == fence; });
  if (it == running_.end()) return {};
  const bool other = it->thread != frameThread_;
  running_.erase(it);
  changed_.notify_all();
  if (!claimed_) return {};
  noteFrameActivity();
  // Only the end of another thread's batch, with none of theirs left running and no wake sent yet,
  // returns the hook.
  if (!other || woken_ || othersRunning()) return {};
  woken_ = true;
  return wake_;
}

bool QueueTurns::frameMayGo() {
  frameThread_ = std::this_thread::get_id();
  noteFrameActivity();
  claimed_ = true;
  const bool blocked = othersRunning();
  // A frame that goes now needs no wake; one that waits is woken when they end.
  woken_ = !blocked;
  going_ = !blocked;
  return !blocked;
}

void QueueTurns::frameWaits() {
  claimed_ = true;
  going_ = false;
  woken_ = false;
  noteFrameActivity();
}

void QueueTurns::frameWent() {
  claimed_ = false;
  going_ = false;
  woken_ = false;
  lastActivity_.reset();
  changed_.notify_all();
}

}  // namespace kelvo
