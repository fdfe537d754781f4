#include "starnet/starnetInstall.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/format.h"
#include "common/httpClient.h"
#include "common/installScratch.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/serviceAddresses.h"
#include "common/sha256.h"
#include "common/threadQueue.h"
#include "starnet/starnetSwap.h"

namespace fs = std::filesystem;

namespace kelvo {

namespace {

constexpr const char* kDefaultArchive = "starnet2_cli.zip";

constexpr const char* kExtractName = "extract";

struct InstallFolders {
  fs::path installRoot, download;
};

InstallFolders installFolders(const fs::path& data) {
  InstallFolders folders;
  folders.installRoot = (data / "starnet").lexically_normal();
  folders.download = data / "cache" / "starnet" / "download";
  return folders;
}

// What an install killed or cut short left beside the install folder and in its
// download folder (common/installScratch.h), and the unpacked package that earlier
// versions kept there under a fixed name. Holds the install folder's lock, unless an
// install holds it (it cleans up itself), and never waits for it.
void removeLeftovers(const InstallFolders& folders) {
  const InstallFolderLock lock(folders.installRoot, false);
  if (!lock.held()) return;
  restoreInterruptedSwap(folders.installRoot);
  removeInstallLeftovers(folders.download);
  std::error_code ignored;
  fs::remove_all(folders.download / kExtractName, ignored);
}

bool isObject(const json::value& value) { return value.get_type() == json::type::object; }

// The feed's file name joined to the download folder: a plain name only.
std::string archiveFileName(const std::string& name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
  return plain ? name : kDefaultArchive;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Copies the folders and plain files under source into destination, recursively.
bool copyTree(const fs::path& source, const fs::path& destination, std::string& error,
              const std::function<bool()>& cancelled) {
  std::error_code ec;
  for (fs::directory_iterator it(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (cancelled()) {
      error = "cancelled";
      return false;
    }
    const fs::path target = destination / it->path().filename();
    const std::string name = it->path().filename().string();
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(it->path(), statusError);
    std::error_code copyError;
    if (fs::is_directory(status)) {
      fs::create_directories(target, copyError);
      if (!copyError && !copyTree(it->path(), target, error, cancelled)) return false;
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copyError);
      if (!copyError) {
        fs::permissions(target, fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit,
                        fs::perm_options::remove, copyError);
      }
    }
    // Links and special files are not part of a package: a link could point anywhere
    // on the disk, and a pipe would block the copy.
    if (copyError) {
      error = format_string("failed to copy %s: %s", name.c_str(), copyError.message().c_str());
      return false;
    }
  }
  if (ec) {
    error = format_string("failed to copy %s: %s", source.filename().c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// Makes folder/starnet2 executable; false with error when it is not a plain file.
bool makeToolExecutable(const fs::path& folder, std::string& error) {
  const fs::path tool = folder / kStarnetTool;
  if (!isPlainFile(tool)) {
    error = format_string("installed package does not contain %s", kStarnetTool);
    return false;
  }
  std::error_code ec;
  fs::permissions(tool, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) {
    error = format_string("failed to copy %s: %s", kStarnetTool, ec.message().c_str());
    return false;
  }
  return true;
}

// Removes what a failed install copied beside the destination: the staging folder,
// except the destination's cache when a failed swap could not hand it back.
void removeStaging(const fs::path& staging, bool keepCache) {
  std::error_code ec;
  if (!keepCache) {
    fs::remove_all(staging, ec);
    return;
  }
  for (fs::directory_iterator it(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->path().filename() != "cache") fs::remove_all(it->path(), ignored);
  }
}

// The file work on "background": empty on success, else the failure.
std::string installArchive(std::string& body, const ArchiveInfo& info, const InstallFolders& folders,
                           InstallRun& run) {
  removeInstallLeftovers(folders.download);
  const InstallScratch scratch(folders.download);
  if (!scratch) {
    std::string().swap(body);
    return "failed to write downloaded archive";
  }
  const fs::path archive = scratch.path() / info.fileName;
  switch (writeDownload(archive, body, run.cancelFlag())) {
    case WriteOutcome::written: break;
    case WriteOutcome::failed: return "failed to write downloaded archive";
    case WriteOutcome::cancelled: return "cancelled";
  }

  run.report("Verifying");
  std::string error;
  const std::string digest = sha256HexFile(archive.string(), error, &run.cancelFlag());
  if (digest.empty()) return error;
  if (digest != lowerCase(info.sha256)) return "downloaded archive failed SHA-256 verification";

  run.report("Extracting");
  const fs::path extract = scratch.path() / kExtractName;
  std::error_code ec;
  fs::create_directories(extract, ec);
  if (ec) return format_string("failed to create extract directory: %s", ec.message().c_str());
  if (!unpackArchive(archive, extract, kUnpackLimits, run.cancelFlag(), "failed to extract StarNet", error)) {
    return error;
  }
  const fs::path package = findPackageFolder(extract, kStarnetTool);
  if (package.empty()) return format_string("%s was not found in the downloaded archive", kStarnetTool);

  run.report("Installing");
  // The swap is the install's last change: claimed, no cancellation is honoured any
  // more, and the completion reports the package in place.
  if (!copyPackage(package, folders.installRoot, error, [&run] { return run.cancelled(); },
                   [&run] { return run.claimChange(ChangeHold::forGood); })) {
    return error;
  }
  return {};
}

// The download and the unpacked package go with the attempt (up to 256 MiB and more in
// the cache folder otherwise), whatever its outcome: the next attempt downloads again.
void installDownloaded(std::string& body, const ArchiveInfo& info, const InstallFolders& folders, InstallRun& run) {
  std::string error;
  try {
    error = installArchive(body, info, folders, run);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    run.failTrimmed(error);
    return;
  }
  log_file::global().message("[starnet] installed CLI to %s", folders.installRoot.c_str());
  run.finishInstall(true, "");
}

}  // namespace

std::string readStarnetFeed(const std::string& body, ArchiveInfo& info) {
  json::value feed;
  if (!feed.from_string(body.c_str())) return "failed to parse latest version feed";
  if (!isObject(feed)) return "latest feed is not an object";
  const json::value& schema = feed("schema");
  if (schema.get_type() != json::type::string || schema.as_string() != serviceAddresses().starnetFeedSchema) {
    return "unexpected latest feed schema";
  }
  const json::value& tools = feed("tools");
  if (!isObject(tools)) return "latest feed missing tools";
  const json::value& tool = tools(kStarnetTool);
  if (!isObject(tool)) return "latest feed missing starnet2";
  const json::value& latest = tool("latest");
  if (!isObject(latest)) return "latest feed missing platform entries";
  const std::string& platformKey = serviceAddresses().starnetPlatform;
  const json::value& platform = latest(platformKey);
  if (!isObject(platform)) return format_string("latest feed missing %s", platformKey.c_str());
  const json::value& packages = platform("packages");
  if (!isObject(packages)) return "latest feed missing packages";
  const json::value& archive = packages("archive");
  if (!isObject(archive)) return "latest feed missing archive package";
  info.url = archive("url").as_string();
  if (info.url.empty()) return "archive download url is empty";
  info.sha256 = archive("sha256").as_string();
  if (info.sha256.size() != 64) return "archive sha256 is missing or invalid";
  info.fileName = archiveFileName(archive("file_name").as_string());
  return {};
}

fs::path starnetExePath() {
  const fs::path data = appDataDir();
  return data.empty() ? fs::path() : installFolders(data).installRoot / kStarnetTool;
}

bool starnetInstalled() {
  const fs::path data = appDataDir();
  if (data.empty()) return false;
  removeLeftovers(installFolders(data));
  std::error_code ec;
  return fs::is_regular_file(fs::status(starnetExePath(), ec)) && !ec;
}

InstalledState& starnetPresence() {
  static InstalledState state(starnetInstalled);
  return state;
}

bool copyPackage(const fs::path& source, const fs::path& destination, std::string& error,
                 const std::function<bool()>& cancelled, const std::function<bool()>& claim,
                 const SwapObserver& reached) {
  // The package is copied beside the destination and takes its place only when whole,
  // so a failed or cancelled copy leaves the previous install as it was.
  const fs::path staging = besideFolder(destination, ".partial");
  std::error_code ec;
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  const InstallFolderLock lock(destination, true);
  // What a swap cut short left goes back, and the staging folder goes, first.
  if (!ec) ec = restoreInterruptedSwap(destination);
  if (!ec) fs::create_directories(staging, ec);
  if (ec) {
    error = format_string("failed to copy %s: %s", destination.filename().c_str(), ec.message().c_str());
    return false;
  }
  // A cancellation during the last entry's copy is seen here, before the swap.
  const auto notCancelled = [&] {
    if (claim ? claim() : !cancelled()) return true;
    error = "cancelled";
    return false;
  };
  bool cacheLeft = false;
  const bool copied = copyTree(source, staging, error, cancelled) && makeToolExecutable(staging, error) &&
                      notCancelled() && swapInstall(staging, destination, error, cacheLeft, reached);
  if (!copied) removeStaging(staging, cacheLeft);
  return copied;
}

void starnetInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                    InstallProgress progress, InstallDone done, std::shared_ptr<starnetInstallSession> session) {
  // Whatever the outcome: what counts as installed is read again.
  done = rereadBeforeDone([] { starnetPresence().refresh(); }, std::move(done));
  auto run = beginInstall(mainQueue, backgroundQueue, std::move(progress), std::move(done), std::move(session),
                          starnetInstalled);
  if (!run) return;
  const InstallFolders folders = installFolders(appDataDir());
  run->report("Checking release");
  HttpOptions feedOptions;
  feedOptions.timeoutMs = 30000;
  feedOptions.bodyLimit = uint64_t(2) << 20;
  feedOptions.maxRedirects = 5;
  run->fetch(client, serviceAddresses().starnetFeed, std::move(feedOptions),
             [run, folders, &client](HttpResponse& response) {
               if (!response.ok) {
                 run->finishHere(false, response.error.empty() ? "failed to download latest version feed"
                                                                : response.error);
                 return;
               }
               ArchiveInfo info;
               if (const std::string error = readStarnetFeed(response.body, info); !error.empty()) {
                 run->finishHere(false, error);
                 return;
               }
               run->report("Downloading");
               HttpOptions options;
               options.timeoutMs = 600000;
               options.bodyLimit = uint64_t(256) << 20;
               options.maxRedirects = 5;
               run->download(client, info.url, std::move(options), [run, folders, info](HttpResponse& archive) {
                 if (!archive.ok) {
                   run->finishHere(false, archive.error.empty() ? "StarNet download failed" : archive.error);
                   return;
                 }
                 auto body = std::make_shared<std::string>(std::move(archive.body));
                 run->background().post(
                     [run, folders, info, body] { installDownloaded(*body, info, folders, *run); });
               });
             });
}

}  // namespace kelvo
