/*
 * Runs one catalogue query to its single finish. It first checks the service's in-memory set, then
 * the Gaia disk cache, and only then the Gaia TAP endpoints in turn. Whichever source answers
 * becomes the service's shared set, capped to the brightest stars. Enrichment follows: SIMBAD
 * names in chunks when asked for, then the deep-sky supplement. Each HTTP completion holds a
 * shared reference to the operation, and every step checks finished_ first, so a late reply after
 * cancel or finish does nothing.
 */
#include "astrometry/catalogQueryOperation.h"

#include <algorithm>
#include <utility>

#include "astrometry/catalogGaia.h"
#include "astrometry/catalogService.h"
#include "astrometry/catalogText.h"
#include "common/httpClient.h"
#include "common/log.h"

namespace kelvo {

namespace {

// At most this many of a reply's stars, the brightest, are kept in the set.
constexpr size_t kSetCap = 400;


}  // namespace

CatalogQueryOperation::CatalogQueryOperation(CatalogService& service, const WCSModel& wcs, bool names, float scale,
                                             float mag, bool dsos, std::function<void(CatalogQueryResult)> callback)
    : service_(service), names_(names), scale_(scale), mag_(mag), dsos_(dsos), callback_(std::move(callback)) {
  // A query without a usable WCS cone is still constructed; start() then finishes it at once with
  // an empty result and a zero field.
  valid_ = wcs.ok && wcs.radiusDeg() > 0;
  if (valid_) {
    field_ = wcs.toField();
    baseRadius_ = field_.radiusDeg;
    // The scale widens the searched cone, for example 0.5 degrees at scale 1.2 gives 0.6;
    // baseRadius_ keeps the unscaled value for the log.
    if (scale_ > 0) field_.radiusDeg *= scale_;
  }
  wcsWidth_ = wcs.width;
  wcsHeight_ = wcs.height;
}

void CatalogQueryOperation::start() {
  if (!valid_) {
    finish({});
    return;
  }
  // The set held in memory is reused only for the same cone and magnitude, and only if it holds no
  // deep-sky objects unless this query wants them too.
  if (service_.hasSet_ && field_.same(service_.setField_) && service_.setMag_ == mag_ &&
      (!service_.hasDsos_ || dsos_)) {
    label_ = "cache hit";
    enrich();
    return;
  }
  // A deep-sky-only query needs no Gaia stars, so the shared set is emptied and marked absent
  // before the supplement runs.
  if (dsos_ && !names_) {
    label_ = "simbad-dso";
    rawCount_ = keptCount_ = 0;
    service_.setObjects_.clear();
    service_.hasSet_ = false;
    service_.hasDsos_ = false;
    beginDsoSupplement();
    return;
  }
  const std::string path = gaiaCachePath(field_, mag_);
  GaiaCache cached = readGaiaCache(path);
  if (cached.impossible > 0) {
    log_file::global().message("[catalog-cache] load dropped %zu lines with impossible values: %s", cached.impossible,
                               path.c_str());
  }
  switch (cached.status) {
    case GaiaCacheStatus::kHit:
      log_file::global().message("[catalog-cache] load hit: %s stars=%zu", path.c_str(), cached.stars.size());
      setBaseObjects(std::move(cached.stars), "disk");
      return;
    case GaiaCacheStatus::kMissing:
      log_file::global().message("[catalog-cache] load miss: %s", path.c_str());
      break;
    case GaiaCacheStatus::kBadHeader:
      log_file::global().message("[catalog-cache] load invalid header: %s", path.c_str());
      break;
    case GaiaCacheStatus::kEmpty:
      log_file::global().message("[catalog-cache] load empty body: %s", path.c_str());
      break;
  }
  log_file::global().message("[catalog] Gaia DR3: ra=%.5f dec=%.5f radius=%.4f mag<=%.2f", field_.raDeg,
                             field_.decDeg, field_.radiusDeg, static_cast<double>(mag_));
  // The endpoint list is copied here, so a reordering of the service's list during the query does
  // not shift the indexes being tried.
  requestGaia(0, service_.gaiaEndpoints_, gaiaConeAdql(field_, mag_), {});
}

void CatalogQueryOperation::cancel() {
  service_.checkThread();
  if (finished_) return;
  // Taking request_ out first means a request is never cancelled twice, and the HTTP layer's
  // cancelled reply finds finished_ already set.
  if (const std::shared_ptr<HttpRequest> request = std::exchange(request_, nullptr)) request->cancel();
  finishCancelled();
}

std::shared_ptr<HttpRequest> CatalogQueryOperation::fetch(const std::string& url,
                                                          std::function<void(HttpResponse)> callback) {
  HttpOptions options;
  options.timeoutMs = service_.timeoutMs_;
  options.bodyLimit = kCatalogReplyLimit;
  options.maxRedirects = 5;
  return service_.http_.get(url, std::move(callback), std::move(options));
}

void CatalogQueryOperation::requestGaia(size_t endpoint, std::vector<std::string> endpoints, std::string adql,
                                        std::string lastError) {
  if (finished_) return;
  // Every endpoint has failed; the last error is reduced by catalog_user_error to a short text
  // such as "bad response" or "HTTP <status>".
  if (endpoint >= endpoints.size()) {
    CatalogQueryResult result;
    result.error = catalog_user_error(lastError.empty() ? "network error" : lastError);
    finish(std::move(result));
    return;
  }
  const std::string url =
      endpoints[endpoint] + "?REQUEST=doQuery&LANG=ADQL&FORMAT=tsv&QUERY=" + HttpClient::urlEncode(adql);
  // The captured shared_from_this keeps the operation alive until the reply arrives, even if the
  // caller has dropped its handle.
  request_ = fetch(url, [self = shared_from_this(), endpoint, endpoints, adql](HttpResponse response) mutable {
    self->onGaiaReply(endpoint, std::move(endpoints), std::move(adql), std::move(response));
  });
}

void CatalogQueryOperation::onGaiaReply(size_t endpoint, std::vector<std::string> endpoints, std::string adql,
                                        HttpResponse response) {
  service_.checkThread();
  request_.reset();
  if (finished_) return;
  if (response.cancelled) {
    finishCancelled();
    return;
  }
  std::string error = response.error;
  // A transport success whose body is an error status or lacks the needed columns is treated like
  // a failure, so the next endpoint is tried.
  if (response.ok && gaiaReplyRejected(response.body)) error = "bad response";
  if (!response.ok || !error.empty()) {
    if (error.empty()) error = "network error";
    log_file::global().message("[catalog] Gaia tap failed %s: %s", endpoints[endpoint].c_str(), error.c_str());
    requestGaia(endpoint + 1, std::move(endpoints), std::move(adql), std::move(error));
    return;
  }
  if (endpoint != 0) {
    // An endpoint that answered after earlier ones failed moves to the front of the service's
    // list, so later queries try it first.
    move_to_front(service_.gaiaEndpoints_, endpoints[endpoint]);
    log_file::global().message("[catalog] Gaia tap using %s", endpoints[endpoint].c_str());
  }
  GaiaReply reply = parseGaiaReply(response.body, mag_);
  if (reply.headerSeen) {
    log_file::global().message("[catalog] Gaia response: stars=%zu", reply.stars.size());
  } else {
    log_file::global().message("[catalog] Gaia response: unexpected (no header)");
  }
  if (reply.impossible > 0) {
    log_file::global().message("[catalog] Gaia response: dropped %zu rows with impossible values", reply.impossible);
  }
  if (reply.cut) {
    log_file::global().message("[catalog] Gaia response: rows past the first %zu ignored", kGaiaConeRows);
  }
  // An empty star list finishes with an error and is not written to the disk cache, so the next
  // query asks the network again.
  if (reply.stars.empty()) {
    CatalogQueryResult result;
    result.error = "Gaia response contains no usable stars";
    finish(std::move(result));
    return;
  }
  const std::string path = gaiaCachePath(field_, mag_);
  // A failed cache write is only logged; the stars are still used.
  const bool stored = write_whole_file_binary(path, gaiaCacheText(reply.stars));
  log_file::global().message("[catalog-cache] store: %s stars=%zu ok=%d", path.c_str(), reply.stars.size(),
                             stored ? 1 : 0);
  setBaseObjects(std::move(reply.stars), "gaia");
}

void CatalogQueryOperation::setBaseObjects(std::vector<CatalogObject> objects, const char* label) {
  if (finished_) return;
  label_ = label;
  rawCount_ = objects.size();
  // The sort is stable, so stars of equal magnitude keep their reply order; for 1500 usable stars
  // rawCount_ is 1500 and keptCount_ is 400.
  std::stable_sort(objects.begin(), objects.end(),
                   [](const CatalogObject& a, const CatalogObject& b) { return a.mag < b.mag; });
  if (objects.size() > kSetCap) objects.resize(kSetCap);
  keptCount_ = objects.size();
  service_.setObjects_ = std::move(objects);
  service_.setField_ = field_;
  service_.setMag_ = mag_;
  service_.hasSet_ = true;
  service_.hasDsos_ = false;
  enrich();
}

void CatalogQueryOperation::enrich() {
  // Names are fetched only when asked for, when there is something to name, and when the shared
  // set is not yet named by an earlier query.
  if (names_ && !service_.setObjects_.empty() && !service_.named_) {
    namePosition_ = 0;
    beginNextNameChunk();
    return;
  }
  beginDsoSupplement();
}

void CatalogQueryOperation::finishSuccess() {
  const std::vector<CatalogObject>& set = service_.setObjects_;
  const size_t stars = static_cast<size_t>(
      std::count_if(set.begin(), set.end(), [](const CatalogObject& o) { return o.kind == kCatalogStar; }));
  log_file::global().message(
      "[catalog] queryFieldAsync: ra=%.6f dec=%.6f r_deg=%.5f (r_base=%.5f * scale=%.4f) mag<=%.2f wcs=%dx%d "
      "options(names=%d dsos=%d) | source=%s raw=%zu after_cap=%zu final=%zu stars=%zu",
      field_.raDeg, field_.decDeg, field_.radiusDeg, baseRadius_, static_cast<double>(scale_),
      static_cast<double>(mag_), wcsWidth_, wcsHeight_, names_ ? 1 : 0, dsos_ ? 1 : 0, label_.c_str(), rawCount_,
      keptCount_, set.size(), stars);
  CatalogQueryResult result;
  // A deep-sky failure becomes the query's error only without the names option; with names, the
  // set is returned and the failure is dropped.
  if (!dsoError_.empty() && !names_) {
    result.error = std::exchange(dsoError_, {});
  } else {
    result.objects = set;
  }
  finish(std::move(result));
}

void CatalogQueryOperation::finishCancelled() {
  CatalogQueryResult result;
  result.cancelled = true;
  result.error = "cancelled";
  finish(std::move(result));
}

void CatalogQueryOperation::finish(CatalogQueryResult result) {
  if (finished_) return;
  finished_ = true;
  request_.reset();
  // Clearing the alias callback stops a pending alias chain from calling back into naming after
  // the query has ended.
  aliasCallback_ = nullptr;
  result.field = valid_ ? field_ : WCSField{};
  // The callback is copied first, so the call does not depend on callback_ staying alive while the
  // callback runs.
  const std::function<void(CatalogQueryResult)> callback = callback_;
  if (callback) callback(std::move(result));
}

}  // namespace kelvo
