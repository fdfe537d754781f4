#pragma once
// Drives one add-on installer against a loopback HTTPS server (test CA) on the test
// thread, which pumps both "main" and "background" (both passive). The server answers
// with the given handler, or else by path from a table the test fills (an unknown path
// gets a 404). Test thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/addonInstall.h"
#include "common/httpClient.h"
#include "common/threadQueue.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"

namespace kelvo::test {

class InstallHarness {
public:
  explicit InstallHarness(AddonInstall install, HttpsTestServer::Handler handler = {})
      : client(main, std::vector<std::vector<uint8_t>>{testPki().authority.der()}),
        server(testPki().server, handler ? std::move(handler) : [this](const ReceivedRequest& request) {
          const auto found = replies.find(request.target);
          return found == replies.end() ? httpReply(404, "not here") : found->second;
        }),
        install_(std::move(install)) {
    main.startPassive("main");
    background.startPassive("background");
  }

  // Starts the install; the session is kept for the test to cancel.
  void start() {
    install_(
        client, main, background, [this](const std::string& text) { progress.push_back(text); },
        [this](bool ok, const std::string& text) { done.emplace_back(ok, text); }, session);
  }
  // Starts the install and runs it until it has posted `posts` tasks to "background",
  // the last of which stays queued: for a test that runs it elsewhere (a child
  // process) or never. False when it never came.
  bool startUntilBackgroundPosts(int posts = 1) {
    int posted = 0;
    background.setPostHook([&] { ++posted; });
    start();
    const bool reached = test::pumpUntil(main, [&] {
      if (posted < posts) background.pump();
      return posted >= posts;
    });
    background.setPostHook({});
    return reached;
  }
  // Pumps both queues until `until` holds (by default: done was called).
  bool pumpUntil(const std::function<bool()>& until = {}) {
    return test::pumpUntil(main, [&] {
      background.pump();
      main.pump();
      return until ? until() : !done.empty();
    });
  }
  // Runs to done, then whatever is still queued.
  bool finish() {
    const bool finished = pumpUntil();
    pumpUntil([] { return true; });
    return finished;
  }

  // Runs what is queued on "background" with the session cancelled at the cancelAt-th
  // task it posts to "main" (0: before it starts), then "main". The posts seen.
  int runBackgroundCancellingAt(int cancelAt) {
    int mainPosts = 0;
    if (cancelAt == 0) session->cancel();
    main.setPostHook([&] {
      if (++mainPosts == cancelAt) session->cancel();
    });
    background.pump();
    main.setPostHook({});
    main.pump();
    return mainPosts;
  }

  ThreadQueue main, background;
  HttpClient client;
  std::map<std::string, TestReply> replies;  // by request target; read by the server's thread
  HttpsTestServer server;
  std::shared_ptr<InstallSession> session = std::make_shared<InstallSession>();
  std::vector<std::string> progress;
  std::vector<std::pair<bool, std::string>> done;

private:
  AddonInstall install_;
};

}  // namespace kelvo::test
