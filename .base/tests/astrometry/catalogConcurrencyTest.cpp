/*
 * Checks that catalog queries issued on the "main" queue, each from a task first posted to
 * "background", end exactly once, with the queries that were cancelled on purpose reporting
 * "cancelled" and every other query either succeeding or being cancelled by a later one. A
 * loopback HTTPS server answers every request with three Gaia stars after a short delay that
 * varies with the request, so replies come back out of order. The HttpClient and Catalog are
 * created and destroyed on "main", and both queues are stopped only after every query has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "astrometry/catalog.h"
#include "catalogTestRig.h"

namespace kelvo {
namespace {

using test::coneWcs;
using test::gaiaBody;
using test::httpReply;
using test::ReceivedRequest;

// Runs task on queue and waits for it.
void runOn(ThreadQueue& queue, const std::function<void()>& task) {
  // The promise blocks the caller until the task has run on the queue's thread; the task and the
  // promise are captured by reference, which works only because this function waits before
  // returning.
  std::promise<void> done;
  queue.post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

// Queries posted to "main" from "background", some cancelled at once and many
// cancelling their predecessor, each ending exactly once on "main".
TEST(CatalogConcurrencyTest, QueriesPostedFromBackgroundEndOnceOnMain) {
  test::ScopedAppData data;
  test::HttpsTestServer server(test::testPki().server, [](const ReceivedRequest& request) {
    test::TestReply reply = httpReply(200, gaiaBody({8, 9, 10}));
    // The delay is 0 to 6 ms and depends on the target's length, so later requests can be answered
    // before earlier ones.
    reply.delayMs = static_cast<int>(request.target.size() % 7);
    return reply;
  });
  ServiceAddresses table;
  table.gaiaTap = {server.url("/tap-server/tap/sync")};
  table.simbadTap = {server.url("/simbad/sim-tap/sync")};
  test::ScopedServiceAddresses addresses(table);

  ThreadQueue main;
  ThreadQueue background;
  main.start("main", false);
  background.start("background", false);
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Catalog> catalog;
  // Both objects are built on "main", the queue the client is given, and are later torn down there
  // too.
  runOn(main, [&] {
    http = std::make_unique<HttpClient>(main, std::vector<std::vector<uint8_t>>{test::testPki().authority.der()});
    catalog = std::make_unique<Catalog>(*http);
  });

  constexpr int kQueries = 24;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, int> ends;
  std::map<int, std::string> errors;
  for (int i = 0; i < kQueries; ++i) {
    background.post([&, i] {
      main.post([&, i] {
        auto request = catalog->query(Catalog::Source::GaiaDr3, coneWcs(10 + i % 5, 20, 0.5), 14,
                                      [&, i](CatalogQueryResult result) {
                                        std::lock_guard lock(mutex);
                                        ++ends[i];
                                        errors[i] = result.error;
                                        changed.notify_all();
                                      });
        // Queries 0, 4, 8 and so on are cancelled right after they start; any other query may
        // still end as "cancelled" when a later query replaces it, which the loop below allows.
        if (i % 4 == 0) request->cancel();
      });
    });
  }
  {
    std::unique_lock lock(mutex);
    // This waits only until every index has at least one end; that each index ended exactly once
    // is checked after shutdown.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ends.size() == kQueries; }));
  }
  runOn(main, [&] {
    // The Catalog goes first because it was built on the client it holds.
    catalog.reset();
    http.reset();
  });
  background.stop(false);
  main.stop(false);
  std::lock_guard lock(mutex);
  for (int i = 0; i < kQueries; ++i) {
    EXPECT_EQ(ends[i], 1) << i;
    if (i % 4 == 0) {
      EXPECT_EQ(errors[i], "cancelled");
    }
    EXPECT_TRUE(errors[i].empty() || errors[i] == "cancelled") << errors[i];
  }
  // Query 23 is not a multiple of 4 and no later query exists to cancel it, so it must succeed.
  EXPECT_EQ(errors[kQueries - 1], "");
}

}  // namespace
}  // namespace kelvo
