#pragma once
// The ASTAP D05 star database: whether it is installed in the application data folder
// (where the plate solver reads it), the text shown when it is not, and its installer
// in the shared installer form (common/addonInstall.h). astapInstalled and
// astapMissingMessage may be called from any thread, astapInstall from "main".
#include <filesystem>
#include <memory>
#include <string>

#include "common/addonInstall.h"

namespace kelvo {

using astapInstallSession = InstallSession;

// "astap_catalog" in the application data folder, lexically normalised; empty when
// there is no such folder.
std::filesystem::path astapCatalogDir();

// True when the catalogue folder holds the database's first area file and every area
// file there is whole by its format (the star database reader's areaFileDamage). What
// installs killed or cut short left behind is removed first.
bool astapInstalled();

// Why the database cannot be used: the star database reader's words for its first
// damaged area file, which name the file, when the catalogue folder holds the first
// area file; "ASTAP is not installed" otherwise.
std::string astapMissingMessage();

// Downloads the database archive into a scratch folder of its own (common/
// installScratch.h) and puts its area files into the catalogue folder, each whole by
// its format and written through a temporary and a rename, the first area file last,
// so that an install that stops early reads as not installed and the next one
// completes it. Calls done(true, "") at once when the database is already there.
void astapInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                  InstallProgress progress, InstallDone done, std::shared_ptr<astapInstallSession> session);

}  // namespace kelvo
