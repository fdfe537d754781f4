#include "nodes/starnet/starnetFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/error.h"
#include "common/log.h"
#include "nodes/jobCacheFolder.h"
#include "nodes/starnet/starnetSplit.h"

namespace kelvo::starnet {

namespace {

// What a run makes in a domain's folder and takes away however it ends.
constexpr const char* kScratch[] = {"in.fit", "split.json.tmp"};

// How often a claim held elsewhere is tried again: flock cannot wait for a claim and
// for a cancel at once, and the other holder is a run of minutes.
constexpr std::chrono::milliseconds kClaimRetry{50};

// The domain's folder, opened to be locked and cleared, when it and its node folder
// are real folders; empty otherwise.
UniqueFd openRealFolder(const std::filesystem::path& folder) {
  const std::filesystem::path node = folder.parent_path();
  const UniqueFd nodeFd(::open(node.empty() ? "." : node.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!nodeFd) return {};
  return UniqueFd(::openat(nodeFd.get(), folder.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool lockFolder(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Removes through the folder's descriptor, so no link on the way is followed.
void clearUnfinishedIn(int fd) {
  for (const char* name : kScratch) ::unlinkat(fd, name, 0);
  // Outputs without their record are a run's that did not end.
  struct stat record;
  if (::fstatat(fd, "split.json", &record, AT_SYMLINK_NOFOLLOW) == 0) return;
  for (const char* name : {"starless.fit", "stars.fit"}) ::unlinkat(fd, name, 0);
}

}  // namespace

std::vector<std::string> scratchFiles() {
  std::vector<std::string> files;
  for (const int domain : {1, 2}) {
    for (const char* name : kScratch) files.push_back(std::string(domainName(domain)) + "/" + name);
  }
  return files;
}

void makeDomainFolder(const std::filesystem::path& folder) {
  const std::filesystem::path node = folder.parent_path();
  try {
    std::filesystem::create_directories(node.parent_path().parent_path());
    if (makeNodeFolder(node.string(), {folder.filename().string()})) return;
  } catch (const std::filesystem::filesystem_error&) {
  }
  throw error_t("cannot create StarNet cache");
}

FolderClaim::FolderClaim(const std::filesystem::path& folder, Use use, const std::atomic<bool>& cancel)
    : fd_(openRealFolder(folder)) {
  if (!fd_) return;
  const int operation = (use == Use::run ? LOCK_EX : LOCK_SH) | LOCK_NB;
  bool told = false;
  while (!lockFolder(fd_.get(), operation)) {
    if (errno != EWOULDBLOCK) return;
    if (cancel.load()) throw error_t("cancelled");
    if (!told) log_file::global().message("[starnet] waiting for another run in %s", folder.c_str());
    told = true;
    std::this_thread::sleep_for(kClaimRetry);
  }
}

void FolderClaim::clearUnfinished() const {
  if (fd_) clearUnfinishedIn(fd_.get());
}

void clearLeftBehind(const std::filesystem::path& folder) {
  const UniqueFd fd = openRealFolder(folder);
  if (fd && lockFolder(fd.get(), LOCK_EX | LOCK_NB)) clearUnfinishedIn(fd.get());
}

}  // namespace kelvo::starnet
