#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "common/error.h"
#include "common/uniqueFd.h"
#include "spawnProgram.h"

namespace kelvo {
namespace {

constexpr size_t kReadChunk = 512;
constexpr size_t kOutputKeptWhileAtMost = 3999;
constexpr int kPollMs = 200;
// Once the pipe has ended (the child closed its output, or is exiting) only the
// child's end is awaited; poll would report the hang-up at once, every time.
constexpr int kEndedPipeWaitMs = 10;
constexpr int kTerminateTries = 10;
constexpr auto kTerminateStep = std::chrono::milliseconds(100);
constexpr size_t kHelperPipeBytes = size_t(1) << 20;

// Owns a started child until it is reaped; an unreaped child is terminated and
// reaped by the destructor, so no path leaves a zombie behind.
class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) terminate();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status once the child has ended, without blocking: 1 ended, 0 still
  // running, -1 the wait failed (errno set).
  int poll(int& status) {
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return 1;
      }
      if (r == 0) return 0;
      if (errno != EINTR) {
        pid_ = -1;  // not ours to reap any more
        return -1;
      }
    }
  }

  // SIGTERM, up to ten 100 ms waits for the child to end, then SIGKILL; reaps it.
  // Does nothing once the child is reaped (a kill of pid -1 would reach every process).
  void terminate() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < kTerminateTries; ++i) {
      if (poll(status) != 0) return;
      std::this_thread::sleep_for(kTerminateStep);
    }
    if (poll(status) != 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // The caller reaped the child itself.
  void release() { pid_ = -1; }

private:
  pid_t pid_;
};

}  // namespace

ProcessResult runCaptured(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workingDir, const std::atomic<bool>& cancel,
                          const OutputCapture& capture, const std::string& input,
                          const WhileWaiting& meanwhile) {
  const std::string name = program.filename().string();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw error_t("failed to start %s (%d)", name.c_str(), errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd inputEnd;  // the parent's end of the child's standard input
  pid_t pid = -1;
  int err = 0;
  {
    UniqueFd writeEnd(ends[1]);
    UniqueFd childInput;
    if (!input.empty()) {
      if (input.size() > kProcessInputLimit) throw error_t("input for %s is too long", name.c_str());
      // A socket rather than a pipe: sending to it raises no SIGPIPE.
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw error_t("failed to start %s (%d)", name.c_str(), errno);
      childInput = UniqueFd(ends[0]);
      inputEnd = UniqueFd(ends[1]);
    }
    err = spawnProgram(program, args, workingDir, writeEnd.get(), capture.withStderr ? writeEnd.get() : -1,
                       pid, childInput ? childInput.get() : -1);
  }
  if (err) throw error_t("failed to start %s (%d)", name.c_str(), err);
  Child child(pid);
  if (inputEnd) {
    // Fits in the socket's buffer: the send completes whether or not the child reads.
    // A child that ended already makes it fail, which only means it wanted no input.
    for (size_t done = 0; done < input.size();) {
      const ssize_t n =
          ::send(inputEnd.get(), input.data() + done, input.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    inputEnd.reset();
  }
  // Only the parent's end: the child's output stays blocking.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  std::string output;
  bool pipeOpen = true;
  bool ended = false;
  ssize_t leftInPipe = 0;  // after the child ends: at most what the pipe could hold then
  int status = 0;
  char buffer[kReadChunk];
  for (;;) {
    // Looked at on every pass: a child that writes without pause never lets a
    // read come back empty.
    if (cancel.load()) {
      child.terminate();
      throw error_t("cancelled");
    }
    if (pipeOpen) {
      const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (output.size() <= capture.keepWhileAtMost) output.append(buffer, size_t(n));
        // A grandchild still writing to the pipe must not keep us here.
        if (ended && (leftInPipe -= n) <= 0) pipeOpen = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) pipeOpen = false;
    }
    if (ended) {
      readEnd.reset();
      return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, std::move(output)};
    }
    const int state = child.poll(status);
    if (state < 0) throw error_t("process wait failed");
    if (state > 0) {
      // What the child wrote between the last read and its end is still in the pipe:
      // one more pass reads it (without waiting for grandchildren that hold the pipe).
      ended = true;
      leftInPipe = ::fcntl(readEnd.get(), F_GETPIPE_SZ);
      continue;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (pipeOpen) watched[count++] = {readEnd.get(), POLLIN, 0};
    const bool served = meanwhile.serve && meanwhile.serve();
    if (served && meanwhile.fd >= 0) watched[count++] = {meanwhile.fd, POLLIN, 0};
    int waitMs = pipeOpen ? kPollMs : kEndedPipeWaitMs;
    if (meanwhile.serve) waitMs = std::min(waitMs, WhileWaiting::kServeIntervalMs);
    ::poll(count ? watched : nullptr, count, waitMs);
  }
}

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir, const std::atomic<bool>& cancel) {
  return runCaptured(program, args, workingDir, cancel, {kOutputKeptWhileAtMost, true});
}

HelperEnd runHelper(const std::string& name, const std::vector<std::string>& args,
                    const std::function<void(int fd)>& read) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw error_t("failed to start %s (%d)", name.c_str(), errno);
  UniqueFd readEnd(ends[0]);
  pid_t pid = -1;
  int err = 0;
  {
    UniqueFd writeEnd(ends[1]);
    // Fewer, larger reads for a picture's worth of output.
    ::fcntl(writeEnd.get(), F_SETPIPE_SZ, int(kHelperPipeBytes));
    err = spawnProgram(executableDir() / name, args, {}, writeEnd.get(), -1, pid);
  }
  if (err) throw error_t("failed to start %s (%d)", name.c_str(), err);
  Child child(pid);
  std::exception_ptr failure;
  try {
    read(readEnd.get());
  } catch (...) {
    failure = std::current_exception();
  }
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw error_t("process wait failed");
  }
  child.release();
  HelperEnd end;
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  } else {
    end.exitCode = WEXITSTATUS(status);
  }
  const bool failedOtherwise = end.exitCode != 0 || (end.signal != 0 && end.signal != SIGPIPE);
  if (failure && !failedOtherwise) std::rethrow_exception(failure);
  return end;
}

}  // namespace kelvo
