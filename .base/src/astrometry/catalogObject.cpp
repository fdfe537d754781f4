/*
 * Kind words and label text for catalogue entries, and the ordering that ranks labelled, larger
 * and brighter entries first.
 */
#include "astrometry/catalogObject.h"

#include <algorithm>

#include "common/format.h"

namespace kelvo {

const char* CatalogObjectKindString(CatalogObjectKind kind) {
  switch (kind) {
    case kCatalogStar: return "star";
    case kCatalogGalaxy: return "galaxy";
    case kCatalogQuasar: return "quasar";
    case kCatalogNebula: return "nebula";
    case kCatalogCluster: return "cluster";
    default: return "object";
  }
}

std::string CatalogObject::fullName() const {
  // A nameless entry gets no label, whatever its kind; a galaxy named "M 31" gives "M 31
  // (galaxy)".
  if (name.empty()) return {};
  if (kind == kCatalogStar) return name;
  if (kind == kCatalogOther && !otype.empty()) return format_string("%s (%s)", name.c_str(), otype.c_str());
  return format_string("%s (%s)", name.c_str(), CatalogObjectKindString(kind));
}

bool catalog_object_more_prominent(const CatalogObject& a, const CatalogObject& b) {
  const double sizeA = std::max(a.dimMajor, a.dimMinor);
  const double sizeB = std::max(b.dimMajor, b.dimMinor);
  // A size above 1e-9 arcminutes counts as a size, so entries without dimensions all fall back to
  // magnitude and then id; the final id comparison keeps the order strict for std::sort.
  const bool hasA = sizeA > 1e-9;
  const bool hasB = sizeB > 1e-9;
  if (hasA != hasB) return hasA;
  if (hasA && sizeA != sizeB) return sizeA > sizeB;
  if (a.mag != b.mag) return a.mag < b.mag;
  return a.id < b.id;
}

}  // namespace kelvo
