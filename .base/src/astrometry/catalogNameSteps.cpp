// The names option of a catalogue query: Gaia stars of the set named from the
// identifiers SIMBAD holds for them, chunk by chunk, each chunk's replies cached.
#include <algorithm>

#include "astrometry/catalogGaia.h"
#include "astrometry/catalogQueryOperation.h"
#include "astrometry/catalogService.h"
#include "astrometry/catalogText.h"
#include "astrometry/simbadCache.h"
#include "astrometry/simbadText.h"
#include "common/format.h"
#include "common/log.h"

namespace kelvo {

namespace {

// Set entries per SIMBAD ident query; a set of 150 is asked in chunks of 64, 64 and 22.
constexpr size_t kNameChunk = 64;
// SIMBAD objects per alias query; 170 objects are asked as 80, 80 and 10.
constexpr size_t kAliasChunk = 80;

// Hashes each byte by XOR and then multiplication in 64 bits, giving a file name that depends only
// on the query key.
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string cachePath(const char* folder, std::string_view key) {
  const std::string name = format_string("%016llx.tsv", static_cast<unsigned long long>(fnv1a(key)));
  // The ident and alias replies are cached in separate folders, so equal keys of the two kinds
  // cannot share a file.
  return (simbad_tap_cache_dir() / folder / name).string();
}

// A key read from a reply or a cache file goes into an ADQL string literal.
std::string adqlQuoted(std::string_view text) {
  // Each single quote is doubled, so a key such as O'x becomes O''x and cannot end the literal
  // early.
  std::string quoted;
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

bool unusable(std::string& body) {
  // A byte order mark is removed first, so it does not hide a body's first character; a body
  // starting with '<' is markup, not TSV.
  strip_bom(body);
  return body.empty() || body.front() == '<';
}

// Returns the value of the first listed column the row has, trying the names in order; the pointer
// points into row and lives only as long as it does.
const std::string* firstColumn(const std::map<std::string, std::string>& row, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto it = row.find(name);
    if (it != row.end()) return &it->second;
  }
  return nullptr;
}

// An ident reply's row: a Gaia key, the SIMBAD object and its main identifier.
bool readIdentRow(const std::map<std::string, std::string>& row, std::string& key, long long& oid, std::string& main) {
  const std::string* id = firstColumn(row, {"i.id", "ident.id", "id"});
  const std::string* oidText = firstColumn(row, {"oid"});
  const std::string* mainText = firstColumn(row, {"main_id", "b.main_id"});
  // A row missing any column or with an unreadable oid yields nothing; a key without a usable Gaia
  // source key is refused as well.
  if (!id || !oidText || !mainText || !parse_simbad_oid(*oidText, oid)) return false;
  key = gaia_dr3_source_key(*id);
  main = normalize_simbad_text(*mainText);
  return !key.empty();
}

// An alias reply's row: the SIMBAD object and one of its identifiers.
bool readAliasRow(const std::map<std::string, std::string>& row, long long& oid, std::string& name) {
  const std::string* oidText = firstColumn(row, {"oidref"});
  const std::string* id = firstColumn(row, {"id"});
  if (!oidText || !id || !parse_simbad_oid(*oidText, oid)) return false;
  name = normalize_simbad_text(*id);
  return !name.empty();
}

// The shape a reply or cache file must hold to be used: these columns in the header and rows that
// read through readIdentRow.
const SimbadReplyShape& identShape() {
  static const SimbadReplyShape shape{{"oid", "main_id"}, [](const std::map<std::string, std::string>& row) {
                                        std::string key, main;
                                        long long oid = 0;
                                        return readIdentRow(row, key, oid, main);
                                      }};
  return shape;
}

const SimbadReplyShape& aliasShape() {
  static const SimbadReplyShape shape{{"oidref", "id"}, [](const std::map<std::string, std::string>& row) {
                                        std::string name;
                                        long long oid = 0;
                                        return readAliasRow(row, oid, name);
                                      }};
  return shape;
}

}  // namespace

void CatalogQueryOperation::beginNextNameChunk() {
  if (finished_) return;
  std::vector<CatalogObject>& set = service_.setObjects_;
  // Past the last chunk the set counts as named only if no ident or alias query failed, so a later
  // query retries the names; the deep-sky step follows either way.
  if (namePosition_ >= set.size()) {
    if (!identFailed_) service_.named_ = true;
    log_file::global().message("[catalog] SIMBAD ident names: completed objects=%zu", set.size());
    beginDsoSupplement();
    return;
  }
  chunkBegin_ = namePosition_;
  chunkEnd_ = std::min(set.size(), namePosition_ + kNameChunk);
  // The position moves past the chunk before any request, so each chunk is asked once whether it
  // succeeds or fails.
  namePosition_ = chunkEnd_;
  std::string list;
  std::vector<std::string> keys;
  for (size_t i = chunkBegin_; i < chunkEnd_; ++i) {
    // Only stars with a Gaia key can be matched by the ident query; other entries of the chunk
    // keep their names.
    if (set[i].kind != kCatalogStar) continue;
    std::string key = gaia_dr3_source_key(set[i].id);
    if (key.empty()) continue;
    if (!list.empty()) list += ", ";
    list += "'Gaia DR3 " + adqlQuoted(key) + "'";
    keys.push_back(std::move(key));
  }
  if (keys.empty()) {
    // A chunk with no keys has nothing to ask, so the next chunk starts at once.
    beginNextNameChunk();
    return;
  }
  // The keys are sorted before hashing so the same stars in a different order reuse the same cache
  // file.
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const std::string& key : keys) joined += (joined.empty() ? "" : ",") + key;
  const std::string adql =
      "SELECT i.id, b.oid AS oid, b.main_id AS main_id FROM ident AS i INNER JOIN basic AS b ON i.oidref = b.oid "
      "WHERE i.id IN (" +
      list + ")";
  requestTapCached(adql, identShape(), cachePath("ident", joined), "ident", [this](bool ok, std::string body) {
    if (!ok) {
      log_file::global().message("[catalog] SIMBAD ident TAP failed: %s", body.c_str());
      // A failed chunk leaves its stars unnamed and the set unmarked, and naming goes on with the
      // next chunk.
      identFailed_ = true;
      beginNextNameChunk();
      return;
    }
    onNameIdentBody(std::move(body));
  });
}

void CatalogQueryOperation::onNameIdentBody(std::string body) {
  if (unusable(body)) {
    log_file::global().message("[catalog] SIMBAD ident TAP unusable response (first 240 chars): %.240s", body.c_str());
    identFailed_ = true;
    beginNextNameChunk();
    return;
  }
  // The map holds only the current chunk's rows; a Gaia key listed twice keeps the last row read.
  identMap_.clear();
  for (const auto& row : parse_simbad_tap_tsv_rows(body)) {
    std::string key, main;
    long long oid = 0;
    if (readIdentRow(row, key, oid, main)) identMap_[std::move(key)] = {oid, std::move(main)};
  }
  std::vector<long long> oids;
  for (size_t i = chunkBegin_; i < chunkEnd_; ++i) {
    const auto it = identMap_.find(gaia_dr3_source_key(service_.setObjects_[i].id));
    if (it != identMap_.end()) oids.push_back(it->second.first);
  }
  // The callback runs after every alias chunk is done, or at once when there are no objects to
  // ask.
  beginAliases(std::move(oids), [this](std::map<long long, std::vector<std::string>> aliases) {
    // An alias failure also blocks the set from being marked as named.
    if (aliasFailed_) identFailed_ = true;
    size_t matched = 0;
    for (size_t i = chunkBegin_; i < chunkEnd_; ++i) {
      CatalogObject& star = service_.setObjects_[i];
      const auto it = identMap_.find(gaia_dr3_source_key(star.id));
      if (it == identMap_.end()) continue;
      // Operator[] gives an empty alias list for an object whose aliases were not returned, so the
      // main identifier alone decides the name.
      std::string name = choose_primary_name(it->second.second, aliases[it->second.first]);
      // An empty choice keeps whatever name the star had.
      if (name.empty()) continue;
      star.name = std::move(name);
      ++matched;
    }
    log_file::global().message("[catalog] SIMBAD ident names: chunk off=%zu matched=%zu map=%zu", chunkBegin_,
                               matched, identMap_.size());
    beginNextNameChunk();
  });
}

void CatalogQueryOperation::beginAliases(std::vector<long long> oids,
                                         std::function<void(std::map<long long, std::vector<std::string>>)> callback) {
  // Nonpositive ids are dropped and the rest sorted and made unique, so each object is asked once
  // and chunk lists come out in a fixed order for cache keys.
  oids.erase(std::remove_if(oids.begin(), oids.end(), [](long long oid) { return oid <= 0; }), oids.end());
  std::sort(oids.begin(), oids.end());
  oids.erase(std::unique(oids.begin(), oids.end()), oids.end());
  aliasOids_ = std::move(oids);
  aliasMap_.clear();
  aliasCallback_ = std::move(callback);
  aliasPosition_ = 0;
  aliasFailed_ = false;
  beginNextAliasChunk();
}

void CatalogQueryOperation::beginNextAliasChunk() {
  if (finished_) return;
  // At the end each object's identifiers are sorted and deduplicated, since repeated chunks or
  // replies may list one twice.
  if (aliasPosition_ >= aliasOids_.size()) {
    for (auto& [oid, names] : aliasMap_) {
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    // Exchanging the callback out ensures it runs at most once, and not at all after finish() has
    // cleared it.
    const auto callback = std::exchange(aliasCallback_, nullptr);
    if (callback) callback(std::move(aliasMap_));
    return;
  }
  const size_t end = std::min(aliasOids_.size(), aliasPosition_ + kAliasChunk);
  std::string list;
  for (size_t i = aliasPosition_; i < end; ++i) list += format_string(i == aliasPosition_ ? "%lld" : ",%lld", aliasOids_[i]);
  aliasPosition_ = end;
  requestTapCached("SELECT oidref, id FROM ident WHERE oidref IN (" + list + ")", aliasShape(),
                   cachePath("alias", list), "alias", [this](bool ok, std::string body) {
                     if (!ok) {
                       // A failed chunk is marked and skipped, while an unusable body is skipped
                       // without marking; either way the next chunk follows.
                       aliasFailed_ = true;
                       log_file::global().message("[catalog] SIMBAD alias query failed: %s", body.c_str());
                     } else if (!unusable(body)) {
                       for (const auto& row : parse_simbad_tap_tsv_rows(body)) {
                         std::string name;
                         long long oid = 0;
                         if (readAliasRow(row, oid, name)) aliasMap_[oid].push_back(std::move(name));
                       }
                     }
                     beginNextAliasChunk();
                   });
}

void CatalogQueryOperation::requestTapCached(const std::string& adql, SimbadReplyShape shape, const std::string& path,
                                             const char* label, TapCallback callback) {
  const std::string file = std::filesystem::path(path).filename().string();
  std::string cached;
  // A cached body is used only if it still holds the reply shape; a hit calls the callback before
  // this method returns.
  if (simbad_tap_cache_read(path, cached) && simbad_tap_reply_holds(cached, shape)) {
    log_file::global().message("[catalog] SIMBAD tap cache hit (%s): %s", label, file.c_str());
    callback(true, std::move(cached));
    return;
  }
  requestTap(adql, std::move(shape), [path, file, label, callback = std::move(callback)](bool ok, std::string body) {
    // Only successful, non-empty bodies that do not start with '<' are stored; the callback gets
    // the reply whether or not the write worked.
    if (ok && !body.empty() && body.front() != '<' && simbad_tap_cache_write(path, body)) {
      log_file::global().message("[catalog] SIMBAD tap cache saved (%s): %s", label, file.c_str());
    }
    callback(ok, std::move(body));
  });
}

}  // namespace kelvo
