#include "gpu/gpuService.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "common/error.h"
#include "common/log.h"
#include "gpu/gpuContext.h"

namespace kelvo {

namespace {

// What one runSync caller waits on.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr failure;

  void finish(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      failure = std::move(error);
      finished = true;
    }
    done.notify_one();
  }
};

// Completes its caller exactly once: when the task has run, or, when the queue
// destroys the task unrun (posted while stopped, or dropped by a forced stop), with
// "gpu service is not running".
class Ticket {
public:
  Ticket(std::shared_ptr<Completion> completion, GpuService::Task task)
      : completion_(std::move(completion)), task_(std::move(task)) {}
  ~Ticket() {
    if (completion_) completion_->finish(std::make_exception_ptr(error_t("gpu service is not running")));
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  void run() {
    std::exception_ptr failure;
    try {
      task_();
    } catch (...) {
      failure = std::current_exception();
    }
    task_ = nullptr;
    std::shared_ptr<Completion> completion = std::move(completion_);
    completion->finish(std::move(failure));
  }

private:
  std::shared_ptr<Completion> completion_;
  GpuService::Task task_;
};

}  // namespace

GpuService::GpuService(ThreadQueue* main, GpuContext* serving) : main_(main), serving_(serving) {}

GpuService::~GpuService() { stop(false); }

void GpuService::start(const char* name) {
  if (running_.exchange(true)) return;
  name_ = name ? name : "gpu";
  queue_.start(name_, false);
  queue_.post([this] {
    thread_.store(std::this_thread::get_id());
    log_file::global().message("[gpu-service:%s] ready", name_.c_str());
  });
}

void GpuService::stop(bool force) {
  if (!running_.exchange(false)) return;
  queue_.stop(force);
  thread_.store(std::thread::id());
  log_file::global().message("[gpu-service:%s] stopped", name_.c_str());
}

void GpuService::runSync(Task task) {
  if (!task) return;
  if (thread_.load() == std::this_thread::get_id()) {
    task();
    return;
  }
  auto completion = std::make_shared<Completion>();
  auto ticket = std::make_shared<Ticket>(completion, std::move(task));
  queue_.post([ticket] { ticket->run(); });
  ticket.reset();  // the queued task is now the ticket's only owner
  std::exception_ptr failure;
  {
    std::unique_lock lock(completion->mutex);
    await(completion->done, lock, [&] { return completion->finished; });
    // Taken out so the failure is released on this thread, whichever thread lets
    // go of the record last.
    failure = std::move(completion->failure);
  }
  if (failure) std::rethrow_exception(failure);
}

void GpuService::await(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                       const std::function<bool()>& done) {
  if (serving_) {
    serving_->awaitServing(wake, lock, done);
  } else {
    wake.wait(lock, done);
  }
}

void GpuService::post(Task task) {
  if (running_.load()) queue_.post(std::move(task));
}

void GpuService::postMain(Task task) {
  if (main_) {
    main_->post(std::move(task));
  } else {
    queue_.post(std::move(task));
  }
}

}  // namespace kelvo
