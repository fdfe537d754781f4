#include "nodes/jobCacheFolder.h"

#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "common/temporaryName.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// Copies `record` from one folder into another; the first failure's reason, or empty.
std::string copyRecord(const fs::path& from, const fs::path& to, const CacheRecordFiles& record) {
  std::error_code error;
  if (record.files.empty()) return {};
  const fs::path whole = to / record.files.back();
  fs::remove(whole, error);
  if (error) return error.message();
  for (const std::string& file : record.scratch) fs::remove(to / file, error);
  for (size_t i = 0; i < record.files.size(); ++i) {
    const fs::path target = to / record.files[i];
    fs::create_directories(target.parent_path(), error);
    if (error) return error.message();
    // The whole-making file appears whole, under its name only once copied.
    const bool last = i + 1 == record.files.size();
    const fs::path copy = last ? target.parent_path() / freshTemporaryName(target.filename().string()) : target;
    fs::copy_file(from / record.files[i], copy, fs::copy_options::overwrite_existing, error);
    if (!error && last) fs::rename(copy, target, error);
    if (error) {
      std::error_code ignored;
      if (last) fs::remove(copy, ignored);
      return error.message();
    }
  }
  return {};
}

}  // namespace

void JobCacheFolder::move(const std::string& folder) {
  const std::lock_guard lock(mutex_);
  folder_ = folder;
}

std::string JobCacheFolder::current() const {
  const std::lock_guard lock(mutex_);
  return folder_;
}

std::string JobCacheFolder::carry(std::string written, const CacheRecordFiles& record, const char* tag) const {
  // A move during a copy sends the record on from the folder just filled: every copy of
  // a node's folder is made before the node moves to it, so the last one made here
  // comes after any other copy into that folder.
  for (std::string target = current(); !written.empty() && !target.empty() && target != written;
       target = current()) {
    if (const std::string failure = copyRecord(written, target, record); !failure.empty()) {
      log_file::global().warning("[%s] cache not carried to %s: %s", tag, target.c_str(), failure.c_str());
      break;
    }
    log_file::global().message("[%s] cache carried to %s", tag, target.c_str());
    written = std::move(target);
  }
  return written;
}

}  // namespace kelvo
