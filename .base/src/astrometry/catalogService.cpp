/*
 * Starts catalogue queries on the thread that created the service, keeping at most one running.
 * Each new query cancels the previous operation, which the service holds only through a weak
 * pointer, then starts a new CatalogQueryOperation with the caller's callback. The constructor
 * records that thread for checkThread and copies the Gaia and SIMBAD endpoint lists from the
 * address table. A static helper ranks objects by prominence.
 */
#include "astrometry/catalogService.h"

#include <algorithm>
#include <cassert>

#include "astrometry/catalogQueryOperation.h"
#include "common/serviceAddresses.h"

namespace kelvo {

CatalogService::CatalogService(HttpClient& http, int64_t timeoutMs)
    : http_(http),
      timeoutMs_(timeoutMs),
      thread_(std::this_thread::get_id()),
      gaiaEndpoints_(serviceAddresses().gaiaTap),
      simbadEndpoints_(serviceAddresses().simbadTap) {}

void CatalogService::checkThread() const { assert(thread_ == std::this_thread::get_id()); }

std::shared_ptr<CatalogRequest> CatalogService::queryFieldAsync(const WCSModel& wcs, bool names, float scale,
                                                                float mag, bool dsos,
                                                                std::function<void(CatalogQueryResult)> callback) {
  checkThread();
  // lock succeeds only while something else, such as the caller or a pending request, still owns
  // the earlier operation.
  if (const std::shared_ptr<CatalogQueryOperation> previous = current_.lock()) previous->cancel();
  auto operation = std::make_shared<CatalogQueryOperation>(*this, wcs, names, scale, mag, dsos, std::move(callback));
  // Set before start: the callback may run inside start and begin a further query, and that
  // query's assignment must not be overwritten by this older one.
  current_ = operation;
  operation->start();
  return operation;
}

std::vector<CatalogObject> CatalogService::getProminentObjects(const std::vector<CatalogObject>& objects,
                                                               size_t count) {
  // Empty input or a count of zero gives an empty list. Otherwise, for example, 10 objects with
  // count 3 are all sorted and the 3 most prominent are kept.
  if (objects.empty() || count == 0) return {};
  std::vector<CatalogObject> sorted = objects;
  std::sort(sorted.begin(), sorted.end(), catalog_object_more_prominent);
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

}  // namespace kelvo
