#pragma once
// ProjectFolder: the folder of an open project's file, held open from the opening or
// the last save, so that the next save can tell whether the folder is still where the
// project's path says, was moved or renamed (and where it is now), or is gone. The
// folder is held by a path-only descriptor: nothing in it is read, but its file system
// stays mounted while it is held. Move-only; UI thread.
#include <filesystem>
#include <string>

#include "uniqueFd.h"

namespace kelvo {

class ProjectFolder {
public:
  // Holds nothing: every place is unknown.
  ProjectFolder() = default;
  // Holds the folder of the file the project path names (through a link, the folder
  // of the file it points to: the one the project's frames are stored against). Holds
  // nothing when that folder cannot be opened. Never throws.
  explicit ProjectFolder(const std::string& projectFile);

  enum class Where { unknown, there, moved, gone };
  struct Place {
    Where where = Where::unknown;
    // Where the folder is now when it moved, else where it was held.
    std::filesystem::path path;
  };
  Place place() const;
  // The folder's absolute, normal path when it was held.
  const std::filesystem::path& heldPath() const { return path_; }

private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace kelvo
