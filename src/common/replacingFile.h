#pragma once
// ReplacingFile: writes a file so that it replaces the one at its path only once it
// is complete on disk. The bytes go to a temporary file of a fresh name in the same
// folder (created exclusively, so no other file is ever overwritten, and two writes
// to one path never share it); `commit` flushes it to disk and renames it over the
// path. Whatever fails, and a ReplacingFile dropped uncommitted, removes the
// temporary, so the file at the path stays as it was. A write killed outright can
// only leave its temporary behind: the next write into the same folder removes the
// stale temporaries there, whatever file they were to replace. Temporaries are named
// by temporaryName (common/temporaryName.h), and no file of another name is ever
// removed, however much it looks like a temporary. A writer holds a lock on its
// temporary until it is renamed or removed, and the name carries its process id; a
// temporary is stale only when nobody holds its lock, that process is gone and it has
// been left untouched for a minute.
//
// The temporary takes the permissions of the regular file it replaces. A path that
// is a symbolic link has the link itself replaced by the new file: what the link
// points to is never written, so a cache file planted as a link to a user's file
// cannot overwrite it. A path that names something other than a regular file or a
// link (a device such as /dev/full, a pipe) has nothing to replace: it is written
// directly (a pipe without a reader fails at once instead of waiting for one). Not
// copyable; one thread.
#include <cstddef>
#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/uniqueFile.h"

namespace kelvo {

// "failed to write '<path>': <cause>" (the cause as strerror gives it for an errno
// value; without one, only "failed to write '<path>'"), for the writers' failures.
error_t writeFailure(const std::string& path, int cause);

class ReplacingFile {
public:
  // Creates the temporary beside path; false (operator bool) when it cannot be created.
  enum Result { kReplaced, kWriteFailed, kRenameFailed };

  explicit ReplacingFile(const std::string& path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // The temporary beside the path, named by temporaryName (the path itself when
  // written directly), for libraries that open files by name themselves; they must
  // have closed it before `commit`.
  const std::string& temporaryPath() const { return temporary_; }
  // The temporary as a stdio stream, made on the first call; null when there is no
  // temporary. It stays owned here.
  std::FILE* stream();

  // Whether commit writes the file through to disk itself, or leaves that to a caller
  // that puts many files in place and then syncs their file system once
  // (syncFileSystem) before anything relies on them: one flush instead of one each.
  enum Sync { kSyncFile, kSyncLater };
  // Flushes, writes the file through to disk (unless kSyncLater), closes it and
  // renames it over the path. On failure the temporary is removed and the path
  // untouched: kWriteFailed when the bytes did not all reach the file (an earlier
  // stream error included), kRenameFailed when only the rename failed. Once only.
  Result commit(Sync sync = kSyncFile);
  // The errno of the step that failed (creating the temporary, or a step of commit);
  // 0 while nothing failed.
  int error() const { return error_; }

private:
  void discard();
  void releaseLock();

  std::string target_;
  std::string temporary_;  // empty once committed or removed
  bool direct_ = false;    // writing the target itself
  int fd_ = -1;
  int lockFd_ = -1;  // holds the temporary's lock until it is renamed or removed
  int error_ = 0;
  UniqueFile stream_;  // owns fd_ once made
};

// Writes everything written to the file system that holds path through to disk; the
// errno when that failed, else 0.
int syncFileSystem(const std::string& path);

// The bytes written through a ReplacingFile: kWriteFailed also when the temporary
// cannot be made.
ReplacingFile::Result replaceFile(const std::string& path, const void* bytes, size_t size);

}  // namespace kelvo
