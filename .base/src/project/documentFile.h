#pragma once
// Document files on disk: reading a whole BSON document, and replacing a file
// atomically, so that a failed save never leaves a torn or half-written document.
// Free functions without state; any thread (one writer per path at a time).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fileBytes.h"
#include "common/json.h"

namespace kelvo {

// The largest project or flow file: a graph of node settings and frame paths needs a
// few MiB even with a hundred thousand frames.
inline constexpr uint64_t kMaxDocumentBytes = 64 * kMiB;

// The file's bytes: a document the user chose, possibly through a symbolic link.
// Throws error_t "failed to open %s" or "failed to read %s" (also for a folder, a
// pipe or a device, which are never waited on; with the path), or "file too large:
// %s (more than 64 MiB)" before reading a byte of a larger file.
std::vector<uint8_t> readDocumentBytes(const std::string& path);

// The file's BSON document. Throws error_t "failed to open %s", "empty BSON
// document: %s" (a file of 0 bytes), "failed to read %s" (also for a folder, a pipe
// or a device, which are never waited on; each with the path), the size refusal of
// readDocumentBytes or the BSON reader's message.
json::value readBsonFile(const std::string& path);

// Creates the parent folders (their failure propagates as the file-system error)
// and replaces the file through a ReplacingFile: a temporary of a fresh name beside
// it, flushed to disk, then renamed over the path. Throws error_t "failed to write
// %s" when the temporary cannot be made or written, or "failed to replace %s" when
// the rename fails (both with the path); the temporary is then gone and the file at
// the path is as it was.
void writeFileAtomically(const std::string& path, const void* bytes, size_t size);

}  // namespace kelvo
