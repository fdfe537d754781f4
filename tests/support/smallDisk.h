#pragma once
// Runs work on a disk that fills: in a child process forked from the calling thread,
// in user and mount namespaces of its own, a tmpfs of the given size is mounted over
// folder and given folder's content; work runs there, and what it left in folder is
// copied out to `left` (made afresh) before the child ends. Nothing outside the child
// sees the tmpfs. Test thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kelvo::test {

struct SmallDiskRun {
  enum End {
    ran,       // work ran; `text` is what it returned
    tooSmall,  // folder's content did not fit on the disk: work did not run
    unavailable,  // no namespaces or tmpfs for this user here: `text` says why
  } end = unavailable;
  std::string text;
};

SmallDiskRun runOnSmallDisk(const std::filesystem::path& folder, uint64_t bytes,
                            const std::filesystem::path& left, const std::function<std::string()>& work);

}  // namespace kelvo::test
