#include "starnet/starnetSwap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"
#include "common/log.h"

namespace fs = std::filesystem;

namespace kelvo {

namespace {

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

bool realFolder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(path, ignored));
}

}  // namespace

InstallFolderLock::InstallFolderLock(const fs::path& installFolder, bool wait) {
  const fs::path parent = installFolder.parent_path();
  fd_ = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int result;
  do {
    result = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) held_ = false;
}

InstallFolderLock::~InstallFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path besideFolder(const fs::path& folder, const char* suffix) {
  return folder.parent_path() / (folder.filename().string() + suffix);
}

bool swapInstall(const fs::path& package, const fs::path& destination, std::string& error, bool& cacheLeft,
                 const SwapObserver& reached) {
  const fs::path previous = besideFolder(destination, ".previous");
  const bool hadInstall = present(destination);
  const bool hadCache = hadInstall && present(destination / "cache");
  std::error_code ec;
  if (hadCache) {
    fs::remove_all(package / "cache", ec);
    if (!ec) fs::rename(destination / "cache", package / "cache", ec);
    if (!ec && reached) reached(SwapStep::cacheHandedOver);
  }
  if (!ec && hadInstall) {
    fs::rename(destination, previous, ec);
    if (!ec && reached) reached(SwapStep::installSetAside);
  }
  if (!ec) fs::rename(package, destination, ec);
  if (ec) {
    error = format_string("failed to copy %s: %s", destination.filename().c_str(), ec.message().c_str());
    std::error_code ignored;
    if (hadInstall && !present(destination)) fs::rename(previous, destination, ignored);
    if (hadCache && !present(destination / "cache")) fs::rename(package / "cache", destination / "cache", ignored);
    cacheLeft = hadCache && !present(destination / "cache");
    return false;
  }
  cacheLeft = false;
  fs::remove_all(previous, ec);
  return true;
}

std::error_code restoreInterruptedSwap(const fs::path& destination) {
  const fs::path previous = besideFolder(destination, ".previous");
  const fs::path staging = besideFolder(destination, ".partial");
  std::error_code ec;
  // Set aside whole by a rename: the install as it was before the update, complete or
  // not (an update runs when the tool is missing or broken).
  if (!present(destination) && present(previous)) {
    fs::rename(previous, destination, ec);
    if (ec) return ec;
    log_file::global().message("[starnet] put back the install an interrupted update left in %s", previous.c_str());
  }
  // The tool's cache, handed to the new package before its swap was cut short. With
  // no install left to hold it, a folder is made for it: the cache is never dropped.
  if (realFolder(staging) && present(staging / "cache") && !present(destination / "cache")) {
    if (!present(destination)) fs::create_directory(destination, ec);
    if (!ec) fs::rename(staging / "cache", destination / "cache", ec);
    if (ec) return ec;
    log_file::global().message("[starnet] put back the cache an interrupted update left in %s", staging.c_str());
  }
  // The old install of a swap that ended but for removing it, and the staging folder
  // of a copy or swap cut short: neither holds anything the install needs.
  if (present(destination)) fs::remove_all(previous, ec);
  if (!ec) fs::remove_all(staging, ec);
  return ec;
}

}  // namespace kelvo
