#pragma once
// ProjectFolder: where an open project's folder is now. It records the folder's path
// and identity (device, inode and, where the file system keeps it, time of birth, so
// that a new folder given a removed one's inode is not taken for it) when the project
// is opened or saved, and holds nothing open, so a drive it lies on can be ejected
// meanwhile. At a save it tells whether the folder is still at its path, was renamed
// where it was (found by its identity among the entries of its old parent folder, or
// at a folder the save names), or cannot be found: moved elsewhere, removed, or on a
// drive that is away. Value type; UI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvo {

class ProjectFolder {
public:
  // Records nothing: every place is unknown.
  ProjectFolder() = default;
  // Records the folder of the file the project path names (through a link, the folder
  // of the file it points to: the one the project's frames are stored against).
  // Records no identity when that folder cannot be read. Never throws.
  explicit ProjectFolder(const std::string& projectFile);

  enum class Where { unknown, there, moved, notFound };
  struct Place {
    Where where = Where::unknown;
    // Where the folder is now when it moved, else where it was recorded.
    std::filesystem::path path;
  };
  // Looks at the recorded path, then at `candidate` when given, then among the
  // entries of the old parent folder (those that cannot be read are skipped).
  Place place(const std::filesystem::path& candidate = {}) const;
  // The folder's absolute, normal path when it was recorded.
  const std::filesystem::path& path() const { return path_; }

private:
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bornSeconds = 0;  // both 0 where the file system keeps no time of birth
    uint32_t bornNanoseconds = 0;
    bool operator==(const Identity&) const = default;
  };
  // The identity of the folder at `path`: through a link there when `followLink`,
  // else of the entry itself; nothing for anything but a folder that can be read.
  static std::optional<Identity> identityOf(const std::filesystem::path& path, bool followLink);

  std::filesystem::path path_;
  std::optional<Identity> identity_;
};

}  // namespace kelvo
