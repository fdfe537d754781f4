#pragma once
// Ends the test process with a message when a test has not finished in time, so a
// hang shows up as a failure with a name instead of a stuck CI job. Owns the thread
// that waits; made and destroyed on the test's thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo::test {

class Watchdog {
public:
  Watchdog(std::chrono::seconds limit, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kelvo::test
