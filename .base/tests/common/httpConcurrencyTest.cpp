/*
 * Exercises HttpClient when requests are cancelled, when their handles are released, when the
 * client is destroyed under them, and when many threads start requests at once. Each request must
 * end with at most one callback, and with exactly one where it can finish. Tally records every
 * callback per request name under a mutex, because callbacks may run on a queue thread that the
 * test does not control. Tests either pump a passive queue themselves or start a queue with its
 * own thread, which they stop once the client and server are gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/httpClient.h"
#include "common/threadQueue.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"

namespace kelvo {
namespace {

using test::HttpsTestServer;
using test::ReceivedRequest;
using test::TestReply;
using test::httpReply;
using test::testPki;

using namespace std::chrono_literals;

std::vector<std::vector<uint8_t>> testRoots() { return {testPki().authority.der()}; }

// The server takes the request but never replies, holding the client in its read stage until it is
// cancelled or torn down.
HttpsTestServer::Handler stalling() {
  return [](const ReceivedRequest&) {
    TestReply reply;
    reply.stall = true;
    return reply;
  };
}

// Replying with the target lets each response be matched to the request that caused it.
HttpsTestServer::Handler echoing() {
  return [](const ReceivedRequest& request) { return httpReply(200, request.target); };
}

// 20 s is long enough that no request here times out; each ends by cancellation, completion or
// client destruction instead.
HttpOptions patient() {
  HttpOptions options;
  options.timeoutMs = 20000;
  return options;
}

// Callbacks counted per request name, from whichever thread runs them.
class Tally {
public:
  // The callback keeps a raw this, so the Tally must outlive every callback. Each test declares it
  // before its queue and client so it is destroyed last.
  HttpClient::Callback callback(const std::string& name) {
    return [this, name](HttpResponse response) {
      std::lock_guard lock(mutex_);
      responses_[name].push_back(std::move(response));
    };
  }
  // operator[] inserts an empty list for an unknown name, so asking about a request that never
  // called back returns 0.
  size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return responses_[name].size();
  }
  size_t total() {
    std::lock_guard lock(mutex_);
    size_t sum = 0;
    for (const auto& [name, list] : responses_) sum += list.size();
    return sum;
  }
  // at(0) throws std::out_of_range if the name has no response yet.
  HttpResponse first(const std::string& name) {
    std::lock_guard lock(mutex_);
    return responses_[name].at(0);
  }
  // Waits (callbacks run on a queue's own thread) until count callbacks have come or limit passed.
  void waitForTotal(size_t count, std::chrono::milliseconds limit) {
    // Polls every 5 ms and simply returns at the deadline; callers check the counts afterwards.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (total() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }

private:
  std::mutex mutex_;
  std::map<std::string, std::vector<HttpResponse>> responses_;
};

constexpr int kCallerThreads = 4;

// Gives names like "2-5" for thread 2's sixth request, used both as the path and as the Tally key.
std::string requestName(int thread, int index) { return std::to_string(thread) + "-" + std::to_string(index); }

// Each of kCallerThreads threads starts perThread gets of "/<thread>-<index>" at once,
// each counted under its name.
void getFromThreads(HttpClient& client, const HttpsTestServer& server, Tally& tally, int perThread) {
  // Joining means every get has been issued when this returns, though the responses may still be
  // in flight.
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallerThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        const std::string name = requestName(t, i);
        client.get(server.url("/" + name), tally.callback(name), patient());
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
}

void expectCancelled(const HttpResponse& response) {
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.cancelled);
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.error, "cancelled");
}

TEST(HttpConcurrencyTest, CancelEndsOnceWhateverTheTiming) {
  Tally tally;
  ThreadQueue queue;
  queue.startPassive("main");
  HttpClient client(queue, testRoots());
  HttpsTestServer server(testPki().server, stalling());

  // Cancelled right away, most likely before the start has run.
  client.get(server.url("/early"), tally.callback("early"), patient())->cancel();
  // Cancelled twice, once in the middle of the read.
  std::shared_ptr<HttpRequest> twice = client.get(server.url("/twice"), tally.callback("twice"), patient());
  // Waiting until the server has seen /twice puts both cancels in the middle of the stalled read.
  ASSERT_TRUE(test::pumpUntil(queue, [&] {
    for (const ReceivedRequest& request : server.received()) {
      if (request.target == "/twice") return true;
    }
    return false;
  }));
  twice->cancel();
  twice->cancel();
  // Both requests can end only by cancellation, since the server never replies.
  ASSERT_TRUE(test::pumpUntil(queue, [&] { return tally.total() == 2; }));
  // More pumping and a third cancel after the end must not produce a second callback.
  test::pumpFor(queue, 100ms);
  twice->cancel();
  test::pumpFor(queue, 50ms);
  EXPECT_EQ(tally.count("early"), 1u);
  EXPECT_EQ(tally.count("twice"), 1u);
  expectCancelled(tally.first("early"));
  expectCancelled(tally.first("twice"));
}

TEST(HttpConcurrencyTest, CancelAfterTheEndAndReleasedHandles) {
  Tally tally;
  ThreadQueue queue;
  queue.startPassive("main");
  HttpClient client(queue, testRoots());
  HttpsTestServer server(testPki().server, echoing());

  std::shared_ptr<HttpRequest> done = client.get(server.url("/done"), tally.callback("done"), patient());
  ASSERT_TRUE(test::pumpUntil(queue, [&] { return tally.count("done") == 1; }));
  // Cancelling a request that has already finished leaves its single ok response as the only one.
  done->cancel();
  // Releasing the handle does not cancel: the request keeps itself alive.
  client.get(server.url("/released"), tally.callback("released"), patient()).reset();
  ASSERT_TRUE(test::pumpUntil(queue, [&] { return tally.count("released") == 1; }));
  test::pumpFor(queue, 100ms);
  EXPECT_EQ(tally.count("done"), 1u);
  EXPECT_TRUE(tally.first("done").ok);
  EXPECT_EQ(tally.first("released").body, "/released");
}

TEST(HttpConcurrencyTest, CancelRacingTheEndFromManyThreads) {
  Tally tally;
  ThreadQueue queue;
  // A started queue runs callbacks on its own thread, so they race with the cancelling threads
  // below.
  queue.start("callbacks", false);
  {
    HttpClient client(queue, testRoots());
    HttpsTestServer server(testPki().server, echoing());
    std::vector<std::shared_ptr<HttpRequest>> requests;
    for (int i = 0; i < 16; ++i) {
      requests.push_back(client.get(server.url("/" + std::to_string(i)), tally.callback(std::to_string(i)), patient()));
    }
    std::vector<std::thread> cancellers;
    for (int t = 0; t < 4; ++t) {
      cancellers.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          // Thread t cancels indices t, t+2 and so on. Threads 0 and 2 overlap on even indices
          // from 2 on, and threads 1 and 3 on odd ones from 3 on. Most requests therefore see
          // concurrent cancels while they may also be completing.
          for (size_t i = t; i < requests.size(); i += 2) requests[i]->cancel();
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    for (std::thread& canceller : cancellers) canceller.join();
    // Leaving the block destroys the server and client before queue.stop, and only after that are
    // the counts read.
    tally.waitForTotal(requests.size(), 20s);
  }
  queue.stop(false);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(tally.count(std::to_string(i)), 1u);
    const HttpResponse response = tally.first(std::to_string(i));
    // Either outcome is allowed, but the response must be a full success with the echoed target or
    // exactly the cancelled response, never a mix.
    if (response.ok) {
      EXPECT_EQ(response.body, "/" + std::to_string(i));
    } else {
      expectCancelled(response);
    }
  }
}

TEST(HttpConcurrencyTest, DestroyingTheClientCallsNoCallbackAndDoesNotHang) {
  Tally tally;
  int progressReports = 0;
  ThreadQueue queue;
  queue.startPassive("main");
  // The three servers hold one request each at the connect, handshake and read stage.
  HttpsTestServer silent(testPki().server, stalling(), HttpsTestServer::Behaviour::NeverAccept);
  HttpsTestServer mute(testPki().server, stalling(), HttpsTestServer::Behaviour::NeverHandshake);
  HttpsTestServer slow(testPki().server, stalling());
  {
    HttpClient client(queue, testRoots());
    HttpOptions options = patient();
    options.progress = [&](uint64_t, uint64_t) { ++progressReports; };
    client.get(silent.url("/"), tally.callback("connect"), options);
    client.get(mute.url("/"), tally.callback("handshake"), options);
    client.get(slow.url("/"), tally.callback("read"), options);
    // Let the three reach their stages, then start more that will not have begun.
    ASSERT_TRUE(test::pumpUntil(queue, [&] { return slow.received().size() == 1; }));
    // Gives the connect and handshake requests time to reach their stages, which no signal
    // confirms.
    std::this_thread::sleep_for(50ms);
    // These eight are issued just before destruction and most likely have not started.
    for (int i = 0; i < 8; ++i) client.get(slow.url("/late"), tally.callback("late"), options);
  }
  // After the client is gone, pumping must deliver neither callbacks nor progress for any of the
  // eleven requests.
  test::pumpFor(queue, 100ms);
  EXPECT_EQ(tally.total(), 0u);
  EXPECT_EQ(progressReports, 0);
}

TEST(HttpConcurrencyTest, DestroyingTheClientWhileRequestsComplete) {
  // Requests end on their own while the client goes away: none ends twice.
  HttpsTestServer server(testPki().server, echoing());
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Tally tally;
    ThreadQueue queue;
    queue.start("callbacks", false);
    {
      HttpClient client(queue, testRoots());
      getFromThreads(client, server, tally, 4);
      // The delay grows by 4 ms per round, from 0 to 28 ms, so destruction lands at different
      // points in the requests' lives.
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
    }
    queue.stop(false);
    for (int t = 0; t < kCallerThreads; ++t) {
      // Zero callbacks are allowed because destruction may drop a request; two never are.
      for (int i = 0; i < 4; ++i) EXPECT_LE(tally.count(requestName(t, i)), 1u);
    }
  }
}

TEST(HttpConcurrencyTest, ManyRequestsAtOnce) {
  Tally tally;
  ThreadQueue queue;
  queue.start("callbacks", false);
  HttpClient client(queue, testRoots());
  HttpsTestServer server(testPki().server, echoing());
  getFromThreads(client, server, tally, 8);
  // Four threads times eight requests makes 32.
  tally.waitForTotal(32, 30s);
  ASSERT_EQ(tally.total(), 32u);
  for (int t = 0; t < kCallerThreads; ++t) {
    for (int i = 0; i < 8; ++i) {
      const std::string name = requestName(t, i);
      EXPECT_EQ(tally.count(name), 1u);
      // Each body echoes its own target, so responses were not crossed between requests.
      EXPECT_EQ(tally.first(name).body, "/" + name);
    }
  }
  queue.stop(false);
}

}  // namespace
}  // namespace kelvo
