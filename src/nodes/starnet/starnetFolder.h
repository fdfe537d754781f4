#pragma once
// A StarNet domain folder in the project's cache ("<node folder>/linear" or
// "nonlinear") as the node's jobs use it: made, claimed and cleared. It is reached
// only as a real folder in a real node folder: a link in either place is replaced
// when a run makes the folder and never followed otherwise, so a run cannot write or
// remove a user's files through one.
//
// The claim is a flock on the folder, seen by every process (another instance of the
// program may have the project open) and ending with its holder's process at the
// latest. A run holds it exclusively from before its first write there until it has
// cleared what it leaves, so one run at a time writes there and the record it writes
// describes the images it wrote; a restore holds it shared while it reads. Clearing
// what gone runs left takes it exclusively, and only when nobody holds it. Any thread.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/uniqueFd.h"

namespace kelvo::starnet {

// What a run makes in the node's cache folder and takes away however it ends: each
// domain's "in.fit" and "split.json.tmp", as paths under the folder.
std::vector<std::string> scratchFiles();

// Makes `folder` (a domain's folder) and its node folder real folders, links in their
// place replaced, and the project's cache above them when it is gone. Throws error_t
// "cannot create StarNet cache".
void makeDomainFolder(const std::filesystem::path& folder);

class FolderClaim {
public:
  enum class Use { restore, run };

  // Opens `folder` (not through a link, in its place or in the node folder's) and
  // takes its claim for `use`, waiting while another holds it in a way that excludes
  // this (logged once as "[starnet] waiting for another run in %s"). Throws error_t
  // "cancelled" once `cancel` is raised while waiting. A folder that cannot be opened
  // gives no claim (opened false); one that cannot be locked (a file system without
  // locks) is worked in unclaimed.
  FolderClaim(const std::filesystem::path& folder, Use use, const std::atomic<bool>& cancel);

  bool opened() const { return bool(fd_); }
  // Takes from the folder what a run left that no split can use: its scratch, and both
  // outputs when no "split.json" describes them (a run that failed, was cancelled or
  // was killed). Never throws.
  void clearUnfinished() const;

private:
  UniqueFd fd_;
};

// clearUnfinished for runs that are gone: only while nobody claims the folder, and
// only in a real folder. Never throws.
void clearLeftBehind(const std::filesystem::path& folder);

}  // namespace kelvo::starnet
