#include "common/replacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

namespace kelvo {

namespace {

// Of the replaced file's name in the temporary's: with ".<8 letters>.tmp" it stays
// within the 255 bytes a name may have.
constexpr size_t kStemBytes = 200;

// A symbolic link keeps pointing where it did: the file it leads to is replaced.
std::string replacedFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target.string();
}

std::string randomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix(8, '0');
  for (char& c : suffix) c = kDigits[random() % (sizeof kDigits - 1)];
  return suffix;
}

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

ReplacingFile::ReplacingFile(const std::string& path) {
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    // Renaming over a device or a pipe would put a plain file in its place.
    direct_ = true;
    target_ = temporary_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) error_ = errno;
    return;
  }
  target_ = replacedFile(path);
  // Beside the target, under a name short enough for any name the target may have.
  const std::filesystem::path target(target_);
  const std::string stem = target.filename().string().substr(0, kStemBytes);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = (target.parent_path() / (stem + "." + randomSuffix() + ".tmp")).string();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    temporary_.clear();
    return;
  }
  if (exists) ::fchmod(fd_, existing.st_mode & 07777);
}

ReplacingFile::~ReplacingFile() { discard(); }

std::FILE* ReplacingFile::stream() {
  if (!stream_ && fd_ >= 0) stream_.reset(::fdopen(fd_, "wb"));
  return stream_.get();
}

ReplacingFile::Result ReplacingFile::commit() {
  if (fd_ < 0) return kWriteFailed;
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
    written = step(direct_ || ::fsync(fd_) == 0) && written;
    written = step(std::fclose(stream_.release()) == 0) && written;
  } else {
    written = step(direct_ || ::fsync(fd_) == 0);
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
  syncFolder(target_);
  return kReplaced;
}

void ReplacingFile::discard() {
  if (stream_) std::fclose(stream_.release());
  else if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty() && !direct_) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kelvo
