#pragma once
// The StarNet command-line tool: where it lives once installed ("starnet/starnet2"
// under the application data folder), whether it is there, and its installer in the
// shared installer form (common/addonInstall.h): the vendor's version feed names the
// archive, which is downloaded, verified, unpacked and copied into the install folder.
// With no application data folder there is no install path, so nothing counts as
// installed. starnetExePath, starnetInstalled and starnetPresence may be called from
// any thread, starnetInstall from "main".
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "common/addonInstall.h"
#include "common/installedState.h"

namespace kelvo {

using starnetInstallSession = InstallSession;

// Empty when the application data folder is unavailable.
std::filesystem::path starnetExePath();
// Looks at the install folder.
bool starnetInstalled();
// starnetInstalled as last read: read again whenever an install finishes, so views
// may ask on every frame.
InstalledState& starnetPresence();

// Calls done(true, "") at once when the tool is already installed.
void starnetInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                    InstallProgress progress, InstallDone done, std::shared_ptr<starnetInstallSession> session);

// Empties destination (all but an entry named "cache") or creates it, copies the
// folders and plain files of source into it (links and special files are skipped, no
// setuid, setgid or sticky bit is kept) and makes destination/starnet2 executable.
// False with error on failure ("cancelled" when the flag stopped it).
bool copyPackage(const std::filesystem::path& source, const std::filesystem::path& destination, std::string& error,
                 const std::atomic<bool>& cancelled);

}  // namespace kelvo
