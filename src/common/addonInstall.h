#pragma once
// The form every add-on installer shares (the star database, the AI models, the
// star-removal tool): a function that takes the HTTP client, the "main" and
// "background" queues, a progress function, a completion function and a shared
// install session, and returns at once. Progress texts and the one completion
// (success, error text) arrive on "main"; after the session is cancelled neither
// arrives any more. The settings view starts and stops installs through this form
// without knowing the installers.
//
// InstallSession is shared between the view and one running install: `cancelled`
// is atomic, the request in flight is guarded by the session's mutex. Any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kelvo {

class HttpClient;
class HttpRequest;
class ThreadQueue;

class InstallSession {
public:
  // Sets `cancelled`, then cancels the request in flight (outside the lock).
  void cancel();
  // Stores the request in flight (empty clears it); one stored after a cancellation
  // is cancelled at once.
  void setRequest(std::shared_ptr<HttpRequest> request);

  std::atomic<bool> cancelled{false};

private:
  std::mutex mutex_;
  std::shared_ptr<HttpRequest> request_;
};

using InstallProgress = std::function<void(const std::string& text)>;
using InstallDone = std::function<void(bool ok, const std::string& error)>;
using AddonInstall = std::function<void(HttpClient& client, ThreadQueue& main, ThreadQueue& background,
                                        InstallProgress progress, InstallDone done,
                                        std::shared_ptr<InstallSession> session)>;

}  // namespace kelvo
