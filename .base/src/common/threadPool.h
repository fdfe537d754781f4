#pragma once
// ThreadPool: named worker threads running posted tasks, and a blocking parallel loop.
// Any thread may post; run() must be called from outside the pool (the caller only
// waits). Posted tasks' failures are logged and swallowed.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo {

class ThreadPool {
public:
  using Task = std::function<void()>;

  // A count of 0 means one worker per hardware thread; a null name means "workers".
  explicit ThreadPool(size_t count = 0, const char* name = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  static size_t defaultThreadCount();

  void start(size_t count);
  // Without force the workers finish every queued task first.
  void stop(bool force);

  // Throws error_t "thread pool is not running" / "thread pool is stopping".
  void post(Task task);

  // Calls fn(0) .. fn(n-1) on the workers and waits for all of them; every call runs
  // even after another failed, then the first failure stored is rethrown. Calls dropped
  // by a forced stop make run throw "thread pool stopped".
  void run(size_t n, const std::function<void(size_t)>& fn);

  bool running() const { return running_.load(); }
  size_t threadCount() const { return workers_.size(); }

private:
  void workerLoop();

  std::string name_;
  std::atomic<bool> running_{false};
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
};

}  // namespace kelvo
