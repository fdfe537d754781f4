/*
 * Remembers, under one mutex, the absolute normalized parent folder of the last file path given,
 * and hands out copies of it.
 */
#include "common/openedFolder.h"

#include <filesystem>
#include <mutex>

namespace kelvo {
namespace {

std::mutex& folderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& folder() {
  static std::string last;
  return last;
}

}  // namespace

void rememberOpenedFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // If absolute fails, the path as written is used instead, so a bare file name then has no parent
  // and is skipped below.
  const std::string parent = (ec ? std::filesystem::path(path) : absolute).lexically_normal().parent_path().string();
  if (path.empty() || parent.empty()) return;
  const std::lock_guard lock(folderMutex());
  folder() = parent;
}

std::string lastOpenedFolder() {
  const std::lock_guard lock(folderMutex());
  return folder();
}

}  // namespace kelvo
