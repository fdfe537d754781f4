#pragma once
// ChildProcess: a started child program owned until it is reaped. A child that has not
// been reaped is terminated and reaped by the destructor, so no path leaves a zombie
// behind. A helper (ChildTie::helper) leads a process group of its own and is ended
// with its group: every signal goes to the group, and what is left of the group once
// the child has ended (a process it started, still holding its output) is killed
// before the child is reaped, while the group's number cannot belong to another yet.
// One thread at a time.
#include <sys/types.h>

#include "spawnProgram.h"

namespace kelvo {

// The waits of 100 ms a program is given to end on SIGTERM before it is killed.
inline constexpr int kTerminateSteps = 10;

class ChildProcess {
public:
  ChildProcess(pid_t pid, ChildTie tie) : pid_(pid), tie_(tie) {}
  // Terminates a child not reaped yet, with kTerminateSteps.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The wait status once the child has ended, without blocking: 1 ended (and reaped),
  // 0 still running, -1 the wait failed (errno set).
  int poll(int& status);
  // SIGTERM, up to `steps` waits of 100 ms for the child to end, then SIGKILL; reaps
  // it and sets `status`. Does nothing once the child is reaped (a kill of pid -1 would
  // reach every process).
  void terminate(int steps, int& status);

private:
  // Sends `signal` to the child, or to its group.
  void send(int signal) const;
  // Kills what is left of the group of an ended child that is not reaped yet.
  void endGroup() const;

  pid_t pid_;  // -1 once reaped
  ChildTie tie_;
};

}  // namespace kelvo
