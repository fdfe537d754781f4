/*
 * Shared helpers for HTTP tests: testPki builds one set of test keys on first call, and pumpUntil
 * runs queued tasks on the caller's thread until a condition holds or time runs out.
 */
#include "httpTestSupport.h"

#include <thread>

#include "common/threadQueue.h"

namespace kelvo::test {

const TestPki& testPki() {
  static const TestPki pki;
  return pki;
}

// done is checked after each pump, so a condition met by the first pump returns true even with a
// zero limit.
bool pumpUntil(ThreadQueue& queue, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    queue.pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void pumpFor(ThreadQueue& queue, std::chrono::milliseconds duration) {
  // The condition never holds, so this returns only once the duration has passed.
  pumpUntil(queue, [] { return false; }, duration);
}

}  // namespace kelvo::test
