// The SIMBAD steps of a catalogue query: the deep-sky supplement and its TAP requests.
#include <algorithm>
#include <map>
#include <set>

#include "astrometry/catalogGaia.h"
#include "astrometry/catalogQueryOperation.h"
#include "astrometry/catalogService.h"
#include "astrometry/catalogText.h"
#include "astrometry/simbadCache.h"
#include "astrometry/simbadText.h"
#include "common/format.h"
#include "common/httpClient.h"
#include "common/log.h"

namespace kelvo {

namespace {

// One SIMBAD object built from the cone rows that share its oid. The join with ident yields one
// row per identifier, so the first row fills the fields and every row adds to ids.
struct SimbadConeCandidate {
  long long oid = 0;
  std::string mainId;
  std::vector<std::string> ids;
  std::string otype;
  double ra = 0, dec = 0;
  double dimMajor = 0, dimMinor = 0, angle = 0;
};

// Rejected: empty, HTML, or an error text after a byte order mark and white space.
bool simbadBodyRejected(std::string_view body) {
  // The '<' test looks at the first byte before any byte order mark is removed.
  if (body.empty() || body.front() == '<') return true;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const size_t start = body.find_first_not_of("\t\n\r ");
  // A body of only white space is not rejected here, and neither is one shorter than five
  // characters after the white space; the column checks decide.
  if (start == std::string_view::npos) return false;
  const std::string_view head = body.substr(start, 5);
  if (head.size() < 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    // OR-ing 0x20 lowercases ASCII letters ('E' 0x45 becomes 'e' 0x65), so "ERROR" and "Error"
    // match. Only the first five characters are compared.
    if ((head[i] | 0x20) != "error"[i]) return false;
  }
  return true;
}

// The rows the cone query asks for ("TOP 64").
constexpr size_t kConeRows = 64;
// No object's axis spans more than the sky's half circle, in arcminutes.
constexpr double kLargestAxis = 180 * 60;

// What a cone reply's row must give.
struct ConeRow {
  long long oid = 0;
  double ra = 0, dec = 0;
  std::string mainId;
};
// unreadable: a column is missing, does not parse, or the name is empty after normalising.
// impossible: the values parse but lie off the sky or have a distance outside [0, 180]. read: the
// row is usable.
enum class ConeRowRead { unreadable, impossible, read };

ConeRowRead readConeRow(const std::map<std::string, std::string>& row, ConeRow& read) {
  const auto oidIt = row.find("oid");
  const auto mainIt = row.find("main_id");
  const auto raIt = row.find("ra");
  const auto decIt = row.find("dec");
  const auto distIt = row.find("dist");
  if (oidIt == row.end() || mainIt == row.end() || raIt == row.end() || decIt == row.end() || distIt == row.end()) {
    return ConeRowRead::unreadable;
  }
  double dist = 0;
  if (!parse_simbad_oid(oidIt->second, read.oid) || !parse_finite(raIt->second, read.ra) ||
      !parse_finite(decIt->second, read.dec) || !parse_finite(distIt->second, dist)) {
    return ConeRowRead::unreadable;
  }
  // sky_position_valid may rewrite read.ra from 360 to 0.
  if (!sky_position_valid(read.ra, read.dec) || dist < 0 || dist > 180) return ConeRowRead::impossible;
  read.mainId = normalize_simbad_text(mainIt->second);
  return read.mainId.empty() ? ConeRowRead::unreadable : ConeRowRead::read;
}

// The columns a cone reply cannot do without, and a row that reads among its first 64.
const SimbadReplyShape& coneShape() {
  // Built once. The validator throws away the parsed row and only checks whether it reads.
  static const SimbadReplyShape shape{{"oid", "main_id", "ra", "dec", "dist"},
                                      [](const std::map<std::string, std::string>& row) {
                                        ConeRow read;
                                        return readConeRow(row, read) == ConeRowRead::read;
                                      },
                                      kConeRows};
  return shape;
}

// A column's number within [low, high]; 0 when absent or outside.
double optionalNumber(const std::map<std::string, std::string>& row, const char* column, double low, double high) {
  const auto it = row.find(column);
  double value = 0;
  // For example, an absent dimmajor or one of "-5" both give 0, so 0 also stands for unknown.
  if (it == row.end() || !parse_finite(it->second, value) || value < low || value > high) return 0;
  return value;
}

}  // namespace

// Adds SIMBAD deep-sky objects to the service's set, either from the on-disk cone cache or from a
// TAP request. Both paths end in processDsoBodies.
void CatalogQueryOperation::beginDsoSupplement() {
  // Nothing to add when deep-sky objects were not asked for or the held set already has them, so
  // the operation finishes at once.
  if (!dsos_ || service_.hasDsos_) {
    finishSuccess();
    return;
  }
  const std::string stem = simbad_cone_cache_stem(field_);
  // The cache file is cone/<stem>_canonical.tsv under the SIMBAD cache folder, and the stem is
  // derived from the field.
  const std::string path = (simbad_tap_cache_dir() / "cone" / (stem + "_canonical.tsv")).string();
  std::string cached;
  // A cached reply without the columns or without a readable row (of an earlier
  // version, or damaged) is absent.
  if (simbad_tap_cache_read(path, cached) && simbad_tap_reply_holds(cached, coneShape())) {
    log_file::global().message("[catalog] SIMBAD tap cache hit (cone): %s", stem.c_str());
    dsoBodyOk_ = true;
    dsoBody_ = std::move(cached);
    // A cache hit processes and finishes inside this call.
    processDsoBodies();
    return;
  }
  // Asks for up to 64 distinct rows in the field's cone whose identifier starts with M, NGC, IC or
  // Sh2-, nearest first ("%%" prints a literal %). Each identifier takes its own row, so fewer
  // than 64 objects may come back. The radius is floored at 1e-9 so that a zero or negative field
  // radius still forms a circle.
  const std::string adql = format_string(
      "SELECT DISTINCT TOP 64 basic.oid AS oid, basic.main_id AS main_id, ident.id AS catalog_id, basic.ra AS ra, "
      "basic.dec AS dec, basic.otype_txt AS otype_txt, basic.galdim_majaxis AS dimmajor, basic.galdim_minaxis AS "
      "dimminor, basic.galdim_angle AS dimangle, DISTANCE(POINT('ICRS', basic.ra, basic.dec), POINT('ICRS', %.8f, "
      "%.8f)) AS dist FROM basic JOIN ident ON basic.oid = ident.oidref WHERE CONTAINS(POINT('ICRS', basic.ra, "
      "basic.dec), CIRCLE('ICRS', %.8f, %.8f, %.6f)) = 1 AND (ident.id LIKE 'M %%' OR ident.id LIKE 'NGC %%' OR "
      "ident.id LIKE 'IC %%' OR ident.id LIKE 'Sh2-%%') ORDER BY dist ASC",
      field_.raDeg, field_.decDeg, field_.raDeg, field_.decDeg, std::max(field_.radiusDeg, 1e-9));
  // Capturing this is enough, because requestSimbad's reply handler holds a shared pointer to the
  // operation while it calls back.
  requestTap(adql, coneShape(), [this, stem, path](bool ok, std::string body) {
    dsoBodyOk_ = ok;
    dsoBody_.clear();
    if (ok) {
      dsoBody_ = std::move(body);
    } else {
      log_file::global().message("[catalog] SIMBAD cone supplement failed: %s", body.c_str());
      dsoError_ = catalog_user_error(body);
    }
    // Only a successful, non-empty reply that does not start with '<' is cached. A failed write
    // only skips the log line.
    if (dsoBodyOk_ && !dsoBody_.empty() && dsoBody_.front() != '<' && simbad_tap_cache_write(path, dsoBody_)) {
      log_file::global().message("[catalog] SIMBAD tap cache saved (cone): %s", stem.c_str());
    }
    processDsoBodies();
  });
}

void CatalogQueryOperation::requestTap(const std::string& adql, SimbadReplyShape shape, TapCallback callback) {
  // Passes a copy of the service's current endpoint order, so a reordering during the attempt does
  // not shift the indices being tried.
  requestSimbad(0, service_.simbadEndpoints_, adql, std::move(shape), {}, std::move(callback));
}

// Tries the endpoints in order. On each failure it calls itself with the next index and carries
// the error forward. Past the last endpoint, the callback gets false and the last error, or
// "network error" when no endpoint gave one, for example with an empty list.
void CatalogQueryOperation::requestSimbad(size_t endpoint, std::vector<std::string> endpoints, std::string adql,
                                          SimbadReplyShape shape, std::string lastError, TapCallback callback) {
  if (finished_) return;
  if (endpoint >= endpoints.size()) {
    callback(false, lastError.empty() ? "network error" : lastError);
    return;
  }
  const std::string url =
      endpoints[endpoint] + "?request=doQuery&lang=adql&format=tsv&query=" + HttpClient::urlEncode(adql);
  // The handler copies the endpoints, query and shape so a retry can move them on. It keeps the
  // operation alive through self until the reply arrives.
  request_ = fetch(url, [self = shared_from_this(), endpoint, endpoints, adql, shape = std::move(shape),
                         callback = std::move(callback)](HttpResponse response) mutable {
    self->service_.checkThread();
    self->request_.reset();
    // A reply arriving after the operation finished is dropped.
    if (self->finished_) return;
    // A cancelled request ends the whole operation instead of trying the next endpoint.
    if (response.cancelled) {
      self->finishCancelled();
      return;
    }
    // The checks run in this order: transport failure, HTML or error text, then missing columns,
    // then no readable row. Each later check runs only while no error has been found.
    std::string error = response.ok ? std::string() : response.error;
    if (response.ok && simbadBodyRejected(response.body)) error = "bad response";
    // Garbage, or a table of other columns, would read as a field without objects.
    if (error.empty() && response.ok && !simbad_tap_tsv_has_columns(response.body, shape.columns)) {
      log_file::global().message("[catalog] SIMBAD tap reply lacks the columns asked for (first 120 chars): %.120s",
                                 response.body.c_str());
      error = "bad response";
    }
    // Rows that all fail to read say nothing about the field: not an empty one.
    if (error.empty() && response.ok && !simbad_tap_rows_readable(response.body, shape)) {
      log_file::global().message("[catalog] SIMBAD tap reply has no readable row (first 120 chars): %.120s",
                                 response.body.c_str());
      error = "bad response";
    }
    // A failed response with an empty error text still gets a message, so the retry chain always
    // carries one.
    if (!response.ok && error.empty()) error = "network error";
    if (!error.empty()) {
      log_file::global().message("[catalog] SIMBAD tap failed %s: %s", endpoints[endpoint].c_str(), error.c_str());
      self->requestSimbad(endpoint + 1, std::move(endpoints), std::move(adql), std::move(shape), std::move(error),
                          std::move(callback));
      return;
    }
    // A success on a later endpoint moves it to the front of the service's list for later queries.
    // For example, [A, B, C] with B answering becomes [B, A, C].
    if (endpoint != 0) {
      move_to_front(self->service_.simbadEndpoints_, endpoints[endpoint]);
      log_file::global().message("[catalog] SIMBAD tap using %s", endpoints[endpoint].c_str());
    }
    callback(true, std::move(response.body));
  });
}

// Turns the cone reply into SIMBAD objects appended to the service's set, skipping oids already
// present. A failed or bad reply leaves the set's objects in place but clears hasDsos_. Both
// outcomes finish the operation successfully.
void CatalogQueryOperation::processDsoBodies() {
  if (finished_) return;
  bool failed = false;
  if (dsoBodyOk_) {
    strip_bom(dsoBody_);
    // Checked again after removing the byte order mark, since simbadBodyRejected tests for '<'
    // only before it.
    if (dsoBody_.empty() || dsoBody_.front() == '<') {
      log_file::global().message("[catalog] SIMBAD cone supplement failed");
      dsoError_ = "bad response";
      failed = true;
    }
  } else {
    if (dsoError_.empty()) dsoError_ = "network error";
    failed = true;
  }
  if (failed) {
    service_.hasDsos_ = false;
    // For an operation labelled "simbad-dso", the set as a whole is also marked as not held.
    if (label_ == "simbad-dso") service_.hasSet_ = false;
    finishSuccess();
    return;
  }
  std::map<long long, SimbadConeCandidate> candidates;
  size_t impossible = 0;
  // Reads no more than kConeRows rows, which matches the query's TOP 64.
  for (const auto& row : parse_simbad_tap_tsv_rows(dsoBody_, kConeRows)) {
    ConeRow read;
    const ConeRowRead outcome = readConeRow(row, read);
    if (outcome == ConeRowRead::impossible) ++impossible;
    if (outcome != ConeRowRead::read) continue;
    // The first row for an oid fills the candidate, and later rows with that oid only add
    // identifiers.
    const auto [it, added] = candidates.try_emplace(read.oid);
    SimbadConeCandidate& candidate = it->second;
    if (added) {
      candidate.oid = read.oid;
      candidate.mainId = std::move(read.mainId);
      candidate.ra = read.ra;
      candidate.dec = read.dec;
      if (const auto type = row.find("otype_txt"); type != row.end()) candidate.otype = normalize_simbad_text(type->second);
      candidate.dimMajor = optionalNumber(row, "dimmajor", 0, kLargestAxis);
      candidate.dimMinor = optionalNumber(row, "dimminor", 0, kLargestAxis);
      candidate.angle = optionalNumber(row, "dimangle", -360, 360);
    }
    // For example, two rows for one oid with "M 31" and "NGC 224" give both ids. Repeats are
    // removed below.
    if (const auto id = row.find("catalog_id"); id != row.end()) {
      std::string text = normalize_simbad_text(id->second);
      if (!text.empty()) candidate.ids.push_back(std::move(text));
    }
  }
  // candidates is keyed by oid, so objects are appended in ascending oid order, not in the reply's
  // nearest-first order.
  for (auto& [oid, candidate] : candidates) {
    std::sort(candidate.ids.begin(), candidate.ids.end());
    candidate.ids.erase(std::unique(candidate.ids.begin(), candidate.ids.end()), candidate.ids.end());
  }
  if (impossible > 0) {
    log_file::global().message("[catalog] SIMBAD cone: dropped %zu rows with impossible values", impossible);
  }
  log_file::global().message("[catalog] SIMBAD canonical (overlay): candidates=%zu", candidates.size());
  std::set<std::string> known;
  for (const CatalogObject& object : service_.setObjects_) {
    // rfind(prefix, 0) == 0 tests for the prefix. Only ids built like those below can collide with
    // them.
    if (object.id.rfind("simbad:", 0) == 0) known.insert(object.id);
  }
  size_t appended = 0, named = 0;
  for (const auto& [oid, candidate] : candidates) {
    std::string id = format_string("simbad:%lld", oid);
    if (known.count(id)) continue;
    CatalogObject object;
    object.id = id;
    object.origin = kOriginSimbad;
    object.mag = 99.0;
    object.ra = candidate.ra;
    object.dec = candidate.dec;
    object.dimMajor = candidate.dimMajor;
    object.dimMinor = candidate.dimMinor;
    object.angle = candidate.angle;
    object.otype = simbad_normalize_otype(candidate.otype);
    object.kind = simbad_otype_kind(object.otype);
    // An object whose chosen name is empty is still added, and it is only logged.
    object.name = choose_primary_name(candidate.mainId, candidate.ids);
    if (object.name.empty()) {
      log_file::global().message("[catalog] SIMBAD DSO unnamed: oid=%lld main='%s' catalog_ids=%zu otype='%s'", oid,
                                 candidate.mainId.c_str(), candidate.ids.size(), object.otype.c_str());
    } else {
      ++named;
    }
    service_.setObjects_.push_back(std::move(object));
    known.insert(std::move(id));
    ++appended;
  }
  log_file::global().message("[catalog] SIMBAD cone DSO: appended=%zu named=%zu (candidates=%zu)", appended, named,
                             candidates.size());
  // Only a "simbad-dso" operation records the field and magnitude and marks the set as held and
  // named. Any other operation only marks the deep-sky objects as present.
  if (label_ == "simbad-dso") {
    service_.setField_ = field_;
    service_.setMag_ = mag_;
    service_.hasSet_ = true;
    service_.named_ = true;
  }
  service_.hasDsos_ = true;
  finishSuccess();
}

}  // namespace kelvo
