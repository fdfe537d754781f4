#include "childOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/error.h"

namespace kelvo {
namespace {

constexpr int kPollMs = 200;
// Once the pipe has ended (the child closed its output, or is exiting) only the
// child's end is awaited; poll would report the hang-up at once, every time.
constexpr int kEndedPipeWaitMs = 10;

}  // namespace

ChildOutput::ChildOutput(ChildProcess& child, UniqueFd pipe, const std::atomic<bool>* cancel, int terminateSteps,
                         WhileWaiting meanwhile)
    : child_(child),
      pipe_(std::move(pipe)),
      cancel_(cancel),
      terminateSteps_(terminateSteps),
      meanwhile_(std::move(meanwhile)) {
  // Only the parent's end: the child's output stays blocking.
  ::fcntl(pipe_.get(), F_SETFL, ::fcntl(pipe_.get(), F_GETFL) | O_NONBLOCK);
}

size_t ChildOutput::read(void* into, size_t size) {
  for (;;) {
    throwIfCancelled();
    if (pipeOpen_) {
      const ssize_t n = ::read(pipe_.get(), into, size);
      if (n > 0) {
        // A grandchild still writing to the pipe must not keep us here.
        if (ended_ && (leftInPipe_ -= n) <= 0) pipeOpen_ = false;
        return size_t(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) pipeOpen_ = false;
    }
    if (ended_) return 0;
    if (!childEnded()) await();
  }
}

int ChildOutput::finish() {
  pipeOpen_ = false;
  pipe_.reset();
  for (;;) {
    throwIfCancelled();
    if (ended_) return status_;
    if (!childEnded()) await();
  }
}

void ChildOutput::throwIfCancelled() {
  if (!cancel_ || !cancel_->load()) return;
  child_.terminate(terminateSteps_, status_);
  ended_ = true;
  throw error_t("cancelled");
}

bool ChildOutput::childEnded() {
  const int state = child_.poll(status_);
  if (state < 0) throw error_t("process wait failed");
  if (state == 0) return false;
  // What the child wrote between the last read and its end is still in the pipe: one
  // more pass reads it (without waiting for grandchildren that hold the pipe).
  ended_ = true;
  if (pipeOpen_) leftInPipe_ = ::fcntl(pipe_.get(), F_GETPIPE_SZ);
  return true;
}

void ChildOutput::await() {
  pollfd watched[2];
  nfds_t count = 0;
  if (pipeOpen_) watched[count++] = {pipe_.get(), POLLIN, 0};
  const bool served = meanwhile_.serve && meanwhile_.serve();
  if (served && meanwhile_.fd >= 0) watched[count++] = {meanwhile_.fd, POLLIN, 0};
  int waitMs = pipeOpen_ ? kPollMs : kEndedPipeWaitMs;
  if (meanwhile_.serve) waitMs = std::min(waitMs, WhileWaiting::kServeIntervalMs);
  ::poll(count ? watched : nullptr, count, waitMs);
}

}  // namespace kelvo
