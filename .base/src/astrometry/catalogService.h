#pragma once
// CatalogService: runs one catalogue query at a time, keeps the in-memory set that
// queries of the same cone reuse, and the current order of the Gaia and SIMBAD TAP
// endpoints (filled from the address table; an endpoint that answers moves first).
// No lock: every call and every HTTP completion happens on one thread, the one that
// pumps the HTTP client's delivery queue ("main"); debug builds check it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "astrometry/catalogObject.h"

namespace kelvo {

class CatalogQueryOperation;
class HttpClient;

class CatalogService {
public:
  // timeoutMs: each TAP request's whole time.
  explicit CatalogService(HttpClient& http, int64_t timeoutMs = 10000);
  CatalogService(const CatalogService&) = delete;
  CatalogService& operator=(const CatalogService&) = delete;

  // Cancels the query started last, if still running, and starts a new one. The
  // callback may run before this returns (no usable cone, memory or disk hits).
  std::shared_ptr<CatalogRequest> queryFieldAsync(const WCSModel& wcs, bool names, float scale, float mag, bool dsos,
                                                  std::function<void(CatalogQueryResult)> callback);

  // A copy ordered by prominence, cut to count.
  static std::vector<CatalogObject> getProminentObjects(const std::vector<CatalogObject>& objects, size_t count);

private:
  friend class CatalogQueryOperation;

  void checkThread() const;

  HttpClient& http_;
  int64_t timeoutMs_;
  std::thread::id thread_;
  std::vector<std::string> gaiaEndpoints_;
  std::vector<std::string> simbadEndpoints_;
  std::weak_ptr<CatalogQueryOperation> current_;
  std::vector<CatalogObject> setObjects_;
  bool hasSet_ = false;
  bool named_ = false;
  bool hasDsos_ = false;
  WCSField setField_;
  float setMag_ = -1;
};

}  // namespace kelvo
