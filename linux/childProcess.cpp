/*
 * Owns a started child until it is reaped. poll first looks for an end without reaping (waitid
 * with WNOWAIT), so a helper's leftover group is killed while its number cannot be reused, and
 * only then reaps. terminate moves from SIGTERM to SIGKILL, and the destructor calls it. Each path
 * sets pid_ to -1, so later calls do nothing.
 */
#include "childProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kelvo {
namespace {

constexpr auto kTerminateStep = std::chrono::milliseconds(100);

}  // namespace

ChildProcess::~ChildProcess() {
  int status = 0;
  terminate(kTerminateSteps, status);
}

// A negative pid reaches the helper's whole process group.
void ChildProcess::send(int signal) const { ::kill(tie_ == ChildTie::helper ? -pid_ : pid_, signal); }

void ChildProcess::endGroup() const {
  if (tie_ == ChildTie::helper) ::kill(-pid_, SIGKILL);
}

int ChildProcess::poll(int& status) {
  if (pid_ <= 0) return -1;
  for (;;) {
    // Seen ended but not reaped: its group's number stays its own meanwhile.
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) return 0;
      endGroup();
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return 1;
    }
    if (errno != EINTR) {
      pid_ = -1;  // not ours to reap any more
      return -1;
    }
  }
}

void ChildProcess::terminate(int steps, int& status) {
  if (pid_ <= 0) return;
  send(SIGTERM);
  // With kTerminateSteps of 10, a child that ignores SIGTERM gets about one second, then one last
  // poll, before SIGKILL.
  for (int i = 0; i < steps; ++i) {
    if (poll(status) != 0) return;
    std::this_thread::sleep_for(kTerminateStep);
  }
  if (poll(status) != 0) return;
  send(SIGKILL);
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kelvo
