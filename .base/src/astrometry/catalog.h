#pragma once
// Catalog: what the application sees of the catalogue services. Owns its
// CatalogService for the whole run. Every call, and every callback, happens on the
// "main" thread (the one that pumps the HTTP client's delivery queue); other threads
// post their query there.
#include <functional>
#include <memory>

#include "astrometry/catalogObject.h"
#include "astrometry/catalogService.h"

namespace kelvo {

class HttpClient;

class Catalog {
public:
  enum class Source : int32_t { GaiaDr3 = 0, SimbadDeepSky = 1 };

  explicit Catalog(HttpClient& http);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Gaia DR3 stars with reference colors, or SIMBAD deep-sky objects, in a cone that
  // reaches the frame's corners. The callback runs exactly once, maybe before this
  // returns; an unsupported source answers at once and returns no handle.
  std::shared_ptr<CatalogRequest> query(Source source, const WCSModel& wcs, float magLimit,
                                        std::function<void(CatalogQueryResult)> callback);

private:
  CatalogService service_;
};

}  // namespace kelvo
