/*
 * Opens folders and https addresses by starting an opener program after checking the target. The
 * child runs on its own, and a detached thread waits for it so no zombie is left. findProgram
 * searches PATH entry by entry, and the public functions do nothing for an empty argument.
 */
#include "desktop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/platform.h"
#include "common/threadName.h"
#include "spawnProgram.h"

namespace kelvo {
namespace {

void reap(pid_t pid) {
  int status = 0;
  // waitpid is retried only when a signal interrupted it; any other failure ends the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Starts the opener without waiting for it: the caller is the interface thread, and
// the opener may stay until the application it launched is closed.
bool launch(const std::filesystem::path& opener, const std::string& target) {
  if (opener.empty()) {
    log_file::global().warning("[platform] cannot open %s: xdg-open is not installed", target.c_str());
    return false;
  }
  pid_t pid = -1;
  // A nonzero return from spawnProgram is the error and is logged with the opener's path; pid is
  // only used after success.
  if (const int err = spawnProgram(opener, {target}, {}, -1, -1, pid)) {
    log_file::global().warning("[platform] cannot open %s: failed to start %s (%d)", target.c_str(),
                               opener.c_str(), err);
    return false;
  }
  try {
    std::thread([pid] {
      setThreadName("reaper");
      reap(pid);
    }).detach();
  } catch (const std::system_error&) {
    reap(pid);  // no thread to spare: wait here rather than leave a zombie
  }
  log_file::global().message("[platform] opening %s", target.c_str());
  return true;
}

bool isHttpsUrl(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the usual system folders. An empty entry, as in "a::b", is a
  // relative path and is skipped below.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::filesystem::path dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Relative entries would resolve against whatever folder we happen to be in.
    if (!dir.is_absolute()) continue;
    const std::filesystem::path candidate = dir / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

bool openDirectoryWith(const std::filesystem::path& opener, const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // A failed directory check counts as not a directory; its error code is not reported.
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) {
    log_file::global().warning("[platform] not opening %s: not an absolute folder", folder.c_str());
    return false;
  }
  return launch(opener, folder.string());
}

bool openUrlWith(const std::filesystem::path& opener, const std::string& url) {
  if (url.empty()) return false;
  if (!isHttpsUrl(url)) {
    log_file::global().warning("[platform] not opening %s: not an https address", url.c_str());
    return false;
  }
  return launch(opener, url);
}

void openDirectory(const std::filesystem::path& path) {
  if (!path.empty()) openDirectoryWith(findProgram("xdg-open"), path);
}

void openUrl(const std::string& url) {
  if (!url.empty()) openUrlWith(findProgram("xdg-open"), url);
}

}  // namespace kelvo
