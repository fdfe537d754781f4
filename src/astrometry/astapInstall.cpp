#include "astrometry/astapInstall.h"

#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "astrometry/plateSolver/plateSolverCatalog.h"
#include "common/fileBytes.h"
#include "common/format.h"
#include "common/httpClient.h"
#include "common/installScratch.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/serviceAddresses.h"
#include "common/threadQueue.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = "d05_0101.1476";
constexpr const char* kNoDatabase = "downloaded archive does not contain the D05 star database";
constexpr const char* kArchiveName = "d05_star_database.zip";
constexpr const char* kExtractName = "extract";
// No area file of a database comes near this; the reader refuses far smaller ones.
constexpr FileLimits kAreaFileLimits = cacheFileLimits(uint64_t(256) << 20);

bool isAreaFile(const std::string& name) {
  return name.size() >= 10 && name.starts_with("d05_") && name.ends_with(".1476");
}

struct InstallFolders {
  fs::path catalog, download;
};

InstallFolders installFolders(const fs::path& data) {
  InstallFolders folders;
  folders.catalog = (data / "astap_catalog").lexically_normal();
  folders.download = data / "cache" / "astap" / "download";
  return folders;
}

// What installs killed or cut short left: their temporaries beside the area files and
// their download folders, and the archive and unpacked files that earlier versions
// kept under fixed names in the download folder.
void removeLeftovers(const InstallFolders& folders) {
  removeInstallLeftovers(folders.catalog);
  removeInstallLeftovers(folders.download);
  std::error_code ignored;
  fs::remove(folders.download / kArchiveName, ignored);
  fs::remove_all(folders.download / kExtractName, ignored);
}

// Puts one area file of the package into the catalogue, whole or not at all; the
// marker is the install's last change, claimed for good: once it goes in place no
// cancellation is honoured and the completion reports the database installed. Empty
// on success, else the failure ("cancelled" when the session stopped it).
std::string placeArea(const fs::path& source, const fs::path& catalog, InstallRun& run, bool marker) {
  const std::string name = source.filename().string();
  std::vector<char> bytes;
  const FileRead read = readFileBytes(source.string(), bytes, kAreaFileLimits);
  if (read != FileRead::kRead) {
    const std::string refused = refusedReadMessage(read, source.string(), kAreaFileLimits);
    return format_string("failed to copy %s: %s", name.c_str(), refused.empty() ? "cannot be read" : refused.c_str());
  }
  std::function<bool()> claim;
  if (marker) claim = [&run] { return run.claimChange(ChangeHold::forGood); };
  const auto sync = marker ? ReplacingFile::kSyncFile : ReplacingFile::kSyncLater;
  const Placed placed =
      placeFile(catalog / name, std::string_view(bytes.data(), bytes.size()), run.cancelFlag(), {}, sync, claim);
  if (placed.outcome == PlaceOutcome::placed) return {};
  if (placed.outcome == PlaceOutcome::cancelled) return "cancelled";
  return format_string("failed to copy %s: %s", name.c_str(), placed.text.c_str());
}

// Copies the area files of the package folder into the catalogue, the marker last, each
// checked whole by its format first: a database is installed only from whole files.
// The others reach the disk in one flush of the file system before the marker is
// written (one flush for the database, not one each). Empty on success, else the
// failure ("cancelled" when the session stopped it).
std::string copyDatabase(const fs::path& package, const fs::path& catalog, InstallRun& run) {
  std::vector<fs::path> areas;
  std::error_code ec;
  for (fs::directory_iterator it(package, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isPlainFile(it->path()) || !isAreaFile(name)) continue;
    if (std::string damage = plateSolver::detail::areaFileDamage(it->path().string()); !damage.empty()) {
      return damage;
    }
    if (name != kMarker) areas.push_back(it->path());
  }
  if (ec) return ec.message();
  areas.push_back(package / kMarker);
  fs::create_directories(catalog, ec);
  if (ec) return format_string("failed to create catalog directory: %s", ec.message().c_str());
  for (const fs::path& area : areas) {
    if (run.cancelled()) return "cancelled";
    const bool marker = area.filename() == kMarker;
    if (marker) {
      if (const int cause = syncFileSystem(catalog.string()); cause != 0) {
        return format_string("failed to copy %s: %s", kMarker, std::strerror(cause));
      }
    }
    if (std::string error = placeArea(area, catalog, run, marker); !error.empty()) return error;
  }
  return {};
}

// The file work on "background": empty on success, else the failure.
std::string installArchive(std::string& body, const InstallFolders& folders, InstallRun& run) {
  removeLeftovers(folders);
  const InstallScratch scratch(folders.download);
  if (!scratch) {
    std::string().swap(body);
    return "failed to write downloaded archive";
  }
  const fs::path archive = scratch.path() / kArchiveName;
  switch (writeDownload(archive, body, run.cancelFlag())) {
    case WriteOutcome::written: break;
    case WriteOutcome::failed: return "failed to write downloaded archive";
    case WriteOutcome::cancelled: return "cancelled";
  }
  run.report("Extracting");
  const fs::path extract = scratch.path() / kExtractName;
  std::error_code ec;
  fs::create_directories(extract, ec);
  if (ec) return format_string("failed to create extract directory: %s", ec.message().c_str());
  std::string error;
  if (!unpackArchive(archive, extract, kUnpackLimits, run.cancelFlag(), "failed to extract the star database",
                     error)) {
    return error;
  }
  const fs::path package = findPackageFolder(extract, kMarker);
  if (package.empty()) return kNoDatabase;
  run.report("Installing");
  return copyDatabase(package, folders.catalog, run);
}

// The download, unpacked files and temporaries of the attempt go with it (up to
// 256 MiB in the cache folder otherwise), whatever its outcome.
void installDownloaded(std::string& body, const InstallFolders& folders, InstallRun& run) {
  std::string error;
  try {
    error = installArchive(body, folders, run);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    run.failTrimmed(error);
    return;
  }
  log_file::global().message("[astap] installed D05 catalog to %s", folders.catalog.c_str());
  run.finishInstall(true, "");
}

enum class DatabaseState { missing, damaged, installed };

// The database in the catalogue folder: missing without its first area file (an
// install that stopped before it), damaged when an area file is not whole (`damage`,
// when given, gets the reader's words for the first), else installed.
DatabaseState databaseState(const fs::path& catalog, std::string* damage = nullptr) {
  bool marker = false;
  std::string first;
  std::error_code ec;
  for (fs::directory_iterator it(catalog, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isAreaFile(name)) continue;
    marker = marker || name == kMarker;
    if (first.empty()) first = plateSolver::detail::areaFileDamage(it->path().string());
  }
  if (ec || !marker) return DatabaseState::missing;
  if (first.empty()) return DatabaseState::installed;
  if (damage) *damage = std::move(first);
  return DatabaseState::damaged;
}

}  // namespace

fs::path astapCatalogDir() {
  const fs::path data = appDataDir();
  return data.empty() ? fs::path() : installFolders(data).catalog;
}

bool astapInstalled() {
  const fs::path data = appDataDir();
  if (data.empty()) return false;
  const InstallFolders folders = installFolders(data);
  removeLeftovers(folders);
  return databaseState(folders.catalog) == DatabaseState::installed;
}

std::string astapMissingMessage() {
  const fs::path catalog = astapCatalogDir();
  std::string damage;
  if (catalog.empty() || databaseState(catalog, &damage) != DatabaseState::damaged) return "ASTAP is not installed";
  return damage;
}

void astapInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                  InstallProgress progress, InstallDone done, std::shared_ptr<astapInstallSession> session) {
  auto run = beginInstall(mainQueue, backgroundQueue, std::move(progress), std::move(done), std::move(session),
                          astapInstalled);
  if (!run) return;
  const InstallFolders folders = installFolders(appDataDir());
  run->report("Downloading");
  HttpOptions options;
  options.timeoutMs = 600000;
  options.bodyLimit = uint64_t(256) << 20;
  options.maxRedirects = 5;
  run->download(client, serviceAddresses().astapD05Archive, std::move(options),
                [run, folders](HttpResponse& response) {
                  if (!response.ok) {
                    run->finishHere(false, response.error.empty() ? "star database download failed" : response.error);
                    return;
                  }
                  auto body = std::make_shared<std::string>(std::move(response.body));
                  run->background().post([run, folders, body] { installDownloaded(*body, folders, *run); });
                });
}

}  // namespace kelvo
