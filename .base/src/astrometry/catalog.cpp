/*
 * Forwards catalogue queries to the owned CatalogService, choosing its arguments from the source.
 */
#include "astrometry/catalog.h"

namespace kelvo {

Catalog::Catalog(HttpClient& http) : service_(http) {}

std::shared_ptr<CatalogRequest> Catalog::query(Source source, const WCSModel& wcs, float magLimit,
                                               std::function<void(CatalogQueryResult)> callback) {
  // Without a valid WCS the cone scale is 1. The two sources differ only in the fifth argument,
  // which is true for SIMBAD.
  const float scale = wcs.ok ? wcs.catalogConeScaleForFullFrame() : 1.0f;
  switch (source) {
    case Source::GaiaDr3:
      return service_.queryFieldAsync(wcs, false, scale, magLimit, false, std::move(callback));
    case Source::SimbadDeepSky:
      return service_.queryFieldAsync(wcs, false, scale, magLimit, true, std::move(callback));
  }
  CatalogQueryResult result;
  result.error = "unsupported catalog source";
  if (callback) callback(std::move(result));
  return nullptr;
}

}  // namespace kelvo
