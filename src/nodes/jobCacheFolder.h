#pragma once
// JobCacheFolder: a node's cache folder as its background jobs see it, and the carrying
// of a record a job wrote into a folder the node has left meanwhile. A project saved
// under another name copies every node's folder and then moves the nodes to the
// copies; a job running through that still writes its record into the old folder,
// after the copy. Carried into the folder the node has at the job's end, the record is
// in the new project's cache as if the job had ended before the save.
//
// Holds the folder, guarded by its own mutex. `move`: the UI thread (a node's
// cacheReady); `current` and `carry`: any thread.
#include <mutex>
#include <string>
#include <vector>

namespace kelvo {

// The files of one cached result, as paths under the node's cache folder.
struct CacheRecordFiles {
  // The record; the last one is what makes it whole (its description, written last).
  std::vector<std::string> files;
  // What the job makes in the folder and takes away before it ends (its scratch input):
  // a copy of the folder made meanwhile caught it.
  std::vector<std::string> scratch;
};

class JobCacheFolder {
public:
  // The node's cache folder is now `folder` (empty for none).
  void move(const std::string& folder);
  std::string current() const;

  // A job has written `record` into `written`, the folder it began with. While the
  // node's folder is another one, copies the record there and takes the scratch files
  // away from it; the whole-making file goes first and comes back last, so a torn copy
  // is never taken for a record. Returns the folder that holds the record last. A copy
  // that fails is logged as "[<tag>] cache not carried to %s: %s" and ends the carry;
  // one that succeeds as "[<tag>] cache carried to %s".
  std::string carry(std::string written, const CacheRecordFiles& record, const char* tag) const;

private:
  mutable std::mutex mutex_;
  std::string folder_;
};

}  // namespace kelvo
