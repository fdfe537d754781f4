#pragma once
// When the loop draws and how long it sleeps. A pass draws only when something may
// have changed: input arrived, a task was posted to the main queue, or the last frame
// said work is still running (an operation, an animation). Passes are at least
// kMinPassInterval apart; with nothing to do the loop waits for events, at most
// kIdleWaitSeconds (so a quit request from a signal is seen). post() is for any
// thread; the rest is for the main thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

namespace kelvo {

class FramePacer {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinPassInterval = std::chrono::milliseconds(8);
  static constexpr double kIdleWaitSeconds = 0.1;

  // wake: makes the main thread's wait for events return (glfwPostEmptyEvent); any
  // thread may call it.
  explicit FramePacer(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // Any thread: a task was posted to the main queue.
  void post();
  // Main thread: an event arrived (input, resize, drop, focus).
  void noteInput() { changed_ = true; }
  // Seconds to wait for events before the next pass, at `now`: the rest of the
  // minimum interval when a pass is due, else the idle wait.
  double waitSeconds(Clock::time_point now) const;
  // Whether this pass draws; when it does, the pending changes are taken.
  bool beginPass(Clock::time_point now);
  // After the frame: whether the program is still changing and wants another pass.
  void endPass(bool stillChanging) { busy_ = stillChanging; }

private:
  bool due() const { return changed_ || busy_ || posted_.load(); }

  std::function<void()> wake_;
  std::atomic<bool> posted_{false};
  bool changed_ = true;  // the first pass draws
  bool busy_ = false;
  bool drawn_ = false;
  Clock::time_point lastPass_;
};

}  // namespace kelvo
