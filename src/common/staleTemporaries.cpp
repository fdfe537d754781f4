#include "common/staleTemporaries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "common/temporaryName.h"

namespace kelvo {

namespace {

// Whether the process is gone (a process of another user still counts as running).
bool writerGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The whole file, as the lock a writer holds on its temporary.
struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

bool holdTemporaryLock(int fd, bool folder) {
  struct flock lock = wholeFile(folder ? F_RDLCK : F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool staleTemporary(const std::filesystem::path& path, pid_t writer, std::chrono::seconds untouched,
                    TemporaryKinds kinds) {
  if (writer == ::getpid() || !writerGone(writer)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  // A write lock conflicts with any lock held, a folder's read lock included.
  struct flock lock = wholeFile(F_WRLCK);
  const bool unlocked =
      ::fstat(fd, &status) == 0 &&
      (S_ISREG(status.st_mode) || (kinds == TemporaryKinds::filesAndFolders && S_ISDIR(status.st_mode))) &&
      ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
  ::close(fd);
  return unlocked && status.st_mtime + untouched.count() <= ::time(nullptr);
}

void removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds untouched,
                            TemporaryKinds kinds) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const pid_t writer = temporaryWriter(it->path().filename().string());
    if (writer <= 0 || !staleTemporary(it->path(), writer, untouched, kinds)) continue;
    std::error_code ignored;
    if (kinds == TemporaryKinds::files) {
      std::filesystem::remove(it->path(), ignored);
    } else {
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace kelvo
