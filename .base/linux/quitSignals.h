#pragma once
// QuitSignals: SIGINT and SIGTERM ask the program to quit, and wake the main loop
// from its wait for events, which may last as long as nothing happens. A handler may
// only touch lock-free state and write(2): it sets the flag and writes a byte to a
// pipe the process keeps, and a thread of ours ("signals") turns it into `wake`
// (glfwPostEmptyEvent, which a handler may not call). The handlers the process had
// come back when the object goes. One at a time per process; made and destroyed on
// the main thread; `wake` runs on the "signals" thread.
#include <atomic>
#include <functional>
#include <thread>

namespace kelvo {

class QuitSignals {
public:
  // Installs the handlers and clears the flag. Throws error_t "pipe failed: %s".
  explicit QuitSignals(std::function<void()> wake);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Whether a signal asked to quit since the object was made.
  static bool raised();

private:
  void watch(int fd);

  std::function<void()> wake_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace kelvo
