#pragma once
// The StarNet command-line tool: where it lives once installed ("starnet/starnet2"
// under the application data folder), whether it is there, and its installer in the
// shared installer form (common/addonInstall.h): the vendor's version feed names the
// archive, which is downloaded, verified, unpacked and copied into the install folder.
// With no application data folder there is no install path, so nothing counts as
// installed. starnetExePath, starnetInstalled and starnetPresence may be called from
// any thread, starnetInstall from "main".
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/addonInstall.h"
#include "common/installedState.h"
#include "starnet/starnetSwap.h"

namespace kelvo {

using starnetInstallSession = InstallSession;

// Empty when the application data folder is unavailable.
std::filesystem::path starnetExePath();
// Looks at the install folder, once what an update cut short left is put back or
// removed (starnet/starnetSwap.h), and the download folder cleared of what killed
// installs left there.
bool starnetInstalled();
// starnetInstalled as last read: read again whenever an install finishes, so views
// may ask on every frame.
InstalledState& starnetPresence();

// Calls done(true, "") at once when the tool is already installed.
void starnetInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                    InstallProgress progress, InstallDone done, std::shared_ptr<starnetInstallSession> session);

// The archive entry of the version feed.
struct ArchiveInfo {
  std::string url;
  std::string sha256;
  std::string fileName;  // a plain name: anything else becomes "starnet2_cli.zip"
};

// Reads the archive entry for this platform from the version feed's text; empty on
// success, else what is wrong with the feed.
std::string readStarnetFeed(const std::string& body, ArchiveInfo& info);

// Copies the folders and plain files of source (links and special files are skipped,
// no setuid, setgid or sticky bit is kept) into a new folder beside destination, makes
// its starnet2 executable and, once all that worked, puts it in destination's place,
// keeping destination's entry named "cache" (starnet/starnetSwap.h). `cancelled` is
// asked before each entry and, unless `claim` is given, once more just before the
// swap, the last moment a cancellation is honoured; `claim` (the install's
// InstallRun::claimChange) is asked there instead, so that no cancellation lands in
// the swap. `reached` is told of each step of the swap. False with error on failure
// ("cancelled" when it said so); destination is then as it was. True: the new
// package is in place.
bool copyPackage(const std::filesystem::path& source, const std::filesystem::path& destination, std::string& error,
                 const std::function<bool()>& cancelled, const std::function<bool()>& claim = {},
                 const SwapObserver& reached = {});

}  // namespace kelvo
