/*
 * Checks how a catalogue object's display name joins its name with a label from its kind or SIMBAD
 * object type, and how CatalogService::getProminentObjects orders and caps a list.
 */
#include <gtest/gtest.h>

#include "astrometry/catalogService.h"

namespace kelvo {
namespace {

// Builds a CatalogObject with only the fields these tests read; type, magnitude and sizes default
// to empty or zero.
CatalogObject object(const char* id, const char* name, CatalogObjectKind kind, const char* otype = "",
                     double mag = 0, double major = 0, double minor = 0) {
  CatalogObject o;
  o.id = id;
  o.name = name;
  o.kind = kind;
  o.otype = otype;
  o.mag = mag;
  o.dimMajor = major;
  o.dimMinor = minor;
  return o;
}

TEST(CatalogObjectTest, FullName) {
  EXPECT_EQ(object("a", "M31", kCatalogGalaxy).fullName(), "M31 (galaxy)");
  EXPECT_EQ(object("a", "NGC 7000", kCatalogOther, "HII").fullName(), "NGC 7000 (HII)");
  EXPECT_EQ(object("a", "NGC 1", kCatalogOther).fullName(), "NGC 1 (object)");
  // A star with an object type gets no label at all.
  EXPECT_EQ(object("a", "Vega", kCatalogStar, "*").fullName(), "Vega");
  // An empty name stays empty rather than becoming a bare label.
  EXPECT_EQ(object("a", "", kCatalogGalaxy).fullName(), "");
  // A kind value outside the enumeration falls back to the generic "object" label.
  EXPECT_STREQ(CatalogObjectKindString(static_cast<CatalogObjectKind>(9)), "object");
}

TEST(CatalogObjectTest, ProminenceOrder) {
  const std::vector<CatalogObject> objects = {
      object("d", "", kCatalogStar, "", 12.0), object("c", "", kCatalogStar, "", 9.5),
      object("b", "", kCatalogGalaxy, "", 99, 0.5, 0.2), object("e", "", kCatalogGalaxy, "", 99, 3, 1),
      object("a", "", kCatalogStar, "", 12.0)};
  std::vector<std::string> ids;
  for (const CatalogObject& o : CatalogService::getProminentObjects(objects, 10)) ids.push_back(o.id);
  // The expected order puts both galaxies first, the larger e (3 x 1) ahead of b (0.5 x 0.2), then
  // stars by magnitude, with c at 9.5 first and the tie at 12.0 settled by id, a before d.
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "c", "a", "d"}));
  EXPECT_EQ(CatalogService::getProminentObjects(objects, 2).size(), 2u);
  // A limit of zero and an empty input both give an empty result.
  EXPECT_TRUE(CatalogService::getProminentObjects(objects, 0).empty());
  EXPECT_TRUE(CatalogService::getProminentObjects({}, 3).empty());
}

}  // namespace
}  // namespace kelvo
