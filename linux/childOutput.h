#pragma once
// ChildOutput: a child's output pipe read to its end, for runCaptured and runHelper.
// The output ends where the pipe does, or, once the child has ended, after what it
// wrote before its end, whoever else still holds the pipe: a process the child started
// must not keep the reader waiting. Between reads it waits in poll, looks at the cancel
// flag on every pass (a child that writes without pause never lets a read come back
// empty) and serves the caller's `WhileWaiting`.
// The thread that reads the child's output.
#include <atomic>

#include "childProcess.h"
#include "common/uniqueFd.h"
#include "process.h"

namespace kelvo {

class ChildOutput {
public:
  // Reads `pipe` (the parent's end) of `child`. When `cancel` (may be null) is set, the
  // child is terminated with `terminateSteps` and error_t "cancelled" thrown.
  ChildOutput(ChildProcess& child, UniqueFd pipe, const std::atomic<bool>* cancel, int terminateSteps,
              WhileWaiting meanwhile = {});

  // Up to `size` bytes of output into `into`; 0 once the output has ended and the child
  // too. Throws error_t "cancelled" or "process wait failed".
  size_t read(void* into, size_t size);
  // Stops reading (a child still writing then ends on SIGPIPE), waits for the child's
  // end as `read` does and gives its wait status. Same failures.
  int finish();

private:
  void throwIfCancelled();
  // Whether the child has ended (seen now or before).
  bool childEnded();
  // Until the pipe has something, a wait passes, or `meanwhile` asks to be served.
  void await();

  ChildProcess& child_;
  UniqueFd pipe_;
  const std::atomic<bool>* cancel_;
  int terminateSteps_;
  WhileWaiting meanwhile_;
  bool pipeOpen_ = true;
  bool ended_ = false;
  long leftInPipe_ = 0;  // after the child ended: at most what the pipe could hold then
  int status_ = 0;
};

}  // namespace kelvo
