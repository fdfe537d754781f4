#include "common/installScratch.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/staleTemporaries.h"
#include "common/temporaryName.h"

namespace kelvo {

namespace fs = std::filesystem;

InstallScratch::InstallScratch(const fs::path& parent) {
  fs::create_directories(parent, error_);
  if (error_) return;
  // False without an error: a folder of that name is there already.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path folder = parent / freshTemporaryName("install");
    if (fs::create_directory(folder, error_)) path_ = folder;
    if (error_) return;
  }
  if (path_.empty()) {
    error_ = std::make_error_code(std::errc::file_exists);
    return;
  }
  lockFd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd_ >= 0) holdTemporaryLock(lockFd_, true);
}

InstallScratch::~InstallScratch() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Let go only once the folder is gone: until then a sweep must leave it alone.
  if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace kelvo
