#pragma once
// The loop of a thread that serves a task list (a queue's thread, a pool's workers).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kelvo {

// Waits for tasks and runs each with no lock held, until running is cleared and no
// task is left. A failure escaping a task is logged as "<failurePrefix>: <message>"
// and the loop goes on.
void serveTasks(std::mutex& mutex, std::condition_variable& wake,
                std::deque<std::function<void()>>& tasks, const std::atomic<bool>& running,
                const std::string& failurePrefix);

}  // namespace kelvo
