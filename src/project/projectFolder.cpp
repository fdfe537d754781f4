/*
 * Finds where a project's folder is now by comparing folder identities read with statx. The
 * constructor records the folder's absolute path and identity once; place later reads identities
 * again, first at the recorded path, then at an optional candidate, then among the folders under
 * the old parent. An identity is device, inode and birth time compared together, so nothing is
 * held open between the two calls, only the path and the identity.
 */
#include "project/projectFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <exception>
#include <system_error>

#include "project/projectPaths.h"

namespace kelvo {

namespace fs = std::filesystem;

// Yields nothing when statx fails, reports no inode, or finds no directory; without following, a
// link is reported as itself, which is not a directory, so a link never matches.
std::optional<ProjectFolder::Identity> ProjectFolder::identityOf(const fs::path& path, bool followLink) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), followLink ? 0 : AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
              &status) != 0 ||
      !(status.stx_mask & STATX_INO) || !S_ISDIR(status.stx_mode))
    return std::nullopt;
  Identity identity;
  identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  identity.inode = status.stx_ino;
  // Birth time stays 0 and 0 when the file system leaves it out of the mask, so such identities
  // compare by device and inode alone.
  if (status.stx_mask & STATX_BTIME) {
    identity.bornSeconds = status.stx_btime.tv_sec;
    identity.bornNanoseconds = status.stx_btime.tv_nsec;
  }
  return identity;
}

ProjectFolder::ProjectFolder(const std::string& projectFile) {
  try {
    // A throw leaves path_ empty and identity_ unset, so every later place() is unknown.
    path_ = absoluteNormal(linkedFile(projectFile)).parent_path();
  } catch (const std::exception&) {
    return;  // links that lead round in a circle name no folder
  }
  identity_ = identityOf(path_, true);
}

ProjectFolder::Place ProjectFolder::place(const fs::path& candidate) const {
  if (!identity_) return {Where::unknown, path_};
  // A folder that can no longer be read gives no identity, which never equals the recorded one, so
  // the search goes on.
  if (identityOf(path_, true) == identity_) return {Where::there, path_};
  if (!candidate.empty() && identityOf(candidate, true) == identity_) return {Where::moved, candidate};
  // Renamed where it was: one of the old parent's folders (a link to it is no rename).
  std::error_code error;
  // An iteration error ends the loop quietly; an unreadable parent leads straight to notFound.
  for (fs::directory_iterator it(path_.parent_path(), fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // Both the entry type and the identity are read without following links, so a link in the
    // parent pointing at the folder is not taken for its new name.
    if (it->symlink_status(typeError).type() == fs::file_type::directory && identityOf(it->path(), false) == identity_)
      return {Where::moved, it->path()};
  }
  return {Where::notFound, path_};
}

}  // namespace kelvo
