#pragma once
// When the loop draws and how long it sleeps. A pass draws only when something may
// have changed: input arrived, a task was posted to the main queue, the last frame
// said work is still running (an operation, an animation), or a wake the last frame
// asked for is due (a tooltip to show). Passes are at least kMinPassInterval apart;
// with nothing to do the loop waits for the next event, however long that takes (a
// post, a signal and a quit request each send one). post() is for any thread; the
// rest is for the main thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace kelvo {

class FramePacer {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinPassInterval = std::chrono::milliseconds(8);
  // waitSeconds' answer when only an event may end the wait.
  static constexpr double kUntilEvent = -1;

  // wake: makes the main thread's wait for events return (glfwPostEmptyEvent); any
  // thread may call it.
  explicit FramePacer(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // Any thread: a task was posted to the main queue.
  void post();
  // Main thread: an event arrived (input, resize, drop, focus).
  void noteInput() { changed_ = true; }
  // Seconds to wait for events before the next pass, at `now`: the rest of the
  // minimum interval when a pass is due, the time to an asked wake, else kUntilEvent.
  double waitSeconds(Clock::time_point now) const;
  // Whether this pass draws; when it does, the pending changes and wake are taken.
  bool beginPass(Clock::time_point now);
  // After the frame: whether the program is still changing and wants another pass.
  void endPass(bool stillChanging) { busy_ = stillChanging; }
  // After the frame: a pass at `when` even if nothing else happens by then.
  void wakeAt(Clock::time_point when) { wakeAt_ = when; }

private:
  bool due(Clock::time_point now) const {
    return changed_ || busy_ || posted_.load() || (wakeAt_ && now >= *wakeAt_);
  }

  std::function<void()> wake_;
  std::atomic<bool> posted_{false};
  bool changed_ = true;  // the first pass draws
  bool busy_ = false;
  bool drawn_ = false;
  std::optional<Clock::time_point> wakeAt_;
  Clock::time_point lastPass_;
};

}  // namespace kelvo
