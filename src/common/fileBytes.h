#pragma once
// Whole-file reads and checked writes for the document formats. Descriptors are
// opened close-on-exec, so child processes never inherit them. Any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

// What a whole-file read takes. Every reader names the largest file its format can
// need, so a huge (or sparse) file costs neither the time nor the memory of reading it.
struct FileLimits {
  uint64_t maxBytes;
  // False for the files this program keeps in its own folders (caches, records): a
  // symbolic link there was not made by us and is refused. A file the user chose may
  // be reached through a link.
  bool followLinks;
};

inline constexpr FileLimits cacheFileLimits(uint64_t maxBytes) { return {maxBytes, false}; }
inline constexpr FileLimits userFileLimits(uint64_t maxBytes) { return {maxBytes, true}; }

inline constexpr uint64_t kKiB = uint64_t(1) << 10;
inline constexpr uint64_t kMiB = uint64_t(1) << 20;

enum class FileRead {
  kRead,
  kOpenFailed,  // missing, unreadable
  kReadFailed,  // not a regular file (a folder, a pipe, a device), or a read error
  kLink,        // a symbolic link where links are refused
  kTooLarge,    // larger than the limit: refused by its size before a byte is read
};

// Replaces bytes with the file's content (emptied on failure). Pipes and devices are
// never waited on.
FileRead readFileBytes(const std::string& path, std::vector<char>& bytes, const FileLimits& limits);

// The message of a refused read: "symbolic link refused: <path>" for kLink, "file too
// large: <path> (more than <limit>)" for kTooLarge; empty for the other results, whose
// messages each format words its own way.
std::string refusedReadMessage(FileRead result, const std::string& path, const FileLimits& limits);

// Reads bytes at offset of an open descriptor, as many reads as it takes; false on an
// error or when the file ends first.
bool readFileAt(int fd, uint64_t offset, uint64_t bytes, void* target);

// Whether path names a regular file itself, not through a symbolic link: what a file
// this program keeps in its own folders must be before a reader opens it by name.
bool isCacheFile(const std::string& path);
// Throws error_t "symbolic link refused: <path>" or "not a regular file: <path>"
// unless isCacheFile; nothing for a path that names nothing.
void refuseLinkedCacheFile(const std::string& path);

// Creates or truncates the file and writes the bytes; false when the file cannot
// be opened or any write, or the final close, fails (a full disk included). A path
// that is a symbolic link is refused, never written through.
bool writeFileBytes(const std::string& path, const void* bytes, size_t size);

}  // namespace kelvo
