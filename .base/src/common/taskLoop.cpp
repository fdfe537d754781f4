/*
 * Serves a shared task deque: each task is taken under the mutex, run unlocked, and any exception
 * escaping it is logged.
 */
#include "common/taskLoop.h"

#include <exception>

#include "common/log.h"

namespace kelvo {

void serveTasks(std::mutex& mutex, std::condition_variable& wake,
                std::deque<std::function<void()>>& tasks, const std::atomic<bool>& running,
                const std::string& failurePrefix) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      // Running is checked only when the deque is empty, so queued tasks still run after running
      // is cleared.
      while (tasks.empty()) {
        if (!running.load()) return;
        wake.wait(lock);
      }
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log_file::global().error("%s: %s", failurePrefix.c_str(), e.what());
    } catch (...) {
      log_file::global().error("%s: unknown", failurePrefix.c_str());
    }
  }
}

}  // namespace kelvo
