#pragma once
// The form every add-on installer shares (the star database, the AI models, the
// star-removal tool): a function that takes the HTTP client, the "main" and
// "background" queues, a progress function, a completion function and a shared
// install session, and returns at once. Progress texts and the one completion
// (success, error text) arrive on "main"; after the session is cancelled neither
// arrives any more. The settings view starts and stops installs through this form
// without knowing the installers.
//
// InstallRun and the free functions below are the steps the installers share:
// progress and completion on "main", the download, writing, unpacking, finding the
// package in the unpacked archive, putting each installed file in place whole, and
// removing what an install killed or cut short left behind.
//
// InstallSession is shared between the view and one running install: `cancelled`
// is atomic, the request in flight and the change the install has claimed are guarded
// by the session's mutex. Any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/replacingFile.h"

namespace kelvo {

class HttpClient;
class HttpRequest;
struct HttpOptions;
struct HttpResponse;
class ThreadQueue;

// How long a change the install claims keeps a cancellation out: until the install
// ends the change, or for good when it is the install's last one.
enum class ChangeHold { untilEnded, forGood };

class InstallSession {
public:
  // Sets `cancelled`, then cancels the request in flight (outside the lock): true,
  // and the install ends without another word. Refused (false, nothing changed)
  // while the install makes a change it has claimed: it then goes on, and after its
  // last change it ends as if never cancelled, reporting what it installed.
  bool cancel();
  // Stores the request in flight (empty clears it); one stored after a cancellation
  // is cancelled at once.
  void setRequest(std::shared_ptr<HttpRequest> request);
  // Claims the change the install is about to make to what is installed (a file or
  // a package put in place), so that no cancellation lands in the middle of it and
  // leaves a view reading the add-on before it: false when the session is cancelled
  // (the change is then not made); else cancel() is refused as `hold` says.
  bool claimChange(ChangeHold hold);
  // Ends a change claimed until ended; nothing for one claimed for good.
  void endChange();

  std::atomic<bool> cancelled{false};

private:
  enum class Claim { none, untilEnded, forGood };

  std::mutex mutex_;
  std::shared_ptr<HttpRequest> request_;
  Claim claim_ = Claim::none;
};

using InstallProgress = std::function<void(const std::string& text)>;
using InstallDone = std::function<void(bool ok, const std::string& error)>;
using AddonInstall = std::function<void(HttpClient& client, ThreadQueue& main, ThreadQueue& background,
                                        InstallProgress progress, InstallDone done,
                                        std::shared_ptr<InstallSession> session)>;

// The steps every installer shares, around one running install: its queues, its two
// callbacks and its session (which may be empty). Shared by the install's HTTP
// completions and queued tasks; report and finishInstall may be called from any
// thread, the rest as each says.
class InstallRun : public std::enable_shared_from_this<InstallRun> {
public:
  InstallRun(ThreadQueue& main, ThreadQueue& background, InstallProgress progress, InstallDone done,
             std::shared_ptr<InstallSession> session);

  ThreadQueue& main() const { return main_; }
  ThreadQueue& background() const { return background_; }
  bool cancelled() const { return cancelFlag().load(); }
  // The session's flag, or one that never gets set when there is no session.
  const std::atomic<bool>& cancelFlag() const { return session_ ? session_->cancelled : never_; }
  // The session's claimChange and endChange; without a session every change is made.
  bool claimChange(ChangeHold hold);
  void endChange();

  // Posts progress(text) to "main", unless the session is cancelled by the time it runs.
  void report(const std::string& text);
  // Posts done(ok, text) to "main", unless the session is cancelled by then.
  void finishInstall(bool ok, const std::string& text);
  // Calls done(ok, text) on the caller: for an install that ends on "main".
  void finishHere(bool ok, const std::string& text);
  // A failure of the file work: trimmed and finished, or nothing when it came from a
  // cancellation.
  void failTrimmed(const std::string& text);

  // "Downloading 75%", or "Downloading" without a total; nothing once cancelled.
  void downloadProgress(uint64_t received, uint64_t total);
  // GETs url, keeping the request in the session. onResponse runs on the client's
  // queue unless the request or the session was cancelled.
  void fetch(HttpClient& client, const std::string& url, HttpOptions options,
             std::function<void(HttpResponse&)> onResponse);
  // fetch with the download progress texts.
  void download(HttpClient& client, const std::string& url, HttpOptions options,
                std::function<void(HttpResponse&)> onResponse);

private:
  ThreadQueue& main_;
  ThreadQueue& background_;
  InstallProgress progress_;
  InstallDone done_;
  std::shared_ptr<InstallSession> session_;
  std::atomic<bool> never_{false};
};

// done with `reread` called first, whatever the outcome: an installer's installed
// state is read again before anyone hears the install ended. Empty when done is.
InstallDone rereadBeforeDone(std::function<void()> reread, InstallDone done);

// The opening every installer shares. Nothing (null) when done is empty or the session
// is already cancelled; with no application data folder, a failure on "main" (null);
// when `installed` is given and says so, done(true, "") before returning (null).
// Otherwise the run the install goes on with. On "main".
std::shared_ptr<InstallRun> beginInstall(ThreadQueue& main, ThreadQueue& background, InstallProgress progress,
                                         InstallDone done, std::shared_ptr<InstallSession> session,
                                         const std::function<bool()>& installed);

// Trailing line breaks removed, then the last 180 characters kept.
std::string trimError(std::string text);

enum class WriteOutcome { written, failed, cancelled };
// Writes body to path (created or truncated) in 1 MiB pieces, testing cancelled before
// each; a cancelled or failed write leaves no file. The body is released either way.
WriteOutcome writeDownload(const std::filesystem::path& path, std::string& body,
                           const std::atomic<bool>& cancelled);

enum class PlaceOutcome { placed, cancelled, writeFailed, renameFailed, refused };
struct Placed {
  PlaceOutcome outcome = PlaceOutcome::placed;
  std::string text;  // the system's message for a failed step, or the check's refusal
};
// Looks at the complete temporary before it replaces the file: empty to let it, else
// why not ("cancelled" when it was).
using TemporaryCheck = std::function<std::string(const std::filesystem::path& temporary)>;

// Puts bytes at path through a temporary beside it (common/replacingFile.h): written
// in 1 MiB pieces with cancelled asked before each, shown to check (when given), then
// written through to disk (or left to the caller's syncFileSystem, with kSyncLater)
// and renamed over path. `claim` (InstallRun::claimChange, for a file that changes
// what is installed) is asked in place of the last look at cancelled, just before the
// file goes in place: false stops it as cancelled. The file at path is the old one or
// the new one whole, never a part; the one way an installer writes a file it installs.
Placed placeFile(const std::filesystem::path& path, std::string_view bytes, const std::atomic<bool>& cancelled,
                 const TemporaryCheck& check = {}, ReplacingFile::Sync sync = ReplacingFile::kSyncFile,
                 const std::function<bool()>& claim = {});

// Removes what installs killed or cut short left in folder: the temporaries of
// writers that are gone and hold no lock on them (common/staleTemporaries.h), at
// once: a live install keeps both its lock and its process. Every other entry stays.
void removeInstallLeftovers(const std::filesystem::path& folder);

// The most an add-on archive may unpack to: several times the largest package, whose
// download is at most 256 MiB, and whose files (the star database's 1476 areas and a
// few more) number in the thousands. Anything larger is an archive bomb, not a package.
struct UnpackLimits {
  uint64_t bytes;
  uint64_t entries;  // files, folders and links
};
inline constexpr UnpackLimits kUnpackLimits{uint64_t(2) << 30, 10000};

// Unpacks archive (any format bsdtar reads: zip, tar, compressed tar) into folder,
// which must exist. Entries keep neither their owner nor their special permission
// bits, and none is written outside folder. The files written are watched while the
// tool runs, and the unpacking stops once they pass either limit. False with error:
// the tool's output, or fallback when it printed nothing, or "cancelled", or "archive
// unpacks to more than <bytes>", or "archive holds more than <entries> entries", or
// why the tool could not run.
bool unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder, UnpackLimits limits,
                   const std::atomic<bool>& cancelled, const std::string& fallback, std::string& error);

// True for a regular file that is not a symbolic link; never throws.
bool isPlainFile(const std::filesystem::path& path);

// The folder of the first plain file called fileName under root, searched recursively
// without following links (unreadable folders skipped); empty when there is none.
std::filesystem::path findPackageFolder(const std::filesystem::path& root, const std::string& fileName);

}  // namespace kelvo
