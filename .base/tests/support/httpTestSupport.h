#pragma once
// Shared pieces of the HTTPS client tests: the certificates of the test process and
// a way to wait for callbacks on a passive queue.
#include <chrono>
#include <functional>

#include "testCertificates.h"

namespace kelvo {
class ThreadQueue;
}

namespace kelvo::test {

// Made once per process. `server` is valid for localhost, 127.0.0.1 and ::1.
struct TestPki {
  TestCertificateAuthority authority{"Kelvo Test CA"};
  TestCertificateAuthority stranger{"Kelvo Unknown CA"};
  TestCertificate server = authority.issue({"localhost"}, {"127.0.0.1", "::1"});
  TestCertificate expired = authority.issue({"localhost"}, {"127.0.0.1", "::1"}, -30, -1);
  TestCertificate wrongHost = authority.issue({"wrong.example"}, {"192.0.2.1"});
  TestCertificate unknownIssuer = stranger.issue({"localhost"}, {"127.0.0.1", "::1"});
};
const TestPki& testPki();

// Runs the passive queue's tasks until done() holds; false when limit passed first.
bool pumpUntil(ThreadQueue& queue, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the passive queue's tasks for a while (to see that nothing more arrives).
void pumpFor(ThreadQueue& queue, std::chrono::milliseconds duration);

}  // namespace kelvo::test
