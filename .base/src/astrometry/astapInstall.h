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

// True when the database's first area file is a regular file in the catalogue folder.
bool astapInstalled();

// "ASTAP is not installed".
std::string astapMissingMessage();

// Downloads the database archive and copies its area files into the catalogue folder,
// the first area file last, so that an install that stops early reads as not installed.
// Calls done(true, "") at once when the database is already there.
void astapInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                  InstallProgress progress, InstallDone done, std::shared_ptr<astapInstallSession> session);

}  // namespace kelvo
