/*
 * Installs and checks the ASTAP D05 star database. astapInstall starts a run on the main thread
 * and downloads the archive. It then hands the body to the background queue, where
 * installDownloaded writes it, unpacks it and finds the package folder. It copies the area files
 * with the marker file last, then deletes the temporary files before reporting through the run.
 * astapInstalled only looks for the marker, so the copy order makes a partial install read as
 * missing.
 */
#include "astrometry/astapInstall.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/format.h"
#include "common/httpClient.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/serviceAddresses.h"
#include "common/threadQueue.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// The area file whose presence marks a complete install: it is copied last and is what
// astapInstalled checks.
constexpr const char* kMarker = "d05_0101.1476";
constexpr const char* kNoDatabase = "downloaded archive does not contain the D05 star database";

bool isAreaFile(const std::string& name) {
  // Ten characters is the prefix plus the suffix with at least one character between them.
  return name.size() >= 10 && name.starts_with("d05_") && name.ends_with(".1476");
}

struct InstallFolders {
  fs::path catalog, download, archive, extract;
};

InstallFolders installFolders(const fs::path& data) {
  InstallFolders folders;
  folders.catalog = (data / "astap_catalog").lexically_normal();
  folders.download = data / "cache" / "astap" / "download";
  folders.archive = folders.download / "d05_star_database.zip";
  folders.extract = folders.download / "extract";
  return folders;
}

// Copies the area files of the package folder into the catalogue, the marker last.
// Empty on success, else the failure ("cancelled" when the session stopped it).
std::string copyDatabase(const fs::path& package, const fs::path& catalog, const InstallRun& run) {
  std::error_code ec;
  fs::create_directories(catalog, ec);
  if (ec) return format_string("failed to create catalog directory: %s", ec.message().c_str());
  bool markerSeen = false;
  // Errors end the loop through ec and are reported after it. Cancellation is checked once per
  // plain file, before its name is looked at.
  for (fs::directory_iterator it(package, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!isPlainFile(it->path())) continue;
    if (run.cancelled()) return "cancelled";
    const std::string name = it->path().filename().string();
    if (!isAreaFile(name)) continue;
    // The marker is only noted here and copied after every other area file, so it appears only
    // once the rest are in place.
    if (name == kMarker) {
      markerSeen = true;
      continue;
    }
    std::error_code copyError;
    fs::copy_file(it->path(), catalog / name, fs::copy_options::overwrite_existing, copyError);
    if (copyError) return format_string("failed to copy %s: %s", name.c_str(), copyError.message().c_str());
  }
  if (ec) return ec.message();
  if (!markerSeen) return kNoDatabase;
  // Checked again before the marker, so that a cancelled install leaves the catalogue without it
  // and astapInstalled keeps answering false.
  if (run.cancelled()) return "cancelled";
  fs::copy_file(package / kMarker, catalog / kMarker, fs::copy_options::overwrite_existing, ec);
  if (ec) return format_string("failed to copy %s: %s", kMarker, ec.message().c_str());
  return {};
}

// The file work on "background": empty on success, else the failure.
std::string installArchive(std::string& body, const InstallFolders& folders, InstallRun& run) {
  std::error_code ignored;
  fs::create_directories(folders.download, ignored);
  // Leftovers of an earlier attempt are removed before writing. Errors here are ignored because
  // the later steps report their own.
  fs::remove_all(folders.extract, ignored);
  switch (writeDownload(folders.archive, body, run.cancelFlag())) {
    case WriteOutcome::written: break;
    case WriteOutcome::failed: return "failed to write downloaded archive";
    case WriteOutcome::cancelled: return "cancelled";
  }
  run.report("Extracting");
  std::error_code ec;
  fs::create_directories(folders.extract, ec);
  if (ec) return format_string("failed to create extract directory: %s", ec.message().c_str());
  std::string error;
  if (!unpackArchive(folders.archive, folders.extract, kUnpackLimits, run.cancelFlag(),
                     "failed to extract the star database", error)) {
    return error;
  }
  const fs::path package = findPackageFolder(folders.extract, kMarker);
  if (package.empty()) return kNoDatabase;
  run.report("Installing");
  return copyDatabase(package, folders.catalog, run);
}

void installDownloaded(std::string& body, const InstallFolders& folders, InstallRun& run) {
  std::string error;
  // Any exception from the file steps becomes the failure text, so the cleanup below and the run's
  // report still happen.
  try {
    error = installArchive(body, folders, run);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The download is of no use once installed, nor after a failure (the next attempt
  // downloads again): up to 256 MiB left in the cache folder otherwise.
  std::error_code ignored;
  fs::remove_all(folders.extract, ignored);
  fs::remove(folders.archive, ignored);
  if (!error.empty()) {
    run.failTrimmed(error);
    return;
  }
  log_file::global().message("[astap] installed D05 catalog to %s", folders.catalog.c_str());
  run.finishInstall(true, "");
}

}  // namespace

fs::path astapCatalogDir() {
  const fs::path data = appDataDir();
  return data.empty() ? fs::path() : installFolders(data).catalog;
}

bool astapInstalled() {
  const fs::path catalog = astapCatalogDir();
  if (catalog.empty()) return false;
  std::error_code ec;
  const fs::file_status status = fs::status(catalog / kMarker, ec);
  // The status follows symbolic links, and any error reading it counts as not installed.
  return !ec && fs::is_regular_file(status);
}

std::string astapMissingMessage() { return "ASTAP is not installed"; }

void astapInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                  InstallProgress progress, InstallDone done, std::shared_ptr<astapInstallSession> session) {
  auto run = beginInstall(mainQueue, backgroundQueue, std::move(progress), std::move(done), std::move(session),
                          astapInstalled);
  if (!run) return;
  const InstallFolders folders = installFolders(appDataDir());
  run->report("Downloading");
  HttpOptions options;
  // Allows ten minutes for the transfer, at most 256 MiB of body and five redirects.
  options.timeoutMs = 600000;
  options.bodyLimit = uint64_t(256) << 20;
  options.maxRedirects = 5;
  run->download(client, serviceAddresses().astapD05Archive, std::move(options),
                [run, folders](HttpResponse& response) {
                  // Runs when the response arrives. A failure ends the run here with the client's
                  // error text, or a generic one when that is empty.
                  if (!response.ok) {
                    run->finishHere(false, response.error.empty() ? "star database download failed" : response.error);
                    return;
                  }
                  // The body moves into a shared pointer so the posted task can own it. run and
                  // folders are copied into the task, so they outlive this call.
                  auto body = std::make_shared<std::string>(std::move(response.body));
                  run->background().post([run, folders, body] { installDownloaded(*body, folders, *run); });
                });
}

}  // namespace kelvo
