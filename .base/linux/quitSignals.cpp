#include "quitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/error.h"
#include "common/threadName.h"

namespace kelvo {
namespace {

// All a handler touches: lock-free atomics and the pipe's writing end.
std::atomic<bool> quitFlag{false};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void onQuitSignal(int) {
  const int saved = errno;
  quitFlag.store(true);
  const char byte = 1;
  if (const int fd = wakeFd.load(); fd >= 0) [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  errno = saved;
}

struct sigaction previousInt {}, previousTerm {};

// The pipe lives as long as the process: a handler still running on another thread
// when the object goes must not write into a descriptor number reused meanwhile.
struct WakePipe {
  int read = -1;
  int write = -1;
};

const WakePipe& wakePipe() {
  static const WakePipe pipe = [] {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) throw error_t("pipe failed: %s", std::strerror(errno));
    // A full pipe already holds a wake: the handler never blocks on it.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    return WakePipe{fds[0], fds[1]};
  }();
  return pipe;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> wake) : wake_(std::move(wake)) {
  const WakePipe& pipe = wakePipe();
  quitFlag.store(false);
  wakeFd.store(pipe.write);
  watcher_ = std::thread([this, fd = pipe.read] { watch(fd); });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

QuitSignals::~QuitSignals() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  stopping_.store(true);
  const char byte = 0;
  while (::write(wakePipe().write, &byte, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  wakeFd.store(-1);
}

bool QuitSignals::raised() { return quitFlag.load(); }

void QuitSignals::watch(int fd) {
  setThreadName("signals");
  char bytes[16];
  while (!stopping_.load()) {
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got < 0 && errno != EINTR) return;
    if (got > 0 && !stopping_.load() && wake_) wake_();
  }
}

}  // namespace kelvo
