#include "fileIO/collectFramePaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "common/error.h"
#include "fileIO/frameFile.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string path;
  std::string lower;
};

// Adds path when its extension is a frame extension; a named file with another
// extension is refused, a folder entry skipped.
void addPath(const fs::path& path, bool named, std::vector<Entry>& entries) {
  const std::string extension = path.extension().string();
  if (isFrameExtension(extension)) {
    std::string text = path.string();
    std::string lower = lowerAscii(text);
    entries.push_back({std::move(text), std::move(lower)});
  } else if (named) {
    throw error_t("unsupported extension '%s'", extension.c_str());
  }
}

void walkFolder(const fs::path& folder, std::vector<Entry>& entries) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::recursive_directory_iterator end; it != end; ++it) {
    // Links are resolved; an entry whose type cannot be read (a dangling link) is no
    // frame, and the walk goes on past it.
    const fs::file_status status = it->status(ec);
    if (!ec && fs::is_regular_file(status)) addPath(it->path(), false, entries);
  }
}

bool unsignedLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        return static_cast<unsigned char>(x) <
                                               static_cast<unsigned char>(y);
                                      });
}

}  // namespace

std::vector<std::string> collectFramePaths(const std::vector<std::string>& inputs) {
  std::vector<Entry> entries;
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (ec || !fs::exists(status)) throw error_t("failed to open '%s'", input.c_str());
    if (fs::is_directory(status)) {
      walkFolder(input, entries);
    } else if (fs::is_regular_file(status)) {
      addPath(input, true, entries);
    } else {
      throw error_t("failed to open '%s'", input.c_str());
    }
  }

  // Case-insensitive order for people, the bytes for a stable order of names that
  // differ only in case (on a case-sensitive file system those are two files).
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.lower != b.lower) return unsignedLess(a.lower, b.lower);
    return unsignedLess(a.path, b.path);
  });

  // One entry per file: the same path given twice, or two spellings (a link, "./")
  // of one file; the first in order stays.
  std::vector<std::string> result;
  std::set<std::pair<dev_t, ino_t>> files;
  for (Entry& entry : entries) {
    if (!result.empty() && result.back() == entry.path) continue;
    struct stat info;
    if (::stat(entry.path.c_str(), &info) == 0 && !files.insert({info.st_dev, info.st_ino}).second) {
      continue;
    }
    result.push_back(std::move(entry.path));
  }
  if (result.empty()) throw error_t("no supported files");
  return result;
}

}  // namespace kelvo
