/*
 * Reads and writes the disk copies of SIMBAD TAP replies, and names a cone query's file by its
 * rounded field centre and radius. The writer puts the header line before the reply. The reader
 * takes the header, its line breaks and any byte order marks off again, and it also accepts a file
 * without the header as a raw reply.
 */
#include "astrometry/simbadCache.h"

#include <cmath>

#include "astrometry/catalogText.h"
#include "common/format.h"
#include "common/platform.h"

namespace kelvo {

namespace {

constexpr std::string_view kHeader = "KELVO_SIMBAD_TAP_V1";
}  // namespace

std::filesystem::path simbad_tap_cache_dir() { return appDataDir() / "cache" / "simbad" / "tap"; }

std::string simbad_cone_cache_stem(const WCSField& field) {
  // Rounds to the nearest whole number, halves away from zero: RA 83.8224 gives 83822, Dec -5.3911
  // gives -5391 and a radius of 0.25 gives 2500.
  return format_string("cone_v3_%lld_%lld_%lld", std::llround(field.raDeg * 1000), std::llround(field.decDeg * 1000),
                       std::llround(field.radiusDeg * 10000));
}

bool simbad_tap_cache_read(const std::string& path, std::string& body) {
  std::string text;
  // The limit allows for the header and one line break in front of a reply of the full size.
  if (!read_whole_file(path, text, kCatalogReplyLimit + kHeader.size() + 1)) return false;
  strip_bom(text);
  if (text.compare(0, kHeader.size(), kHeader) == 0) {
    size_t start = kHeader.size();
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
    text.erase(0, start);
    strip_bom(text);
  }
  // Text that starts with '<' is markup, not a TSV reply, so it is refused.
  if (text.empty() || text.front() == '<') return false;
  body = std::move(text);
  return true;
}

bool simbad_tap_cache_write(const std::string& path, std::string_view body) {
  std::string text(kHeader);
  text += '\n';
  text += body;
  return write_whole_file_binary(path, text);
}

}  // namespace kelvo
