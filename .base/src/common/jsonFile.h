#pragma once
// Whole BSON and JSON text files read within limits: every cache and document reader
// names the largest file its content can need and whether a symbolic link may lead
// to it (FileLimits). json::value's own file readers (bson_reader::parse_file,
// from_json_file) take a document of up to kMaxJsonFileBytes, through links. Any
// thread.
#include <cstdint>
#include <string>
#include <vector>

#include "common/fileBytes.h"
#include "common/json.h"

namespace kelvo {

// The most any of our documents needs; more than the BSON length word's 2 GiB is
// never read whole.
inline constexpr uint64_t kMaxJsonFileBytes = 256 * kMiB;

// As bson_reader::parse_file: the file's BSON document in target; false with the
// reader's message in *error, "failed to load file '<path>'" when it cannot be
// opened or read, or refusedReadMessage when it is beyond limits. Reads into a
// per-thread buffer, reused across calls.
bool parseBsonFile(const std::string& path, const FileLimits& limits, json::value& target,
                   std::string* error = nullptr);
// As from_json_file, the same way.
bool parseJsonFile(const std::string& path, const FileLimits& limits, json::value& target,
                   std::string* error = nullptr);
// The file's bytes as those two read them; false with their messages (the bytes
// emptied). For a reader that needs the bytes themselves.
bool readDocumentBytes(const std::string& path, const FileLimits& limits, std::vector<char>& bytes,
                       std::string* error = nullptr);

}  // namespace kelvo
