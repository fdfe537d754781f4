/*
 * Text, number and file helpers for catalogue replies and caches. They cover trimming and tab
 * splitting of TSV lines, strict number and sky-position checks, byte-order-mark removal,
 * reordering endpoints, and whole-file reads and writes of cache files. Writes go through
 * ReplacingFile, and reads go through readFileBytes with limits built from the caller's size.
 */
#include "astrometry/catalogText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/fileBytes.h"
#include "common/replacingFile.h"

namespace kelvo {

std::string_view trim_view(std::string_view text) {
  size_t end = text.size();
  // Trailing line feeds and carriage returns are removed, but at the front only spaces and tabs
  // are.
  while (end > 0 && (text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) {
    --end;
  }
  size_t start = 0;
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start, end - start);
}

std::string trim_copy(std::string_view text) { return std::string(trim_view(text)); }

// For example, "a\t\tb" gives "a", "", "b", and a trailing tab gives an empty last piece.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool sky_position_valid(double& raDeg, double decDeg) {
  // The negated test also rejects NaN.
  if (!(raDeg >= 0 && raDeg <= 360 && decDeg >= -90 && decDeg <= 90)) return false;
  if (raDeg == 360) raDeg = 0;
  return true;
}

bool parse_finite(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // A leading '+' is skipped because from_chars does not accept it.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  // For example, "12.5 \r" passes, "12.5x" fails, and "inf" parses but fails as not finite.
  if (ec != std::errc() || end == first || !std::isfinite(value)) return false;
  for (const char* p = end; p != last; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\v' && *p != '\f') return false;
  }
  return true;
}

void strip_bom(std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
}

void move_to_front(std::vector<std::string>& list, const std::string& endpoint) {
  const auto it = std::find(list.begin(), list.end(), endpoint);
  // rotate shifts the entries before the match down by one. An endpoint that is not in the list
  // leaves it unchanged.
  if (it != list.end()) std::rotate(list.begin(), it, it + 1);
}

bool write_whole_file_binary(const std::string& path, std::string_view bytes) {
  std::error_code ignored;
  // Folder-creation errors are ignored here. Opening or committing the file then reports the
  // failure.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  ReplacingFile file(path);
  if (!file) return false;
  std::FILE* stream = file.stream();
  if (!stream || std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return false;
  return file.commit() == ReplacingFile::kReplaced;
}

bool read_whole_file(const std::string& path, std::string& bytes, size_t limit) {
  std::vector<char> read;
  if (readFileBytes(path, read, cacheFileLimits(limit)) != FileRead::kRead) return false;
  bytes.assign(read.begin(), read.end());
  return true;
}

}  // namespace kelvo
