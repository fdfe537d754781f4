#include "nodes/nodeJob.h"

#include <utility>

#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "nodes/node.h"

namespace kelvo {

class NodeJob::BusyMark {
public:
  explicit BusyMark(NodeJob& owner) : owner_(owner) {
    std::lock_guard lock(owner_.busyMutex_);
    ++owner_.busyCount_;
  }
  ~BusyMark() {
    // Notified under the lock: the waiter may destroy the owner as soon as it wakes.
    std::lock_guard lock(owner_.busyMutex_);
    --owner_.busyCount_;
    owner_.busyDone_.notify_all();
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

private:
  NodeJob& owner_;
};

NodeJob::NodeJob(Node& node, ThreadQueue& main, ThreadQueue& background)
    : node_(node), main_(main), background_(&background) {}

NodeJob::NodeJob(Node& node, ThreadQueue& main, GpuService& gpu) : node_(node), main_(main), gpu_(&gpu) {}

NodeJob::~NodeJob() { shutdown(); }

uint64_t NodeJob::begin() {
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  return ++generation_;
}

bool NodeJob::post(Work work) {
  if (!workerRunning() || !cancel_) {
    cancel_.reset();
    return false;
  }
  auto busy = std::make_shared<BusyMark>(*this);
  postWork([this, token = token_, cancel = cancel_, work = std::move(work), busy = std::move(busy)]() mutable {
    std::function<void()> done = std::exchange(work, nullptr)(*cancel);
    if (done && !token.expired()) {
      main_.post([token, done = std::move(done)] {
        if (!token.expired()) done();
      });
    }
    busy.reset();  // last: the owner may be destroyed from here on
  });
  return true;
}

bool NodeJob::workerRunning() const { return gpu_ ? gpu_->running() : background_->running(); }

// A queue that stopped meanwhile destroys the task unrun, which uncounts it.
void NodeJob::postWork(std::function<void()> task) {
  if (gpu_) {
    gpu_->post(std::move(task));
  } else {
    background_->post(std::move(task));
  }
}

void NodeJob::stop() {
  ++generation_;
  if (cancel_) cancel_->store(true);
  cancel_.reset();
}

bool NodeJob::releaseTicket(uint64_t generation) {
  if (ticket_ == 0 || ticket_ != generation) return false;
  ticket_ = 0;
  node_.finishOperation();
  return true;
}

void NodeJob::postMain(std::function<void()> task) const {
  main_.post([token = token_, task = std::move(task)] {
    if (!token.expired()) task();
  });
}

void NodeJob::shutdown() {
  alive_.reset();
  stop();
  std::unique_lock lock(busyMutex_);
  const auto idle = [this] { return busyCount_ == 0; };
  // A GPU job's step may take seconds (a large frame's load): the window's thread,
  // waiting here when its node is deleted, reads its events meanwhile.
  if (gpu_) {
    gpu_->await(busyDone_, lock, idle);
  } else {
    busyDone_.wait(lock, idle);
  }
}

int NodeJob::busy() const {
  std::lock_guard lock(busyMutex_);
  return busyCount_;
}

}  // namespace kelvo
