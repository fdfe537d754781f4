#include "common/replacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/staleTemporaries.h"
#include "common/temporaryName.h"

namespace kelvo {

namespace {

// Makes a rename into the folder survive a crash; a folder that cannot be synced
// costs only that.
void syncFolder(const std::string& file) {
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

error_t writeFailure(const std::string& path, int cause) {
  if (cause == 0) return error_t("failed to write '%s'", path.c_str());
  return error_t("failed to write '%s': %s", path.c_str(), std::strerror(cause));
}

ReplacingFile::ReplacingFile(const std::string& path) : target_(path) {
  // lstat: a symbolic link is itself what the rename replaces, never followed.
  struct stat existing;
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    // Renaming over a device or a pipe would put a plain file in its place.
    // A pipe nobody reads would block the open forever: it fails instead.
    direct_ = true;
    temporary_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (fd_ < 0) error_ = errno;
    return;
  }
  // Beside the target, under a name short enough for any name the target may have.
  const std::filesystem::path target(target_);
  const std::string fileName = target.filename().string();
  removeStaleTemporaries(target.parent_path(), kStaleTemporaryAge, TemporaryKinds::files);
  // The writer's process id in the name tells a later write whether it was killed.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = (target.parent_path() / freshTemporaryName(fileName)).string();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    temporary_.clear();
    return;
  }
  // Held on a descriptor of its own until the temporary is renamed or removed (the
  // writing one is closed before the rename): it tells other writes it is not stale.
  lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (lockFd_ >= 0) holdTemporaryLock(lockFd_, false);
  // A link's own mode bits mean nothing: the new file takes the default ones.
  if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd_, existing.st_mode & 07777);
}

ReplacingFile::~ReplacingFile() { discard(); }

std::FILE* ReplacingFile::stream() {
  if (!stream_ && fd_ >= 0) stream_.reset(::fdopen(fd_, "wb"));
  return stream_.get();
}

ReplacingFile::Result ReplacingFile::commit(Sync sync) {
  if (fd_ < 0) return kWriteFailed;
  const bool unsynced = direct_ || sync == kSyncLater;
  // Each step runs whatever failed before; the first failure's errno is kept.
  const auto step = [this](bool ok) {
    if (!ok && error_ == 0) error_ = errno;
    return ok;
  };
  bool written = true;
  errno = 0;
  if (stream_) {
    // A stream error without a failing flush is an earlier write's: its errno is gone.
    written = step(std::fflush(stream_.get()) == 0) && step(std::ferror(stream_.get()) == 0);
    written = step(unsynced || ::fsync(fd_) == 0) && written;
    written = step(std::fclose(stream_.release()) == 0) && written;
  } else {
    written = step(unsynced || ::fsync(fd_) == 0);
    written = step(::close(fd_) == 0) && written;
  }
  fd_ = -1;
  if (!written || direct_) {
    discard();
    return written ? kReplaced : kWriteFailed;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    discard();
    return kRenameFailed;
  }
  temporary_.clear();
  releaseLock();
  if (sync == kSyncFile) syncFolder(target_);
  return kReplaced;
}

void ReplacingFile::discard() {
  if (stream_) std::fclose(stream_.release());
  else if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty() && !direct_) ::unlink(temporary_.c_str());
  temporary_.clear();
  releaseLock();
}

void ReplacingFile::releaseLock() {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

int syncFileSystem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

ReplacingFile::Result replaceFile(const std::string& path, const void* bytes, size_t size) {
  ReplacingFile file(path);
  std::FILE* stream = file.stream();
  if (!stream) return ReplacingFile::kWriteFailed;
  // A short write leaves the stream's error set, which commit reports.
  if (size > 0) std::fwrite(bytes, 1, size, stream);
  return file.commit();
}

}  // namespace kelvo
