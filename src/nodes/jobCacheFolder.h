#pragma once
// JobCacheFolder: a node's cache folder as its background jobs see it, and the carrying
// of a record a job wrote into a folder the node has left meanwhile. A project saved
// under another name copies every node's folder and then moves the nodes to the
// copies; a job running through that still writes its record into the old folder,
// after the copy. Carried into every folder the node was given while the job ran (one
// per Save As), the record is in each project saved meanwhile as if the job had ended
// before the saves.
//
// A node's folder is "<project cache>/nodes/<node id>". A carry writes as the cache's
// other writers do: each file through a ReplacingFile (common/replacingFile.h), so a
// link in a file's place is replaced, never written through, and a link in the place
// of a folder below the project cache is replaced by a real folder. It never makes a
// project cache: one removed since (cleared, trimmed) stays removed.
//
// Holds the folders, guarded by its own mutex. `move`: the UI thread (a node's
// cacheReady); `carry`: any thread.
#include <mutex>
#include <string>
#include <vector>

namespace kelvo {

// The files of one cached result, as paths under the node's cache folder; the last one
// is what makes it whole (its description, written last).
struct CacheRecordFiles {
  std::vector<std::string> files;
};

// Makes `nodeFolder` and the folders `below` it (relative paths) real folders: a
// missing one is made, a link in a folder's place is replaced by an empty folder.
// False, with nothing made, when the project cache holding the node folder is gone.
// Throws std::filesystem::filesystem_error when a folder cannot be made.
bool makeNodeFolder(const std::string& nodeFolder, const std::vector<std::string>& below = {});

class JobCacheFolder {
public:
  // The node's cache folder is now `folder` (empty for none). Returns whether the node
  // never had it before.
  bool move(const std::string& folder);

  // A job has written `record` into `written`, the folder it began with. Copies the
  // record into every folder the node was given after that one, in order, also those
  // it is given while copying; the whole-making file goes first and comes back last,
  // so a torn copy is never taken for a record. A copy that fails is logged as
  // "[<tag>] cache not carried to %s: %s", one that succeeds as "[<tag>] cache
  // carried to %s".
  void carry(const std::string& written, const CacheRecordFiles& record, const char* tag) const;

private:
  mutable std::mutex mutex_;
  // Every folder the node was given, the current one last: one per Save As while the
  // node lives, so a handful.
  std::vector<std::string> folders_;
};

}  // namespace kelvo
