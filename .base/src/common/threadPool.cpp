#include "common/threadPool.h"

#include <exception>
#include <memory>

#include "common/error.h"
#include "common/log.h"
#include "common/taskLoop.h"
#include "common/threadName.h"

namespace kelvo {

namespace {

// The shared record of one parallel loop: calls outstanding and the first failure.
struct LoopGroup {
  std::mutex mutex;
  std::condition_variable done;
  uint64_t outstanding = 0;
  std::exception_ptr failure;

  void finish(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      if (error && !failure) failure = error;
      --outstanding;
    }
    done.notify_one();
  }
};

// One queued call of a loop. A call destroyed unrun (a forced stop dropped it) still
// counts down, so the waiting caller wakes and learns that not every call ran.
class LoopCall {
public:
  LoopCall(std::shared_ptr<LoopGroup> group, const std::function<void(size_t)>& fn, size_t index)
      : group_(std::move(group)), fn_(fn), index_(index) {}
  ~LoopCall() {
    if (!ran_) group_->finish(std::make_exception_ptr(error_t("thread pool stopped")));
  }
  LoopCall(const LoopCall&) = delete;
  LoopCall& operator=(const LoopCall&) = delete;

  void operator()() {
    ran_ = true;
    std::exception_ptr error;
    try {
      fn_(index_);
    } catch (...) {
      error = std::current_exception();
    }
    group_->finish(error);
  }

private:
  std::shared_ptr<LoopGroup> group_;
  const std::function<void(size_t)>& fn_;  // lives in run(), which waits for every call
  size_t index_;
  bool ran_ = false;
};

}  // namespace

ThreadPool::ThreadPool(size_t count, const char* name) : name_(name ? name : "workers") {
  start(count);
}

ThreadPool::~ThreadPool() { stop(false); }

size_t ThreadPool::defaultThreadCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

void ThreadPool::start(size_t count) {
  if (running_.exchange(true)) return;
  if (count == 0) count = defaultThreadCount();
  for (size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      setThreadName(name_.c_str());
      workerLoop();
    });
  }
  log_file::global().message("[pool:%s] started with %zu threads", name_.c_str(), count);
}

void ThreadPool::workerLoop() {
  serveTasks(mutex_, wake_, tasks_, running_, "[pool:" + name_ + "] worker exception");
}

void ThreadPool::stop(bool force) {
  std::deque<Task> dropped;
  {
    // Under the lock, so that once running() reads false a forced stop has dropped
    // the queued tasks: no worker can take one in between.
    std::lock_guard lock(mutex_);
    if (!running_.exchange(false)) return;
    if (force) dropped.swap(tasks_);
  }
  dropped.clear();  // outside the lock: dropped loop calls wake their callers
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // a task stopping its own pool cannot join itself
    } else {
      worker.join();
    }
  }
  workers_.clear();
  log_file::global().message("[pool:%s] stopped", name_.c_str());
}

void ThreadPool::post(Task task) {
  if (!running_.load()) throw error_t("thread pool is not running");
  {
    std::lock_guard lock(mutex_);
    if (running_.load()) {
      tasks_.push_back(std::move(task));
      task = nullptr;
    }
  }
  if (task) throw error_t("thread pool is stopping");
  wake_.notify_one();
}

void ThreadPool::run(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  auto group = std::make_shared<LoopGroup>();
  group->outstanding = n;
  {
    std::lock_guard lock(mutex_);
    if (!running_.load()) throw error_t("thread pool is not running");
    for (size_t i = 0; i < n; ++i) {
      auto call = std::make_shared<LoopCall>(group, fn, i);
      tasks_.push_back([call] { (*call)(); });
    }
  }
  wake_.notify_all();
  std::exception_ptr failure;
  {
    std::unique_lock lock(group->mutex);
    group->done.wait(lock, [&] { return group->outstanding == 0; });
    // Taken out so the group, which a worker may free last, no longer shares it.
    failure = std::move(group->failure);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvo
