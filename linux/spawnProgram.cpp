#include "spawnProgram.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/uniqueFd.h"

extern char** environ;

namespace kelvo {
namespace {

// Everything the child needs, made before it starts: until its exec the child runs in
// the parent's memory (vfork), so it makes system calls only. A failure before the
// program runs is written to `report`, the close-on-exec end of a pipe the parent
// reads: shared memory would not tell it where vfork becomes fork (under the thread
// sanitizer).
struct ChildSetup {
  const char* path = nullptr;
  char* const* argv = nullptr;
  int inFd = -1, outFd = -1, errFd = -1;
  const char* workingDir = nullptr;  // null: the parent's
  ChildTie tie = ChildTie::none;
  pid_t parent = 0;
  sigset_t mask{};  // the starting thread's, the program's to start with
  int report = -1;  // above the standard descriptors
};

// The first descriptor the child keeps beside the standard ones: its report.
constexpr int kReportFd = STDERR_FILENO + 1;

[[noreturn]] void fail(const ChildSetup& setup, int error) {
  while (::write(setup.report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// dup2 onto the number a descriptor already has does nothing: not even clear its
// close-on-exec flag.
void moveTo(const ChildSetup& setup, int fd, int target) {
  if (fd < 0) return;
  if ((fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target)) < 0) fail(setup, errno);
}

[[noreturn]] void runChild(ChildSetup& setup) {
  // A handler of the parent's must not run here, in the parent's memory: every signal
  // is blocked until the exec, and handled ones go back to their default first.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)
      continue;
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    ::sigaction(sig, &reset, nullptr);
  }
  if (setup.tie == ChildTie::helper) {
    if (::setpgid(0, 0) != 0) fail(setup, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(setup, errno);
    // A parent killed before the line above sends no signal any more.
    if (::getppid() != setup.parent) fail(setup, ESRCH);
  }
  moveTo(setup, setup.inFd, STDIN_FILENO);
  moveTo(setup, setup.outFd, STDOUT_FILENO);
  moveTo(setup, setup.errFd, STDERR_FILENO);
  if (setup.report != kReportFd) {
    if (::dup3(setup.report, kReportFd, O_CLOEXEC) < 0) fail(setup, errno);
    setup.report = kReportFd;
  }
  // Descriptors opened elsewhere without close-on-exec (by libraries, by other
  // threads between open and fcntl) must not reach the child.
  ::closefrom(kReportFd + 1);
  if (setup.workingDir && ::chdir(setup.workingDir) != 0) fail(setup, errno);
  ::sigprocmask(SIG_SETMASK, &setup.mask, nullptr);
  ::execve(setup.path, setup.argv, environ);
  fail(setup, errno);
}

// A frame of its own: the child runs below it, on the parent's stack, until the exec.
[[gnu::noinline]] pid_t startChild(ChildSetup& setup) {
  const pid_t pid = ::vfork();
  if (pid == 0) runChild(setup);
  return pid;
}

}  // namespace

int spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workingDir, int outFd, int errFd, pid_t& pid, int inFd,
                 ChildTie tie) {
  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  ChildSetup setup;
  setup.path = path.c_str();
  setup.argv = argv.data();
  setup.inFd = inFd;
  setup.outFd = outFd;
  setup.errFd = errFd;
  setup.workingDir = workingDir.empty() ? nullptr : workingDir.c_str();
  setup.tie = tie;
  setup.parent = ::getpid();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  const UniqueFd reportRead(ends[0]);
  // Above the standard descriptors, which the child's may replace.
  UniqueFd reportWrite(::fcntl(ends[1], F_DUPFD_CLOEXEC, kReportFd));
  ::close(ends[1]);
  if (!reportWrite) return errno;
  setup.report = reportWrite.get();

  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &setup.mask);
  const pid_t started = startChild(setup);
  const int startError = started < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &setup.mask, nullptr);
  if (startError) return startError;
  // The end of the pipe once the program runs (close-on-exec), else the child's failure.
  reportWrite.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == sizeof error) {
    int status = 0;
    while (::waitpid(started, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = started;
  return 0;
}

}  // namespace kelvo
