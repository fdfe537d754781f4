#pragma once
// GpuService: the named thread ("gpu") on which background jobs run their GPU work.
// `runSync` runs a task there, blocks the caller until it has finished and rethrows
// its failure; tasks from any number of threads run one at a time, in posting order.
// With a serving context, a caller on that context's wait-hook thread (the window's)
// runs the hook while it waits, as it does while it waits for a batch.
// Owns its ThreadQueue; any thread may call; start and stop act once each.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/threadQueue.h"

namespace kelvo {

class GpuContext;

class GpuService {
public:
  using Task = std::function<void()>;

  // `main` (may be null) is where postMain sends results; `serving` (may be null) is
  // the context whose wait hook waiting callers run.
  explicit GpuService(ThreadQueue* main, GpuContext* serving = nullptr);
  ~GpuService();
  GpuService(const GpuService&) = delete;
  GpuService& operator=(const GpuService&) = delete;

  // Starts the thread, named `name` ("gpu" when null); nothing when already running.
  void start(const char* name = nullptr);
  // Without force the queued tasks still run before the thread ends; with force they
  // are dropped, and their runSync callers get "gpu service is not running".
  void stop(bool force);

  // Runs the task on the GPU thread and waits. On the GPU thread itself the task runs
  // inline. Never blocks forever: a task the service cannot run (not running, or
  // dropped by a forced stop) fails with "gpu service is not running".
  void runSync(Task task);
  // Fire and forget while running (the task must catch its own failures); dropped otherwise.
  void post(Task task);
  // To the main queue, or to the service's own queue when there is none.
  void postMain(Task task);
  // Waits on `wake` under `lock` until `done` holds: through the serving context's
  // awaitServing when there is one, else plainly.
  void await(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

  bool running() const { return running_.load(); }

private:
  std::string name_;
  ThreadQueue* main_;
  GpuContext* serving_;
  ThreadQueue queue_;
  std::atomic<bool> running_{false};
  std::atomic<std::thread::id> thread_{};
};

}  // namespace kelvo
