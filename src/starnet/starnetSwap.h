#pragma once
// The last step of a StarNet install, putting the new package folder in the install
// folder's place, and the repair of one that a kill, a crash or a power cut cut short.
// Beside the install folder ("starnet") lie "starnet.partial", where the package is
// copied and where the install's "cache" entry (the tool's own, kept across installs)
// waits during the swap, and "starnet.previous", where the old install waits until
// the new one is in place. The swap is three renames, then the old install's removal;
// between the renames the install is either without its cache or missing, with both
// parts beside it, which is what restoreInterruptedSwap puts back.
//
// InstallFolderLock keeps the swap and its repair apart: a flock on the folder that
// holds the install, so it excludes other threads and other processes alike and ends
// with its holder. The functions below expect it held. Any thread.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace kelvo {

inline constexpr const char* kStarnetTool = "starnet2";

class InstallFolderLock {
public:
  // Waits for the lock, or with `wait` false takes it only when nobody holds it.
  InstallFolderLock(const std::filesystem::path& installFolder, bool wait);
  ~InstallFolderLock();
  InstallFolderLock(const InstallFolderLock&) = delete;
  InstallFolderLock& operator=(const InstallFolderLock&) = delete;

  // False only when someone else holds it (and we did not wait). A folder that
  // cannot be locked at all (missing, or on a file system without locks) counts as
  // held: there is then nothing to exclude, or no way to.
  bool held() const { return held_; }

private:
  int fd_ = -1;
  bool held_ = true;
};

// "<folder><suffix>", beside folder.
std::filesystem::path besideFolder(const std::filesystem::path& folder, const char* suffix);

// The steps between the swap's renames, for tests that stop a swap there.
enum class SwapStep { cacheHandedOver, installSetAside };
using SwapObserver = std::function<void(SwapStep)>;

// Puts the complete package folder (beside destination) in destination's place,
// handing it destination's "cache" entry. False with error when a rename fails: the
// previous install is then put back as far as the renames allow, and cacheLeft says
// whether destination's cache is still in the package, where restoreInterruptedSwap
// finds it. `reached` is told of each step between two renames.
bool swapInstall(const std::filesystem::path& package, const std::filesystem::path& destination,
                 std::string& error, bool& cacheLeft, const SwapObserver& reached);

// Puts back what a swap or a copy cut short left beside destination, so that the
// install is as it was before the update, or the update complete: a missing install
// from the previous one set aside, a missing "cache" entry from the staging folder;
// then removes the previous install once the install is there, and the staging
// folder. Nothing inside the install but its "cache" entry is touched. The error of a
// step that failed (the staging folder then keeps a cache it could not hand back).
std::error_code restoreInterruptedSwap(const std::filesystem::path& destination);

}  // namespace kelvo
