#pragma once
// The disk record of a GraXpert node's last result and the settings arithmetic
// around it. The record is two files in the node's cache folder: "image.fit" (the
// result) and "result.bson" ({"frame": input hash as 16 hexadecimal digits,
// "width", "height", "settings": the node's settings object, "version": that of the
// model's results, common/resultVersion.h}). Problems reading a record are reasons
// for a miss, never failures. Stateless; any thread.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/resultVersion.h"
#include "nodes/jobCacheFolder.h"

namespace kelvo {

// The record's files: "image.fit", then "result.bson".
CacheRecordFiles gxCacheRecord();

// The output's content hash: the input hash mixed with every settings member's key
// and value (numbers by their 32-bit float bits, strings byte by byte).
uint64_t gxResultHash(uint64_t input, const json::value& settings);

// Both objects with the same members, strings equal byte for byte and numbers (of
// any kind) within 1e-4.
bool sameSettings(const json::value& a, const json::value& b);

// "key=value key=value ...", numbers with %.8g; "?" for a non-object or any other kind.
std::string settingsText(const json::value& settings);

// A number member as readParameter reads it: anything that is not a finite number reads
// as 0, a number beyond the float range as its end.
float gxSettingNumber(const json::value& settings, const char* key);

// "%016llx" of a hash, as the record's "frame" holds it.
std::string gxHashText(uint64_t hash);

// Reads "result.bson" of `folder`: 0 no usable record, 1 a record for another input
// or size, or made by another version than `results`' current one, 2 usable (width,
// height and settings then take the stored ones). `why` receives the reason for 0
// and 1 ("no result.bson", "no image.fit", "bad result.bson", "incomplete
// result.bson", "settings are not an object", "size %dx%d cache %dx%d", "hash %s
// cache %s", resultAgeText's, "cache read failed", or the refusal of either file as a
// symbolic link or something other than a regular file, or of a record over 64 KiB).
// Positive width and height must match the stored ones.
int readCacheMeta(const std::filesystem::path& folder, const std::string& hashText, const ResultVersion& results,
                  int& width, int& height, json::value& settings, std::string& why);

// Writes "result.bson", with the current version of `results`, through
// "result.bson.tmp". Throws "cannot write GraXpert cache metadata" and "cannot
// replace GraXpert cache metadata" (the temporary file removed).
void writeCacheMeta(const std::filesystem::path& folder, uint64_t hash, const ResultVersion& results, int width,
                    int height, const json::value& settings);

}  // namespace kelvo
