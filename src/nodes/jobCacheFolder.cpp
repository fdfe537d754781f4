#include "nodes/jobCacheFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "common/replacingFile.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// A real folder at path: made when missing, a link in its place replaced. Throws.
void realFolder(const fs::path& path) {
  const fs::file_type type = fs::symlink_status(path).type();
  if (type == fs::file_type::directory) return;
  if (type == fs::file_type::symlink) fs::remove(path);
  fs::create_directory(path);
}

// Copies `from` over `to` as a replacing write; the failure's reason, or empty.
std::string replaceWithCopy(const fs::path& from, const fs::path& to) {
  ReplacingFile file(to.string());
  if (!file) return writeFailure(to.string(), file.error()).what();
  std::error_code error;
  fs::copy_file(from, file.temporaryPath(), fs::copy_options::overwrite_existing, error);
  if (error) return error.message();
  if (file.commit() != ReplacingFile::kReplaced) return writeFailure(to.string(), file.error()).what();
  return {};
}

// Copies `record` from one node folder into another; the first failure's reason, or
// empty.
std::string copyRecord(const fs::path& from, const fs::path& to, const CacheRecordFiles& record) {
  try {
    std::vector<std::string> below;
    for (const std::string& file : record.files) {
      const fs::path folder = fs::path(file).parent_path();
      if (!folder.empty()) below.push_back(folder.string());
    }
    if (!makeNodeFolder(to.string(), below)) return "the project's cache is gone";
    // Taken away first: until it is back, the folder holds no record.
    fs::remove(to / record.files.back());
  } catch (const fs::filesystem_error& e) {
    return e.code().message();
  }
  for (const std::string& file : record.files) {
    if (std::string failure = replaceWithCopy(from / file, to / file); !failure.empty()) return failure;
  }
  return {};
}

}  // namespace

bool makeNodeFolder(const std::string& nodeFolder, const std::vector<std::string>& below) {
  const fs::path node(nodeFolder);
  const fs::path nodes = node.parent_path();
  std::error_code error;
  if (!fs::is_directory(nodes.parent_path(), error)) return false;
  realFolder(nodes);
  realFolder(node);
  for (const std::string& relative : below) {
    fs::path folder = node;
    for (const fs::path& part : fs::path(relative)) realFolder(folder /= part);
  }
  return true;
}

bool JobCacheFolder::move(const std::string& folder) {
  const std::lock_guard lock(mutex_);
  const bool known = std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
  if (folders_.empty() || folders_.back() != folder) folders_.push_back(folder);
  return !known;
}

void JobCacheFolder::carry(const std::string& written, const CacheRecordFiles& record, const char* tag) const {
  if (written.empty() || record.files.empty()) return;
  size_t next = 0;  // the first folder to fill
  {
    const std::lock_guard lock(mutex_);
    if (folders_.empty()) return;
    const auto began = std::find(folders_.rbegin(), folders_.rend(), written);
    // A folder the node never had: only the one it has now.
    next = began == folders_.rend() ? folders_.size() - 1 : static_cast<size_t>(folders_.rend() - began);
  }
  // The folders are read anew after each copy: Save As copies a node's folder before it
  // moves the node there, so a folder given during a copy is filled after its making.
  for (;; ++next) {
    std::string target;
    {
      const std::lock_guard lock(mutex_);
      if (next >= folders_.size()) return;
      target = folders_[next];
    }
    if (target.empty() || target == written) continue;
    if (const std::string failure = copyRecord(written, target, record); !failure.empty()) {
      log_file::global().warning("[%s] cache not carried to %s: %s", tag, target.c_str(), failure.c_str());
      continue;
    }
    log_file::global().message("[%s] cache carried to %s", tag, target.c_str());
  }
}

}  // namespace kelvo
