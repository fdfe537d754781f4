/*
 * Runs the steps every add-on installer shares. InstallSession decides, under one mutex, between
 * the view's cancel and the changes an install has claimed, and holds the HTTP request in flight
 * so a cancel reaches it. InstallRun posts progress and completion to "main", dropping both once
 * the session is cancelled, and routes its requests through the session. The file helpers write a
 * download in 1 MiB pieces, put an installed file in place through a temporary, and unpack an
 * archive with bsdtar while a watcher thread tallies the target folder against size and entry
 * limits.
 */
#include "common/addonInstall.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "common/format.h"
#include "common/httpClient.h"
#include "common/platform.h"
#include "common/staleTemporaries.h"
#include "common/threadQueue.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// 1 MiB; cancellation is tested between pieces, never inside one.
constexpr size_t kWritePiece = size_t(1) << 20;
constexpr size_t kErrorTail = 180;
// How often the unpack watcher re-tallies the folder.
constexpr auto kUnpackWatchStep = std::chrono::milliseconds(50);

// The bytes of the plain files under folder (links not followed), and its entries.
struct FolderTally {
  uint64_t bytes = 0;
  uint64_t entries = 0;

  bool over(const UnpackLimits& limits) const { return bytes > limits.bytes || entries > limits.entries; }
};

// Counts every entry (files, folders, links); an iteration error ends the walk early, so the tally
// can only come out low, and unreadable folders are skipped.
FolderTally tallyFolder(const fs::path& folder) {
  FolderTally tally;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ++tally.entries;
    std::error_code sizeError;
    // Links add an entry but no bytes, even when they point at a large file.
    if (!it->is_symlink(sizeError) && it->is_regular_file(sizeError)) {
      const uintmax_t size = it->file_size(sizeError);
      if (!sizeError) tally.bytes += size;
    }
  }
  return tally;
}

}  // namespace

// Refused while any claim is held. The request is copied under the lock and cancelled outside it.
bool InstallSession::cancel() {
  std::shared_ptr<HttpRequest> request;
  {
    std::lock_guard lock(mutex_);
    if (claim_ != Claim::none) return false;
    cancelled = true;
    request = request_;
  }
  if (request) request->cancel();
  return true;
}

void InstallSession::setRequest(std::shared_ptr<HttpRequest> request) {
  std::lock_guard lock(mutex_);
  request_ = std::move(request);
  // Covers a cancel() that ran before the request existed: it found nothing to cancel, so the
  // request is cancelled here.
  if (cancelled && request_) request_->cancel();
}

bool InstallSession::claimChange(ChangeHold hold) {
  std::lock_guard lock(mutex_);
  if (cancelled) return false;
  // A claim for good is never weakened by a later untilEnded claim, and endChange() leaves it, so
  // cancel() stays refused for the rest of the install.
  if (claim_ != Claim::forGood) claim_ = hold == ChangeHold::forGood ? Claim::forGood : Claim::untilEnded;
  return true;
}

void InstallSession::endChange() {
  std::lock_guard lock(mutex_);
  if (claim_ == Claim::untilEnded) claim_ = Claim::none;
}

InstallRun::InstallRun(ThreadQueue& main, ThreadQueue& background, InstallProgress progress, InstallDone done,
                       std::shared_ptr<InstallSession> session)
    : main_(main),
      background_(background),
      progress_(std::move(progress)),
      done_(std::move(done)),
      session_(std::move(session)) {}

bool InstallRun::claimChange(ChangeHold hold) { return !session_ || session_->claimChange(hold); }

void InstallRun::endChange() {
  if (session_) session_->endChange();
}

void InstallRun::report(const std::string& text) {
  if (!progress_) return;
  // The posted task holds the run alive until it runs; the cancel test is made on "main" at that
  // moment.
  main_.post([self = shared_from_this(), text] {
    if (!self->cancelled()) self->progress_(text);
  });
}

void InstallRun::finishInstall(bool ok, const std::string& text) {
  // Tested before posting and again on "main", so a cancellation in between still silences the
  // completion.
  if (cancelled()) return;
  main_.post([self = shared_from_this(), ok, text] {
    if (!self->cancelled()) self->done_(ok, text);
  });
}

void InstallRun::finishHere(bool ok, const std::string& text) {
  if (!cancelled()) done_(ok, text);
}

void InstallRun::failTrimmed(const std::string& text) {
  // Only the exact text "cancelled" is dropped; a longer text containing it is still reported.
  if (text == "cancelled") return;
  finishInstall(false, trimError(text));
}

void InstallRun::downloadProgress(uint64_t received, uint64_t total) {
  if (cancelled()) return;
  if (total == 0) {
    report("Downloading");
    return;
  }
  // 3 MiB of 4 MiB gives 75; the min holds it at 100 if more arrives than the total announced.
  const uint64_t percent = std::min<uint64_t>(received * 100 / total, 100);
  report(format_string("Downloading %d%%", static_cast<int>(percent)));
}

void InstallRun::download(HttpClient& client, const std::string& url, HttpOptions options,
                          std::function<void(HttpResponse&)> onResponse) {
  // The progress callback holds only a weak reference, so it does not keep the run alive; the
  // response callback below holds a strong one.
  std::weak_ptr<InstallRun> weak = weak_from_this();
  options.progress = [weak](uint64_t received, uint64_t total) {
    if (auto self = weak.lock()) self->downloadProgress(received, total);
  };
  fetch(client, url, std::move(options), std::move(onResponse));
}

void InstallRun::fetch(HttpClient& client, const std::string& url, HttpOptions options,
                       std::function<void(HttpResponse&)> onResponse) {
  auto request = client.get(
      url,
      [self = shared_from_this(), onResponse = std::move(onResponse)](HttpResponse response) {
        // The request has ended, so the session no longer holds it.
        if (self->session_) self->session_->setRequest(nullptr);
        if (response.cancelled || self->cancelled()) return;
        onResponse(response);
      },
      std::move(options));
  if (session_) session_->setRequest(std::move(request));
}

InstallDone rereadBeforeDone(std::function<void()> reread, InstallDone done) {
  if (!done) return {};
  return [reread = std::move(reread), done = std::move(done)](bool ok, const std::string& error) {
    reread();
    done(ok, error);
  };
}

std::shared_ptr<InstallRun> beginInstall(ThreadQueue& main, ThreadQueue& background, InstallProgress progress,
                                         InstallDone done, std::shared_ptr<InstallSession> session,
                                         const std::function<bool()>& installed) {
  if (!done || (session && session->cancelled)) return nullptr;
  auto run = std::make_shared<InstallRun>(main, background, std::move(progress), std::move(done), std::move(session));
  // Without it the install paths would turn relative to the working folder.
  if (appDataDir().empty()) {
    run->finishInstall(false, "application data folder is unavailable");
    return nullptr;
  }
  if (installed && installed()) {
    run->finishHere(true, "");
    return nullptr;
  }
  return run;
}

// A 200-character text ending in "\r\n" keeps 198 characters, of which the first 18 are then
// removed.
std::string trimError(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > kErrorTail) text.erase(0, text.size() - kErrorTail);
  return text;
}

WriteOutcome writeDownload(const fs::path& path, std::string& body, const std::atomic<bool>& cancelled) {
  WriteOutcome outcome = WriteOutcome::written;
  {
    // The stream's scope closes the file before a failed or cancelled one is removed. An empty
    // body writes an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) outcome = WriteOutcome::failed;
    for (size_t at = 0; outcome == WriteOutcome::written && at < body.size(); at += kWritePiece) {
      if (cancelled) {
        outcome = WriteOutcome::cancelled;
      } else if (!out.write(body.data() + at, static_cast<std::streamsize>(std::min(kWritePiece, body.size() - at)))) {
        outcome = WriteOutcome::failed;
      }
    }
    if (outcome == WriteOutcome::written && !out.flush()) outcome = WriteOutcome::failed;
  }
  // Swapping with an empty string frees the body's memory, which clear() would not.
  std::string().swap(body);
  if (outcome != WriteOutcome::written) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return outcome;
}

Placed placeFile(const fs::path& path, std::string_view bytes, const std::atomic<bool>& cancelled,
                 const TemporaryCheck& check, ReplacingFile::Sync sync, const std::function<bool()>& claim) {
  // A step that failed without saying why is told as an I/O error.
  const auto failed = [](PlaceOutcome outcome, int cause) {
    // A step that left errno at 0 is reported as EIO.
    return Placed{outcome, std::strerror(cause ? cause : EIO)};
  };
  ReplacingFile file(path.string());
  std::FILE* out = file.stream();
  if (!out) return failed(PlaceOutcome::writeFailed, file.error());
  for (size_t at = 0; at < bytes.size(); at += kWritePiece) {
    if (cancelled) return {PlaceOutcome::cancelled, "cancelled"};
    const size_t piece = std::min(kWritePiece, bytes.size() - at);
    if (std::fwrite(bytes.data() + at, 1, piece, out) != piece) return failed(PlaceOutcome::writeFailed, errno);
  }
  if (check) {
    // Flushed so the check reads the complete temporary from disk.
    if (std::fflush(out) != 0) return failed(PlaceOutcome::writeFailed, errno);
    if (std::string refused = check(file.temporaryPath()); !refused.empty()) {
      return {refused == "cancelled" ? PlaceOutcome::cancelled : PlaceOutcome::refused, std::move(refused)};
    }
  }
  // A granted claim replaces the last cancel test: once claimed, a cancel is refused, so the file
  // goes in place.
  if (claim ? !claim() : cancelled.load()) return {PlaceOutcome::cancelled, "cancelled"};
  switch (file.commit(sync)) {
    case ReplacingFile::kReplaced: return {};
    case ReplacingFile::kWriteFailed: return failed(PlaceOutcome::writeFailed, file.error());
    case ReplacingFile::kRenameFailed: return failed(PlaceOutcome::renameFailed, file.error());
  }
  // Reached only for a commit value not listed above.
  return failed(PlaceOutcome::writeFailed, file.error());
}

void removeInstallLeftovers(const fs::path& folder) {
  // An age of 0 makes any stale temporary removable at once.
  removeStaleTemporaries(folder, std::chrono::seconds(0), TemporaryKinds::filesAndFolders);
}

bool unpackArchive(const fs::path& archive, const fs::path& folder, UnpackLimits limits,
                   const std::atomic<bool>& cancelled, const std::string& fallback, std::string& error) {
  // The tool cannot be told limits, so the folder is watched while it runs and the
  // tool stopped (as by a cancellation) once the folder passes one.
  std::atomic<bool> stop{false}, tooLarge{false};
  // The local mutex and condition variable only make the 50 ms sleep end early on a stop request;
  // the predicate never ends the wait.
  std::jthread watcher([&](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // `stop` is also passed to runProcess, so setting it ends the tool.
    while (!done.stop_requested() && !stop) {
      if (cancelled) {
        stop = true;
      } else if (tallyFolder(folder).over(limits)) {
        tooLarge = true;
        stop = true;
      }
      wake.wait_for(lock, done, kUnpackWatchStep, [] { return false; });
    }
  });
  bool unpacked = false;
  // bsdtar reads zip archives as well as tar ones, and refuses entries with ".." or an
  // absolute path by default; as root, a plain extraction would restore owners and
  // setuid bits, hence the two options.
  try {
    const ProcessResult result =
        runProcess("/usr/bin/bsdtar",
                   {"-xf", archive.string(), "-C", folder.string(), "--no-same-owner", "--no-same-permissions"},
                   {}, stop);
    unpacked = result.exitCode == 0;
    if (!unpacked) error = result.output.empty() ? fallback : result.output;
  } catch (const std::exception& e) {
    error = e.what();
  }
  watcher.request_stop();
  watcher.join();
  // The tool may have finished between two looks; a stopped tool left less behind.
  if (cancelled) return unpacked;
  const FolderTally tally = tallyFolder(folder);
  // The final tally tests entries first; a size passed only while watching (tooLarge) is reported
  // as the size message.
  if (tally.entries > limits.entries) {
    error = format_string("archive holds more than %llu entries", static_cast<unsigned long long>(limits.entries));
    return false;
  }
  if (tooLarge || tally.bytes > limits.bytes) {
    error = format_string("archive unpacks to more than %s", format_memsize(limits.bytes));
    return false;
  }
  return unpacked;
}

bool isPlainFile(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a regular file is not plain; the error is
  // swallowed and gives false.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Returns the first match in directory iteration order, which the library does not define.
fs::path findPackageFolder(const fs::path& root, const std::string& fileName) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == fileName && isPlainFile(it->path())) return it->path().parent_path();
  }
  return {};
}

}  // namespace kelvo
