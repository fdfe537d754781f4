/*
 * Decides on each loop pass whether to draw and how long to wait, from flags set by input, posts
 * and the previous frame.
 */
#include "framePacer.h"

#include <algorithm>

namespace kelvo {

void FramePacer::post() {
  posted_ = true;
  if (wake_) wake_();
}

double FramePacer::waitSeconds(Clock::time_point now) const {
  if (!due(now)) {
    if (!wakeAt_) return kUntilEvent;
    return std::chrono::duration<double>(*wakeAt_ - now).count();
  }
  if (!drawn_) return 0;
  // For example, a pass 3 ms ago leaves 5 ms of the 8 ms interval to wait.
  const Clock::duration left = lastPass_ + kMinPassInterval - now;
  return std::max(0.0, std::chrono::duration<double>(left).count());
}

bool FramePacer::beginPass(Clock::time_point now) {
  if (!due(now)) return false;
  if (drawn_ && now - lastPass_ < kMinPassInterval) return false;
  changed_ = false;
  posted_ = false;
  wakeAt_.reset();
  drawn_ = true;
  lastPass_ = now;
  return true;
}

}  // namespace kelvo
