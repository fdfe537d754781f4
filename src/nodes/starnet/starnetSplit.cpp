/*
 * Holds the node-free pieces of a StarNet split: naming a domain's folder, the split.json record
 * tying both cached outputs to an input hash, size and peak, scaling pixels into the tool's [0, 1]
 * range, and building its command line, log lines and one-line failure text. readCacheMeta fills
 * its outputs only after every check passes. writeCacheMeta replaces the record by renaming a
 * finished temporary file. The peak that scaleToUnit returns is what the record stores and what
 * the loads scale back by.
 */
#include "nodes/starnet/starnetSplit.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/error.h"
#include "common/jsonFile.h"
#include "common/json.h"
#include "common/log.h"

namespace kelvo::starnet {

namespace {

// Bytes of failure text kept, counted from the end.
constexpr size_t kExitTextLimit = 500;

std::string hashText(uint64_t hash) {
  // 17 bytes hold 16 hex digits and the terminator. Zero padding turns hash 0xab into
  // "00000000000000ab", so writer and reader compare the same text.
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
  return text;
}

// "split.json" holds a domain, a hash, a size and a peak.
constexpr FileLimits kMetaLimits = cacheFileLimits(64 * kKiB);

// Our own files, never reached through a link.
bool regularFile(const std::filesystem::path& path) { return isCacheFile(path.string()); }

// The tool's output cut at every LF or CR.
std::vector<std::string> outputLines(const std::string& output) {
  std::vector<std::string> lines;
  // start runs to size inclusive, so a trailing empty line is kept: "a\r\n" gives {"a", "", ""}
  // and "" gives {""}; callers drop or filter the empty ones.
  for (size_t start = 0; start <= output.size();) {
    const size_t end = std::min(output.find_first_of("\r\n", start), output.size());
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

const char* domainName(int domain) {
  if (domain == 1) return "linear";
  if (domain == 2) return "nonlinear";
  // Any other value, such as 3, throws rather than naming a folder.
  throw error_t("StarNet image domain is unresolved");
}

std::filesystem::path cacheVariant(const std::filesystem::path& cacheFolder, int domain) {
  return cacheFolder / domainName(domain);
}

CacheRecordFiles cacheRecord(int domain) {
  const std::string variant = std::string(domainName(domain)) + "/";
  // Outputs first, then the record.
  return {{variant + "starless.fit", variant + "stars.fit", variant + "split.json"}};
}

bool readCacheMeta(const std::filesystem::path& folder, int domain, uint64_t hash, int& width, int& height,
                   double& peak) {
  try {
    if (!regularFile(folder / "stars.fit") || !regularFile(folder / "starless.fit")) return false;
    json::value meta;
    if (!parseJsonFile((folder / "split.json").string(), kMetaLimits, meta)) return false;
    if (meta.get_type() != json::type::object) return false;
    // All five keys must be present before any of them is read.
    for (const char* key : {"domain", "frame", "width", "height", "peak"}) {
      if (!meta.has_key(key)) return false;
    }
    if (meta("domain").as_string() != domainName(domain)) return false;
    if (meta("frame").as_string() != hashText(hash)) return false;
    if (const ResultAge age = resultAge(meta, kSplitResults); age != ResultAge::current) {
      log_file::global().message("[starnet] cache not restored: %s", resultAgeText(age));
      return false;
    }
    const int storedWidth = meta("width").as_int();
    const int storedHeight = meta("height").as_int();
    // A zero width or height, as for a restore job without an image, accepts any stored size.
    if (width > 0 && height > 0 && (storedWidth != width || storedHeight != height)) return false;
    const json::value& storedPeak = meta("peak");
    const json::type kind = storedPeak.get_type();
    const bool number = kind == json::type::int32 || kind == json::type::int64 || kind == json::type::float64;
    // A peak that is not a number reads as 0, so it fails the at-least-1 test below, as NaN and
    // infinity do.
    const double value = number ? storedPeak.as_double() : 0.0;
    if (!std::isfinite(value) || value < 1.0) return false;
    // Set only here, so a false return leaves the caller's values unchanged.
    width = storedWidth;
    height = storedHeight;
    peak = value;
    return true;
  } catch (const std::exception&) {
    // Any exception from reading or converting a value counts as no usable record.
    return false;
  }
}

void writeCacheMeta(const std::filesystem::path& folder, int domain, uint64_t hash, int width, int height,
                    double peak) {
  json::value meta(json::type::object);
  meta("domain") = domainName(domain);
  meta("frame") = hashText(hash);
  meta("width") = width;
  meta("height") = height;
  meta("peak") = peak;
  writeResultVersion(meta, kSplitResults);
  const std::filesystem::path temporary = folder / "split.json.tmp";
  if (!meta.to_json_file(temporary.string())) throw error_t("cannot write StarNet cache metadata");
  std::error_code error;
  // The rename replaces split.json in one step, so a reader sees the old record or the new one,
  // never a partial file. If the rename fails, the temporary file is removed.
  std::filesystem::rename(temporary, folder / "split.json", error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw error_t("cannot replace StarNet cache metadata");
  }
}

double scaleToUnit(std::vector<float>& rgba) {
  float brightest = 0;
  // i + 3 < size stops at the last whole pixel and ignores a trailing partial group.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::isfinite(rgba[i + c])) brightest = std::max(brightest, rgba[i + c]);
    }
  }
  // At least 1, so images already within [0, 1] are not brightened: a brightest sample of 0.8
  // gives peak 1, while 4 gives peak 4 and every sample is scaled by 0.25.
  const double peak = std::max(1.0, static_cast<double>(brightest));
  const float inverse = static_cast<float>(1.0 / peak);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      const float value = rgba[i + c];
      // Negative samples clamp to 0, and samples above the peak cannot occur except through
      // rounding.
      rgba[i + c] = std::isfinite(value) ? std::clamp(value * inverse, 0.0f, 1.0f) : 0.0f;
    }
    rgba[i + 3] = 1.0f;
  }
  return peak;
}

std::vector<std::string> toolArguments(const std::filesystem::path& in, const std::filesystem::path& starless,
                                       const std::filesystem::path& stars, int domain) {
  std::vector<std::string> args = {"--input", in.string(), "--output", starless.string(), "--mask", stars.string()};
  if (domain == 1) args.emplace_back("--linear");
  return args;
}

std::vector<std::string> toolLogLines(const std::string& output) {
  std::vector<std::string> lines = outputLines(output);
  // Keeps only lines containing one of the three phrases.
  std::erase_if(lines, [](const std::string& line) {
    return line.find("Backend:") == std::string::npos && line.find("Automatic selection:") == std::string::npos &&
           line.find("CPU fallback") == std::string::npos;
  });
  return lines;
}

std::string exitText(const std::string& output, unsigned code) {
  // One line: a status note draws one, and the font has no glyphs for line ends.
  std::string text;
  // Each line is taken by value so its characters can be replaced in place.
  for (std::string line : outputLines(output)) {
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    // Spaces are trimmed at both ends, and blank lines are skipped so "; " never joins empty
    // pieces.
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (!text.empty()) text += "; ";
    text += line.substr(first, line.find_last_not_of(' ') + 1 - first);
  }
  if (text.empty()) {
    char message[64];
    std::snprintf(message, sizeof(message), "StarNet exited with code %u", code);
    return message;
  }
  if (text.size() <= kExitTextLimit) return text;
  // Not inside a UTF-8 sequence, whose torn bytes would draw as replacement marks.
  size_t cut = text.size() - kExitTextLimit;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) ++cut;
  // Keeps the last 500 bytes. cut moves forward past UTF-8 continuation bytes (10xxxxxx), so 502
  // bytes give cut 2, or 3 if byte 2 continues a character.
  return text.substr(cut);
}

}  // namespace kelvo::starnet
