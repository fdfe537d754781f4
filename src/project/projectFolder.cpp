#include "project/projectFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "project/projectPaths.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path the kernel gives for the descriptor: the folder's present name.
fs::path pathOf(int fd) {
  char text[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return {};
  return fs::path(std::string(text, static_cast<size_t>(length)));
}

}  // namespace

ProjectFolder::ProjectFolder(const std::string& projectFile) {
  try {
    path_ = absoluteNormal(linkedFile(projectFile)).parent_path();
  } catch (const std::exception&) {
    return;  // links that lead round in a circle name no folder
  }
  fd_ = UniqueFd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

ProjectFolder::Place ProjectFolder::place() const {
  struct stat held {};
  if (!fd_ || ::fstat(fd_.get(), &held) != 0) return {Where::unknown, path_};
  struct stat now {};
  if (::stat(path_.c_str(), &now) == 0 && sameEntry(held, now)) return {Where::there, path_};
  if (held.st_nlink > 0) {
    // Taken as moved only where that path reaches the very folder (a removed folder
    // reads as "<path> (deleted)", one on a file system gone away as something else).
    const fs::path moved = pathOf(fd_.get());
    if (moved.is_absolute() && ::stat(moved.c_str(), &now) == 0 && sameEntry(held, now))
      return {Where::moved, moved};
  }
  return {Where::gone, path_};
}

}  // namespace kelvo
