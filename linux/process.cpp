/*
 * Runs a child program to its end and collects what it writes on standard output, or on both
 * output and error, through a close-on-exec pipe. runCaptured can feed a short input through a
 * socket pair. It starts the child with spawnProgram and passes the child, the pipe's read end,
 * the cancel flag and the WhileWaiting hooks to ChildOutput. It reads until read returns 0, then
 * turns the wait status from finish into a ProcessResult. runProcess is runCaptured with standard
 * error joined and a fixed amount of output kept. runHelper starts a helper tied to the starting
 * thread, lets a caller-supplied reader pull its output, and reports how the helper ended.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

#include "childOutput.h"
#include "childProcess.h"
#include "common/error.h"
#include "common/uniqueFd.h"
#include "spawnProgram.h"

namespace kelvo {
namespace {

// Bytes taken per read from ChildOutput; the buffer lives on the stack.
constexpr size_t kReadChunk = 512;
// A chunk is appended while the text so far is at most this long, so up to 3999 + 512 = 4511 bytes
// are kept.
constexpr size_t kOutputKeptWhileAtMost = 3999;
// The helper's pipe asks for 1 MiB, so large outputs cross in fewer reads.
constexpr size_t kHelperPipeBytes = size_t(1) << 20;
// A helper keeps nothing worth a clean end: Cancel returns within a second even when
// it ignores SIGTERM.
constexpr int kHelperTerminateSteps = 3;

}  // namespace

ProcessResult runCaptured(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workingDir, const std::atomic<bool>& cancel,
                          const OutputCapture& capture, const std::string& input,
                          const WhileWaiting& meanwhile) {
  const std::string name = program.filename().string();
  int ends[2];
  // Close-on-exec keeps these ends out of any other program started meanwhile; spawnProgram gives
  // the child its own copy as standard output.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw error_t("failed to start %s (%d)", name.c_str(), errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd inputEnd;  // the parent's end of the child's standard input
  pid_t pid = -1;
  int err = 0;
  {
    // Scoped so the parent's write end closes right after the spawn; while any copy stays open in
    // the parent, the pipe never reports its end and the read loop below would not finish.
    UniqueFd writeEnd(ends[1]);
    UniqueFd childInput;
    if (!input.empty()) {
      // Checked before the socket is made, so an oversized input starts nothing.
      if (input.size() > kProcessInputLimit) throw error_t("input for %s is too long", name.c_str());
      // A socket rather than a pipe: sending to it raises no SIGPIPE.
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw error_t("failed to start %s (%d)", name.c_str(), errno);
      childInput = UniqueFd(ends[0]);
      inputEnd = UniqueFd(ends[1]);
    }
    // Passing -1 for standard error leaves the child writing to the parent's own standard error.
    err = spawnProgram(program, args, workingDir, writeEnd.get(), capture.withStderr ? writeEnd.get() : -1,
                       pid, childInput ? childInput.get() : -1);
  }
  if (err) throw error_t("failed to start %s (%d)", name.c_str(), err);
  // ChildTie::none: the child is not tied to this thread's life, unlike runHelper's.
  ChildProcess child(pid, ChildTie::none);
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
    // Closing the parent's end lets the child's reads of standard input reach their end.
    inputEnd.reset();
  }
  ChildOutput output(child, std::move(readEnd), &cancel, kTerminateSteps, meanwhile);
  std::string text;
  char buffer[kReadChunk];
  for (size_t n; (n = output.read(buffer, sizeof buffer)) > 0;) {
    // Reading goes on after the limit so the child can keep writing until it ends. For example,
    // text at 3900 bytes takes a 512-byte chunk and reaches 4412, and every later chunk is
    // dropped.
    if (text.size() <= capture.keepWhileAtMost) text.append(buffer, n);
  }
  const int status = output.finish();
  // A child killed by a signal counts as exit code 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, std::move(text)};
}

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir, const std::atomic<bool>& cancel) {
  // Keeps 3999 bytes plus at most one chunk, with standard error mixed in.
  return runCaptured(program, args, workingDir, cancel, {kOutputKeptWhileAtMost, true});
}

HelperEnd runHelper(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::function<void(const HelperOutput& output)>& read, const std::atomic<bool>* cancel) {
  // A cancel already set starts no helper at all.
  if (cancel && cancel->load()) throw error_t("cancelled");
  const auto startFailure = [&program](int error) {
    const char* reason = strerrordesc_np(error);  // strerror is not for threads
    return error_t("failed to start '%s': %s", program.c_str(), reason ? reason : "unknown error");
  };
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw startFailure(errno);
  UniqueFd readEnd(ends[0]);
  pid_t pid = -1;
  int err = 0;
  {
    UniqueFd writeEnd(ends[1]);
    // Fewer, larger reads for a picture's worth of output.
    ::fcntl(writeEnd.get(), F_SETPIPE_SZ, int(kHelperPipeBytes));
    // No working directory, no standard input and no standard error redirection: only standard
    // output reaches the pipe.
    err = spawnProgram(program, args, {}, writeEnd.get(), -1, pid, -1, ChildTie::helper);
  }
  if (err) throw startFailure(err);
  ChildProcess child(pid, ChildTie::helper);
  ChildOutput output(child, std::move(readEnd), cancel, kHelperTerminateSteps);
  std::exception_ptr failure;
  try {
    read([&output](void* into, size_t size) { return output.read(into, size); });
  } catch (...) {
    // Caught so that finish still runs and the helper is waited for before anything is rethrown.
    failure = std::current_exception();
  }
  const int status = output.finish();
  HelperEnd end;
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  } else {
    end.exitCode = WEXITSTATUS(status);
  }
  // SIGPIPE is not counted as the helper's own failure. A nonzero exit or any other signal is, and
  // then the reader's exception is dropped. For example, a reader that throws while the helper
  // exits 0 rethrows, but a helper that exits 2 returns exitCode 2 instead.
  const bool failedOtherwise = end.exitCode != 0 || (end.signal != 0 && end.signal != SIGPIPE);
  if (failure && !failedOtherwise) std::rethrow_exception(failure);
  return end;
}

}  // namespace kelvo
