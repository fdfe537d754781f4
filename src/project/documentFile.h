#pragma once
// Document files on disk: reading a whole BSON document, and replacing a file
// atomically, so that a failed save never leaves a torn or half-written document.
// Free functions without state; any thread (one writer per path at a time).
#include <cstddef>
#include <string>

#include "common/json.h"

namespace kelvo {

// The file's BSON document. Throws error_t "failed to open %s", "empty BSON
// document: %s" (a file of 0 bytes), "failed to read %s" (each with the path) or
// the BSON reader's message.
json::value readBsonFile(const std::string& path);

// Creates the parent folders (their failure propagates as the file-system error),
// writes the bytes to "<path>.tmp" (a file already there is replaced, never written
// through), flushes them to disk and renames the temporary onto the path. Throws
// error_t "failed to write %s" when the temporary cannot be made or written, or
// "failed to replace %s" when the rename fails (both with the path); the temporary
// is then removed and the file at the path is as it was.
void writeFileAtomically(const std::string& path, const void* bytes, size_t size);

}  // namespace kelvo
