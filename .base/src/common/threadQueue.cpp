#include "common/threadQueue.h"

#include <exception>

#include "common/log.h"
#include "common/taskLoop.h"
#include "common/threadName.h"

namespace kelvo {

ThreadQueue::~ThreadQueue() { stop(false); }

void ThreadQueue::start(const std::string& name, bool blocking) {
  if (running_.exchange(true)) return;
  {
    // stop() may run on another thread as soon as running is set.
    std::lock_guard lock(mutex_);
    name_ = name;
  }
  passive_ = false;
  if (blocking) {
    setThreadName(name_.c_str());
    log_file::global().message("[queue:%s] started blocking", name_.c_str());
    loop();
    return;
  }
  thread_ = std::thread([this] {
    setThreadName(name_.c_str());
    loop();
  });
  log_file::global().message("[queue:%s] started background", name_.c_str());
}

void ThreadQueue::startPassive(const std::string& name) {
  if (running_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    name_ = name;
  }
  passive_ = true;
  log_file::global().message("[queue:%s] started passive", name_.c_str());
}

void ThreadQueue::post(Task task) {
  if (!running_.load()) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    hook = postHook_;
  }
  wake_.notify_one();
  if (hook) hook();
}

void ThreadQueue::setPostHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  postHook_ = std::move(hook);
}

void ThreadQueue::pump() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void ThreadQueue::loop() {
  // A failure escaping a task must not take the process down with the queue's thread.
  serveTasks(mutex_, wake_, tasks_, running_, "[queue:" + name_ + "] task exception");
}

void ThreadQueue::stop(bool force) {
  if (!running_.exchange(false)) return;
  std::string name;
  std::deque<Task> dropped;
  {
    // Taking the lock also orders the wake below after any waiter's running check.
    std::lock_guard lock(mutex_);
    name = name_;
    if (force) dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a task's captures may post or stop other queues.
  dropped.clear();
  log_file::global().message("[queue:%s] stopping, force=%d", name.c_str(), force ? 1 : 0);
  wake_.notify_all();
  if (!passive_ && thread_.joinable()) {
    // A task stopping its own queue cannot join itself; the loop ends on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  passive_ = false;
  log_file::global().message("[queue:%s] stopped", name.c_str());
}

}  // namespace kelvo
