// Project caches: holding and releasing them, the owner file that ties a cache to
// its project file, measuring, trimming and clearing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/fileBytes.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/replacingFile.h"
#include "common/sha256.h"
#include "common/staleTemporaries.h"
#include "common/temporaryName.h"
#include "project/projectDocument.h"
#include "project/projectPaths.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// appData/"cache"/"projects", or empty when the application data folder is not
// absolute: a relative one would put caches (and their removal) in the working folder.
fs::path projectsFolder() {
  const fs::path data = appDataDir();
  if (data.empty() || !data.is_absolute()) return {};
  return data / "cache" / "projects";
}

// The cache folder of a valid id, or empty.
fs::path cacheFolder(const std::string& projectId) {
  if (!ProjectDocument::validProjectId(projectId)) return {};
  const fs::path projects = projectsFolder();
  return projects.empty() ? fs::path() : projects / projectId;
}

// This process's lock: a live process id, so a crash leaves a lock others see as stale.
std::string lockName() { return "lock-" + std::to_string(::getpid()); }

// Whether the entry is a lock of a process that is still running: "lock-", blanks,
// then a decimal process id other than 0.
bool liveLock(const std::string& name) {
  if (name.rfind("lock-", 0) != 0) return false;
  size_t at = 5;
  while (at < name.size() && (name[at] == ' ' || name[at] == '\t')) ++at;
  if (at == name.size() || name[at] < '0' || name[at] > '9') return false;
  long long pid = 0;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    pid = pid * 10 + (name[at] - '0');
    if (pid > INT_MAX) return false;  // no process has such an id
  }
  if (pid == 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Held when a live process has its lock in the folder, or when the folder cannot be
// listed (it may be in use in ways this process cannot see).
bool isHeld(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return true;
  for (const fs::directory_iterator end; it != end;) {
    if (liveLock(it->path().filename().string())) return true;
    if (it.increment(error); error) return true;
  }
  return false;
}

struct Measure {
  uint64_t bytes = 0;
  bool measured = false;
};

// The regular files below the folder (links are neither followed nor counted),
// entering no folder it may not read; any other listing error fails the measure.
Measure measureFolder(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return {};
  uint64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end;) {
    std::error_code fileError;
    if (it->symlink_status(fileError).type() == fs::file_type::regular) {
      const uintmax_t size = it->file_size(fileError);
      if (!fileError) total += size;
    }
    it.increment(error);
    if (error) return {};
  }
  return {total, true};
}

// The cache folders: real folders (no links) named by a valid project id; the
// listing stops at its first error.
std::vector<fs::path> cacheFolders() {
  std::vector<fs::path> folders;
  const fs::path projects = projectsFolder();
  if (projects.empty()) return folders;
  std::error_code error;
  fs::directory_iterator it(projects, error);
  if (error) return folders;
  for (const fs::directory_iterator end; it != end;) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory &&
        ProjectDocument::validProjectId(it->path().filename().string()))
      folders.push_back(it->path());
    if (it.increment(error); error) break;
  }
  return folders;
}

// Removes a cache folder whole once it is checked to be one: a real folder, named by
// a valid id, directly in the projects folder. Links inside it are removed, never
// followed.
bool removeCache(const fs::path& folder, std::error_code& error) {
  const fs::path projects = projectsFolder();
  if (projects.empty() || folder.parent_path() != projects ||
      !ProjectDocument::validProjectId(folder.filename().string())) {
    error = std::make_error_code(std::errc::operation_not_permitted);
    return false;
  }
  if (fs::symlink_status(folder, error).type() != fs::file_type::directory) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  fs::remove_all(folder, error);
  return !error;
}

// A file's text without trailing blanks and line ends; empty when unreadable.
std::string readCacheText(const fs::path& path) {
  std::vector<char> bytes;
  if (readFileBytes(path.string(), bytes, cacheFileLimits(64 * kKiB)) != FileRead::kRead) return {};
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

std::string readOwner(const fs::path& folder) { return readCacheText(folder / "owner.txt"); }

// What tells the owner's file from any copy of it wherever it is moved or renamed on
// its file system: device, inode and time of birth, then the path they were read
// from, which must still be the owner's for them to count. Empty when the file
// system keeps no time of birth: an inode number alone is reused by copies.
std::string fileIdentity(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0 ||
      !(status.stx_mask & STATX_INO) || !(status.stx_mask & STATX_BTIME))
    return {};
  return std::to_string(status.stx_dev_major) + ":" + std::to_string(status.stx_dev_minor) + " " +
         std::to_string(status.stx_ino) + " " + std::to_string(status.stx_btime.tv_sec) + "." +
         std::to_string(status.stx_btime.tv_nsec) + "\n" + path;
}

// Whether `file` is the very file the cache's owner was, under another path.
bool ownerFileMoved(const fs::path& folder, const std::string& owner, const std::string& file) {
  const std::string identity = fileIdentity(file);
  if (identity.empty()) return false;
  const std::string recorded = readCacheText(folder / "owner-file.txt");
  const size_t end = recorded.find('\n');
  return end != std::string::npos && recorded.substr(end + 1) == owner &&
         recorded.substr(0, end) == identity.substr(0, identity.find('\n'));
}

// Copies one node's folder into `to`, leaving behind links, writers' temporaries and
// the node's scratch.
void copyNodeFolder(const fs::path& from, const fs::path& to, const std::vector<std::string>& scratch,
                    std::error_code& error) {
  fs::create_directories(to, error);
  if (error) return;
  if (!fs::is_directory(fs::symlink_status(to, error))) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return;
  }
  fs::recursive_directory_iterator it(from, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(from);
    const fs::file_type type = it->symlink_status(error).type();
    if (error) return;
    if (type == fs::file_type::directory) {
      fs::create_directory(to / relative, error);
    } else if (type == fs::file_type::regular && temporaryWriter(it->path().filename().string()) == 0 &&
               std::find(scratch.begin(), scratch.end(), relative.generic_string()) == scratch.end()) {
      fs::copy_file(it->path(), to / relative, fs::copy_options::overwrite_existing, error);
    }
    if (error) return;
  }
}

// Removes the temporaries writers killed mid-write left in the nodes' folders, at any
// depth (links are not followed).
void removeKilledWrites(const fs::path& nodes) {
  std::error_code error;
  if (fs::symlink_status(nodes, error).type() != fs::file_type::directory) return;
  removeStaleTemporaries(nodes, kStaleTemporaryAge, TemporaryKinds::files);
  for (fs::recursive_directory_iterator it(nodes, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory)
      removeStaleTemporaries(it->path(), kStaleTemporaryAge, TemporaryKinds::files);
  }
}

void writeOwner(const std::string& projectId, const std::string& owner) {
  const fs::path folder = cacheFolder(projectId);
  if (folder.empty()) return;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw error_t("cannot create project cache");
  const std::string path = (folder / "owner.txt").string();
  // Replaced whole: a failed write leaves the earlier owner in place.
  if (replaceFile(path, owner.data(), owner.size()) != ReplacingFile::kReplaced)
    throw error_t("cannot write %s", path.c_str());
  // The identity names its path, so one left from an earlier owner never counts.
  const std::string identity = fileIdentity(owner);
  if (!identity.empty()) replaceFile((folder / "owner-file.txt").string(), identity.data(), identity.size());
}

// The id of the cache a file gets when the cache named in it belongs to another file:
// made from both, so that the file finds its cache again at every opening until it is
// saved with that id.
std::string splitProjectId(const std::string& projectId, const std::string& file) {
  const std::string seed = projectId + '\n' + file;
  std::string digits = sha256Hex(seed.data(), seed.size()).substr(0, 32);
  digits[12] = '5';  // a name-based UUID
  digits[16] = "89ab"[digits[16] % 4];
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

// The names of the node folders in a cache.
std::vector<std::string> nodeFolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder / "nodes", error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory) names.push_back(it->path().filename());
  }
  return names;
}

}  // namespace

bool ProjectDocument::validProjectId(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ProjectDocument::nodeCachePath(const std::string& projectId, const std::string& nodeId) {
  const fs::path folder = cacheFolder(projectId);
  if (folder.empty() || nodeId.empty()) return {};
  return (folder / "nodes" / nodeId).string();
}

void ProjectDocument::holdProjectCache(const std::string& projectId) {
  const fs::path folder = cacheFolder(projectId);
  if (folder.empty()) return;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    log_file::global().warning("[project] cache lock failed %s: %s", folder.c_str(), error.message().c_str());
  } else {
    const std::string lock = (folder / lockName()).string();
    if (!writeFileBytes(lock, "", 0)) log_file::global().warning("[project] cache lock failed %s", lock.c_str());
  }
  // The time of last use, by which trimming orders caches.
  fs::last_write_time(folder, fs::file_time_type::clock::now(), error);
  removeKilledWrites(folder / "nodes");
}

void ProjectDocument::releaseProjectCache(const std::string& projectId) {
  const fs::path folder = cacheFolder(projectId);
  if (folder.empty()) return;
  std::error_code error;
  fs::remove(folder / lockName(), error);
  if (!readOwner(folder).empty() || isHeld(folder)) return;
  // An unsaved project whose nodes stored nothing leaves nothing behind.
  const fs::path nodes = folder / "nodes";
  const fs::file_type nodesType = fs::symlink_status(nodes, error).type();
  if (nodesType != fs::file_type::not_found) {
    if (nodesType != fs::file_type::directory || !fs::is_empty(nodes, error) || error) return;
  }
  removeCache(folder, error);
}

void ProjectDocument::rememberProjectOwner(const std::string& projectId, const std::string& projectFile) {
  writeOwner(projectId, absoluteNormal(projectFile).string());
}

std::string ProjectDocument::resolveProjectCache(const std::string& projectId, const std::string& projectFile) {
  if (!validProjectId(projectId)) return {};
  const fs::path folder = cacheFolder(projectId);
  if (folder.empty()) return projectId;  // no caches without an application data folder
  const std::string owner = readOwner(folder);
  const std::string file = absoluteNormal(projectFile).string();
  std::error_code error;
  // The same file, or the same file reached by another path (a link on the way).
  if (owner.empty() || owner == file || fs::equivalent(owner, file, error)) {
    writeOwner(projectId, file);
    return projectId;
  }
  if (ownerFileMoved(folder, owner, file)) {
    writeOwner(projectId, file);
    log_file::global().message("[project] cache follows %s", file.c_str());
    return projectId;
  }
  // The cache belongs to another file. This one keeps a cache of its own from its
  // first opening on, and its file is not touched: the id is saved with the project.
  std::string ownId = splitProjectId(projectId, file);
  const std::string ownOwner = readOwner(cacheFolder(ownId));
  if (ownOwner == file) {
    writeOwner(ownId, file);
    return ownId;
  }
  if (!ownOwner.empty()) ownId = makeProjectId();
  writeOwner(ownId, file);
  if (fs::is_regular_file(owner, error)) {
    // A copy: the original still owns the cache, so the copy starts an empty one.
    log_file::global().message("[project] cache split %s", ownId.c_str());
  } else {
    // The owner is away: a copy opened while the original's drive is not there looks
    // like a project moved to another drive. Neither takes the other's cache: this
    // file starts with a copy of it, and the owner finds its own as it left it.
    copyNodeCaches(projectId, ownId, nodeFolderNames(folder));
    log_file::global().message("[project] cache split %s from %s: its owner %s is not there", ownId.c_str(),
                               projectId.c_str(), owner.c_str());
  }
  return ownId;
}

void ProjectDocument::copyNodeCaches(const std::string& fromId, const std::string& toId,
                                     const std::vector<std::string>& nodeIds,
                                     const std::map<std::string, std::vector<std::string>>& scratch) {
  if (fromId == toId) return;
  for (const std::string& id : nodeIds) {
    // A node id names one folder, never a way out of the cache.
    if (id == "." || id == ".." || id.find('/') != std::string::npos) continue;
    const fs::path source = nodeCachePath(fromId, id), target = nodeCachePath(toId, id);
    if (source.empty() || target.empty()) continue;
    std::error_code error;
    if (fs::symlink_status(source, error).type() != fs::file_type::directory) continue;
    const auto nodeScratch = scratch.find(id);
    copyNodeFolder(source, target, nodeScratch == scratch.end() ? std::vector<std::string>() : nodeScratch->second,
                   error);
    if (error) {
      log_file::global().warning("[project] cache copy failed %s: %s", target.c_str(), error.message().c_str());
      std::error_code ignored;
      fs::remove_all(target, ignored);
      continue;
    }
    log_file::global().message("[project] cache copied %s", target.c_str());
  }
}

void ProjectDocument::trimProjectCaches(uint64_t limit, const std::string& keep) {
  if (limit == 0) return;
  struct Entry {
    fs::path path;
    fs::file_time_type time;
    bool timeKnown = false;
    Measure size;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  for (fs::path& folder : cacheFolders()) {
    Entry entry;
    std::error_code error;
    entry.time = fs::last_write_time(folder, error);
    entry.timeKnown = !error;
    entry.size = measureFolder(folder);
    entry.path = std::move(folder);
    total += entry.size.bytes;
    entries.push_back(std::move(entry));
  }
  if (total <= limit) return;
  // Least recently used first; caches without a time last (they are passed over).
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.timeKnown != b.timeKnown) return a.timeKnown;
    return a.timeKnown && a.time < b.time;
  });
  for (const Entry& entry : entries) {
    if (total <= limit) break;
    if (!entry.size.measured || !entry.timeKnown || entry.path.filename() == keep || isHeld(entry.path)) continue;
    std::error_code error;
    if (!removeCache(entry.path, error)) {
      log_file::global().warning("[project] cache trim failed %s: %s", entry.path.c_str(), error.message().c_str());
      continue;
    }
    log_file::global().message("[project] cache trimmed %s", entry.path.c_str());
    total -= entry.size.bytes;
  }
}

int ProjectDocument::clearProjectCaches(const std::string& keep) {
  std::vector<fs::path> doomed;
  for (fs::path& folder : cacheFolders())
    if (folder.filename() != keep && !isHeld(folder)) doomed.push_back(std::move(folder));
  int removed = 0;
  for (const fs::path& folder : doomed) {
    std::error_code error;
    if (!removeCache(folder, error)) {
      log_file::global().warning("[project] cache clear failed %s: %s", folder.c_str(), error.message().c_str());
      continue;
    }
    log_file::global().message("[project] cache cleared %s", folder.c_str());
    ++removed;
  }
  return removed;
}

uint64_t ProjectDocument::projectCacheBytes() {
  uint64_t total = 0;
  for (const fs::path& folder : cacheFolders()) total += measureFolder(folder).bytes;
  return total;
}

}  // namespace kelvo
