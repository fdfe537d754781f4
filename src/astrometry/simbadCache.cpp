/*
 * Caches SIMBAD TAP response bodies on disk. A write puts a header line before the body. A read
 * strips a leading UTF-8 BOM, then that header with the line breaks after it, then any second BOM.
 * It refuses bodies that end up empty or begin with '<'. Cone cache names encode the field centre
 * in thousandths of a degree and the radius in ten-thousandths.
 */
#include "astrometry/simbadCache.h"

#include <cmath>

#include "astrometry/catalogText.h"
#include "common/format.h"
#include "common/platform.h"

namespace kelvo {

namespace {

constexpr std::string_view kHeader = "KELVO_SIMBAD_TAP_V1";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

void dropBom(std::string& text) {
  if (text.compare(0, kBom.size(), kBom) == 0) text.erase(0, kBom.size());
}

}  // namespace

std::filesystem::path simbad_tap_cache_dir() { return appDataDir() / "cache" / "simbad" / "tap"; }

std::string simbad_cone_cache_stem(const WCSField& field) {
  // For example, ra 83.6331, dec -5.3911 and radius 0.75 give cone_v3_83633_-5391_7500.
  return format_string("cone_v3_%lld_%lld_%lld", std::llround(field.raDeg * 1000), std::llround(field.decDeg * 1000),
                       std::llround(field.radiusDeg * 10000));
}

bool simbad_tap_cache_read(const std::string& path, std::string& body) {
  std::string text;
  if (!read_whole_file(path, text)) return false;
  dropBom(text);
  if (text.compare(0, kHeader.size(), kHeader) == 0) {
    size_t start = kHeader.size();
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
    text.erase(0, start);
    dropBom(text);
  }
  // A file without the header is still taken as a plain body.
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
