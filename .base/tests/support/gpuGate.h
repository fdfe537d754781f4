#pragma once
// Holds the GPU service's thread with a task of its own until the test releases it, so
// a test can see which GPU work queues up meanwhile and whether a caller waits for it.
// A caller that does wait would wait for ever: the gate gives up after `limit` and says
// so, and the test fails instead of hanging. Made, released and read on the test's
// thread; the task shares its state, so the gate may go before the task ends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "gpu/gpuService.h"

namespace kelvo::test {

class GpuGate {
public:
  explicit GpuGate(GpuService& gpu, std::chrono::seconds limit = std::chrono::seconds(20)) {
    gpu.post([state = state_, limit] {
      std::unique_lock lock(state->mutex);
      state->held = true;
      state->changed.notify_all();
      if (!state->changed.wait_for(lock, limit, [&] { return state->open; })) state->gaveUp = true;
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->held; });
  }
  ~GpuGate() { release(); }
  GpuGate(const GpuGate&) = delete;
  GpuGate& operator=(const GpuGate&) = delete;

  void release() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  // Whether the gate gave up before it was released: someone waited for the GPU thread.
  bool gaveUp() const {
    std::lock_guard lock(state_->mutex);
    return state_->gaveUp;
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
    bool gaveUp = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kelvo::test
