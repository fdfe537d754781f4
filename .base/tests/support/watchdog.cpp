/*
 * Starts a waiting thread in the constructor that ends the process unless the destructor sets
 * done_ within the limit.
 */
#include "watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace kelvo::test {

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) {
  thread_ = std::thread([this, limit, what = std::move(what)] {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; false means the limit passed with done_ still
    // unset.
    if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

}  // namespace kelvo::test
