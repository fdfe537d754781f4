/*
 * Derives a result hash from an input hash and a settings object, compares and prints settings
 * objects, and reads and writes the folder's result.bson. readCacheMeta checks that both files
 * exist and are not links, parses the record under a 64 KiB limit, then tests size, input hash and
 * result version in that order. Only a full match fills the caller's outputs. writeCacheMeta
 * writes a temporary file and renames it over the record.
 */
#include "graxpert/gxCacheRecord.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "common/contentHash.h"
#include "common/error.h"
#include "common/jsonFile.h"
#include "common/format.h"
#include "nodes/parameters.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// All three numeric kinds count, so an int32 member and a float64 member still compare and hash as
// numbers.
bool isNumber(const json::value& v) {
  const json::type t = v.get_type();
  return t == json::type::float64 || t == json::type::int32 || t == json::type::int64;
}

// "result.bson" holds a hash, a size and a few settings.
constexpr FileLimits kRecordLimits = cacheFileLimits(64 * kKiB);

}  // namespace

CacheRecordFiles gxCacheRecord() { return {{"image.fit", "result.bson"}}; }

uint64_t gxResultHash(uint64_t input, const json::value& settings) {
  // Each member adds its key bytes, a 0, its value and another 0. Members of other kinds, such as
  // booleans or arrays, add only the key and the two zeros. The hash follows the order in which
  // the object yields its members.
  uint64_t h = hashMix(input, 1);
  for (const auto& [key, value] : settings.object()) {
    h = hashMix(hashMixBytes(h, key), 0);
    if (isNumber(value)) {
      // Numbers go through float, so int 3 and double 3.0 hash alike, as do doubles that round to
      // the same float.
      h = hashMixFloat(h, static_cast<float>(value.as_double()));
    } else if (value.get_type() == json::type::string) {
      h = hashMixBytes(h, value.as_string());
    }
    h = hashMix(h, 0);
  }
  return h;
}

bool sameSettings(const json::value& a, const json::value& b) {
  if (a.get_type() != json::type::object || b.get_type() != json::type::object) return false;
  // Equal sizes plus every key of b found in a make the key sets match.
  if (a.object().size() != b.object().size()) return false;
  for (const auto& [key, value] : b.object()) {
    if (!a.has_key(key)) return false;
    const json::value& other = a(std::string_view(key));
    if (isNumber(value) && isNumber(other)) {
      // The negated comparison makes a NaN difference a mismatch; 0.5 against 0.50005 differs by
      // 5e-5 and matches.
      if (!(std::fabs(value.as_double() - other.as_double()) <= 1e-4)) return false;
    } else if (value.get_type() == json::type::string && other.get_type() == json::type::string) {
      if (value.as_string() != other.as_string()) return false;
    } else {
      // A number against a string, or any other kind on either side, is a mismatch, even two equal
      // booleans.
      return false;
    }
  }
  return true;
}

std::string settingsText(const json::value& settings) {
  if (settings.get_type() != json::type::object) return "?";
  std::string text;
  for (const auto& [key, value] : settings.object()) {
    if (!text.empty()) text += ' ';
    text += key + "=";
    if (isNumber(value)) {
      char number[32];
      // Eight significant digits, e.g. 0.123456789 prints as 0.12345679.
      std::snprintf(number, sizeof number, "%.8g", value.as_double());
      text += number;
    } else if (value.get_type() == json::type::string) {
      text += value.as_string();
    } else {
      text += '?';
    }
  }
  return text;
}

float gxSettingNumber(const json::value& settings, const char* key) {
  constexpr float kLimit = std::numeric_limits<float>::max();
  return readParameter(settings(std::string_view(key)), -kLimit, kLimit, 0);
}

std::string gxHashText(uint64_t hash) {
  char text[17];
  // Sixteen zero-padded hex digits plus the terminator fill the 17 bytes exactly, e.g. 255 gives
  // 00000000000000ff.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

int readCacheMeta(const fs::path& folder, const std::string& hashText, const ResultVersion& results, int& width,
                  int& height, json::value& settings, std::string& why) {
  why.clear();
  try {
    const fs::path meta = folder / "result.bson";
    const fs::path image = folder / "image.fit";
    // Our own files, never reached through a link.
    refuseLinkedCacheFile(meta.string());
    refuseLinkedCacheFile(image.string());
    // The record is tested first, so when both files are missing the reason names result.bson.
    if (!isCacheFile(meta.string())) {
      why = "no result.bson";
      return 0;
    }
    if (!isCacheFile(image.string())) {
      why = "no image.fit";
      return 0;
    }
    json::value record;
    std::string error;
    if (!parseBsonFile(meta.string(), kRecordLimits, record, &error)) {
      // A size-limit refusal keeps the parser's message, which starts with "file too large"; any
      // other parse failure becomes "bad result.bson".
      why = error.rfind("file too large", 0) == 0 ? error : "bad result.bson";
      return 0;
    }
    if (record.get_type() != json::type::object) {
      why = "bad result.bson";
      return 0;
    }
    for (const char* key : {"frame", "width", "height", "settings"}) {
      if (!record.has_key(key)) {
        why = "incomplete result.bson";
        return 0;
      }
    }
    const json::value& stored = record(std::string_view("settings"));
    if (stored.get_type() != json::type::object) {
      why = "settings are not an object";
      return 0;
    }
    const int storedWidth = record(std::string_view("width")).as_int();
    const int storedHeight = record(std::string_view("height")).as_int();
    // A zero or negative caller width or height skips this test, so 0x0 accepts any stored size,
    // while 800x600 against a stored 800x601 returns 1.
    if (width > 0 && height > 0 && (width != storedWidth || height != storedHeight)) {
      why = format_string("size %dx%d cache %dx%d", width, height, storedWidth, storedHeight);
      return 1;
    }
    const json::value& frame = record(std::string_view("frame"));
    // A non-string frame reads as empty and so never equals a 16-digit hash.
    const std::string storedHash = frame.get_type() == json::type::string ? frame.as_string() : std::string();
    if (storedHash != hashText) {
      why = format_string("hash %s cache %s", hashText.c_str(), storedHash.c_str());
      return 1;
    }
    if (const ResultAge age = resultAge(record, results); age != ResultAge::current) {
      why = resultAgeText(age);
      return 1;
    }
    // The outputs change only here, so returns of 0 and 1 leave width, height and settings as the
    // caller passed them.
    width = storedWidth;
    height = storedHeight;
    settings = stored;
    return 2;
  } catch (const error_t& e) {
    why = e.what();
    return 0;
  } catch (...) {
    why = "cache read failed";
    return 0;
  }
}

void writeCacheMeta(const fs::path& folder, uint64_t hash, const ResultVersion& results, int width, int height,
                    const json::value& settings) {
  json::value record(json::type::object);
  record("frame") = gxHashText(hash);
  record("width") = static_cast<int32_t>(width);
  record("height") = static_cast<int32_t>(height);
  record("settings") = settings;
  writeResultVersion(record, results);
  const fs::path temporary = folder / "result.bson.tmp";
  // The new record goes to result.bson.tmp first, so result.bson is replaced only once the whole
  // new record has been written.
  if (!record.to_bson_file(temporary.string())) throw error_t("cannot write GraXpert cache metadata");
  std::error_code error;
  fs::rename(temporary, folder / "result.bson", error);
  if (error) {
    // The error code of this removal is not checked; only the failed rename is reported.
    fs::remove(temporary, error);
    throw error_t("cannot replace GraXpert cache metadata");
  }
}

}  // namespace kelvo
