#pragma once
// Whole-file reads and checked writes for the document formats. Descriptors are
// opened close-on-exec, so child processes never inherit them. Any thread.
#include <cstddef>
#include <string>
#include <vector>

namespace kelvo {

// Replaces bytes with the file's content; false when the file cannot be opened
// or read, or is not a regular file (a folder, a pipe, a device): those are never
// waited on.
bool readFileBytes(const std::string& path, std::vector<char>& bytes);

// Creates or truncates the file and writes the bytes; false when the file cannot
// be opened or any write, or the final close, fails (a full disk included).
bool writeFileBytes(const std::string& path, const void* bytes, size_t size);

}  // namespace kelvo
