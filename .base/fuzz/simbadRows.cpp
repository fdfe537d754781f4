// Feeds arbitrary text to the SIMBAD readers as a TAP reply and as a cache file. Rows
// are read no further than asked for and are the first rows of the whole reply; the
// text, identifier and type rules take any value; a reply whose rows all fail is never
// taken, one without rows always is; a cached reply reads back usable.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "astrometry/catalogText.h"
#include "astrometry/simbadCache.h"
#include "astrometry/simbadText.h"

namespace fs = std::filesystem;

namespace {

const std::string& cachePath() {
  static const std::string path = [] {
    const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = root / ("kelvo-fuzz-simbad-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / "cone.tsv").string();
  }();
  return path;
}

void checkUsable(const std::string& path) {
  std::string body;
  if (kelvo::simbad_tap_cache_read(path, body) && (body.empty() || body.front() == '<')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr size_t kRows = 64;
  const auto rows = kelvo::parse_simbad_tap_tsv_rows(text, kRows);
  const auto all = kelvo::parse_simbad_tap_tsv_rows(text);
  if (rows.size() > kRows || rows.size() > all.size()) std::abort();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != all[i]) std::abort();
  }
  for (const auto& row : rows) {
    std::vector<std::string> ids;
    for (const auto& [column, value] : row) {
      const std::string otype = kelvo::simbad_normalize_otype(value);
      kelvo::simbad_otype_kind(otype);
      if (kelvo::identifier_rank(value) < 0) std::abort();
      ids.push_back(kelvo::normalize_simbad_text(value));
      long long oid = 0;
      if (kelvo::parse_simbad_oid(value, oid) && oid <= 0) std::abort();
      double number = 0;
      if (kelvo::parse_finite(value, number) && !std::isfinite(number)) std::abort();
    }
    const auto main = row.find("main_id");
    kelvo::choose_primary_name(main == row.end() ? std::string_view() : std::string_view(main->second), ids);
  }

  // Rows that all fail say nothing, and a reply without rows is an empty field.
  const auto readsNothing = [](const std::map<std::string, std::string>&) { return false; };
  const auto readsAll = [](const std::map<std::string, std::string>&) { return true; };
  if (kelvo::simbad_tap_rows_readable(text, {{}, readsNothing, kRows}) != rows.empty()) std::abort();
  if (!kelvo::simbad_tap_rows_readable(text, {{}, readsAll, kRows})) std::abort();

  if (!kelvo::simbad_tap_cache_write(cachePath(), text)) std::abort();
  checkUsable(cachePath());
  if (!kelvo::write_whole_file_binary(cachePath(), text)) std::abort();
  checkUsable(cachePath());
  return 0;
}
