#pragma once
// The records of the catalogue services: one catalogue entry, a query's result and the
// handle of a running query. Plain values, copied freely between threads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "astrometry/wcsModel.h"

namespace kelvo {

enum CatalogObjectKind : int32_t {
  kCatalogStar = 0,
  kCatalogGalaxy = 1,
  kCatalogQuasar = 2,
  kCatalogNebula = 3,
  kCatalogCluster = 4,
  kCatalogOther = 5,
};

// "star", "galaxy", "quasar", "nebula", "cluster"; "object" for 5 and anything else.
const char* CatalogObjectKindString(CatalogObjectKind kind);

enum CatalogOrigin : int32_t { kOriginGaiaDr3 = 0, kOriginSimbad = 1 };

struct CatalogObject {
  std::string id;     // Gaia DR3 source id digits, or "simbad:<oid>"
  std::string name;   // display name; empty for Gaia stars
  std::string otype;  // normalised SIMBAD object type
  CatalogObjectKind kind = kCatalogOther;
  int32_t origin = kOriginGaiaDr3;
  double mag = 0;  // Gaia G; 99 for SIMBAD objects
  double ra = 0, dec = 0;  // ICRS degrees
  double dimMajor = 0, dimMinor = 0;  // arcminutes
  double angle = 0;  // position angle, degrees
  float r = 1, g = 1, b = 1;  // linear reference color, largest component 1

  // The label text: empty without a name; a star's name alone; otherwise the name and
  // the type (kind 5 with a type) or the kind's word in parentheses.
  std::string fullName() const;
};

// Labels first (larger size first), then the brighter; ties broken by id.
bool catalog_object_more_prominent(const CatalogObject& a, const CatalogObject& b);

struct CatalogQueryResult {
  std::vector<CatalogObject> objects;
  WCSField field;  // the queried cone; zeros when the WCS gave no usable one
  std::string error;  // empty on success
  bool cancelled = false;
};

// A running query, held by shared ownership. Dropping it does not cancel the query.
class CatalogRequest {
public:
  virtual ~CatalogRequest() = default;
  // Ends an unfinished query at once with "cancelled"; nothing afterwards.
  virtual void cancel() = 0;
};

}  // namespace kelvo
