/*
 * Tests naming Gaia stars through SIMBAD. FakeSimbad serves one endpoint for everything: the Gaia
 * cone, which gives 130 stars, ident queries that map Gaia keys to an oid and an HD main id, and
 * alias queries by oid that add a "NAME Star<i>" alias. The tests count the SIMBAD requests in
 * endpoint 0's log and the stars that got a name. They cover chunks of keys, names served from the
 * cache after a restart, asking again for only a failed chunk, not caching replies whose rows
 * cannot be read, and doubling a quote inside a key.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "astrometry/catalogGaia.h"
#include "catalogTestRig.h"

namespace kelvo {
namespace {

using test::CatalogRig;
using test::coneWcs;
using test::decodedQuery;
using test::gaiaBody;
using test::httpReply;
using test::ReceivedRequest;
using test::TestReply;

// Star i's Gaia id is kFirstId + i, as the expected ident query for stars 128 and 129 shows.
constexpr long long kFirstId = 4000000000000000000ll;

// A SIMBAD that knows every Gaia star i as oid 1000 + i, main id "HD 10000i" and alias
// "NAME Star<i>"; fails ident queries that name the star failOn, while it is set.
class FakeSimbad {
public:
  TestReply operator()(const ReceivedRequest& request) {
    const std::string adql = decodedQuery(request.target);
    // A Gaia TAP request gets 130 stars with magnitudes from 8.00 to 8 + 129 × 0.01 = 9.29; every
    // other request is treated as SIMBAD.
    if (request.target.rfind("/tap-server/", 0) == 0) {
      std::vector<double> mags;
      for (int i = 0; i < 130; ++i) mags.push_back(8 + i * 0.01);
      return httpReply(200, gaiaBody(mags, 50, 10));
    }
    std::string body;
    if (adql.rfind("SELECT i.id", 0) == 0) {
      // Any ident query that names the failing star gets a 500, so that star's whole chunk fails.
      if (failOn >= 0 && adql.find(std::to_string(kFirstId + failOn)) != std::string::npos) return httpReply(500, "");
      body = "id\toid\tmain_id\n";
      // Keys are recovered from the quoted strings by a regex, and each one becomes a row with oid
      // 1000 + i.
      const std::regex key("'Gaia DR3 (\\d+)'");
      for (std::sregex_iterator it(adql.begin(), adql.end(), key), end; it != end; ++it) {
        const long long i = std::stoll((*it)[1]) - kFirstId;
        body += "\"Gaia DR3 " + (*it)[1].str() + "\"\t" + std::to_string(1000 + i) + "\t\"HD " +
                std::to_string(100000 + i) + "\"\n";
      }
    } else {
      body = "oidref\tid\n";
      const std::regex oid("(\\d+)");
      // The oids are read from the parenthesised IN list. Each gets a NAME alias and its HD id
      // again, and the stars end up named "Star<i>" without the "NAME " prefix.
      const std::string list = adql.substr(adql.find('('));
      for (std::sregex_iterator it(list.begin(), list.end(), oid), end; it != end; ++it) {
        const long long i = std::stoll((*it)[1]) - 1000;
        body += (*it)[1].str() + "\t\"NAME Star" + std::to_string(i) + "\"\n";
        body += (*it)[1].str() + "\t\"HD " + std::to_string(100000 + i) + "\"\n";
      }
    }
    return httpReply(200, body);
  }
  // Atomic because the server thread reads it while the test thread changes it.
  std::atomic<int> failOn{-1};
};

std::vector<std::string> simbadQueries(const CatalogRig& rig) {
  std::vector<std::string> queries;
  // Endpoint 0 serves both Gaia and SIMBAD, so SIMBAD requests are picked out by the path prefix.
  for (const ReceivedRequest& request : rig.received(0)) {
    if (request.target.rfind("/simbad/", 0) == 0) queries.push_back(decodedQuery(request.target));
  }
  return queries;
}

size_t namedCount(const CatalogQueryResult& result) {
  return std::count_if(result.objects.begin(), result.objects.end(),
                       [](const CatalogObject& o) { return !o.name.empty(); });
}

// The stars named from their "NAME Star<i>" alias, which only the alias replies give.
size_t aliasNamedCount(const CatalogQueryResult& result) {
  return std::count_if(result.objects.begin(), result.objects.end(),
                       [](const CatalogObject& o) { return o.name.rfind("Star", 0) == 0; });
}

TEST(CatalogNamesTest, StarsAreNamedInChunksAndFromTheCacheNextTime) {
  CatalogRig rig;
  auto simbad = std::make_shared<FakeSimbad>();
  rig.answer(0, [simbad](const ReceivedRequest& request) { return (*simbad)(request); });
  const WCSModel wcs = coneWcs(50, 10, 0.5);
  const CatalogQueryResult result = rig.query(wcs, 14, false, true);
  ASSERT_EQ(result.objects.size(), 130u);
  EXPECT_EQ(result.objects[0].name, "Star0");
  EXPECT_EQ(result.objects[129].name, "Star129");

  const std::vector<std::string> queries = simbadQueries(rig);
  // The 130 keys go out in chunks of 64, 64 and 2, each chunk as an ident query followed by an
  // alias query, six requests in all.
  ASSERT_EQ(queries.size(), 6u);
  const auto keyCount = [](const std::string& adql) { return std::count(adql.begin(), adql.end(), '\'') / 2; };
  EXPECT_EQ(keyCount(queries[0]), 64);
  EXPECT_EQ(keyCount(queries[2]), 64);
  EXPECT_EQ(queries[4],
            "SELECT i.id, b.oid AS oid, b.main_id AS main_id FROM ident AS i INNER JOIN basic AS b ON i.oidref = "
            "b.oid WHERE i.id IN ('Gaia DR3 4000000000000000128', 'Gaia DR3 4000000000000000129')");
  // 1128 and 1129 are the oids FakeSimbad gave stars 128 and 129.
  EXPECT_EQ(queries[5], "SELECT oidref, id FROM ident WHERE oidref IN (1128,1129)");

  rig.restartService();
  const size_t before = rig.requestCount();
  const CatalogQueryResult again = rig.query(wcs, 14, false, true);
  // After the restart not a single request is sent: both the stars and their names come from the
  // cache.
  EXPECT_EQ(rig.requestCount(), before);
  EXPECT_EQ(namedCount(again), 130u);
}

TEST(CatalogNamesTest, AFailedChunkIsRetriedByTheNextQuery) {
  CatalogRig rig;
  auto simbad = std::make_shared<FakeSimbad>();
  simbad->failOn = 70;
  rig.answer(0, [simbad](const ReceivedRequest& request) { return (*simbad)(request); });
  rig.answer(1, httpReply(503, ""));
  const WCSModel wcs = coneWcs(50, 10, 0.5);
  // Star 70 sits in the second chunk (64 to 127), so only the first and third chunks, 64 + 2 = 66
  // stars, are named. Endpoint 1 answers 503 and gives no help.
  EXPECT_EQ(namedCount(rig.query(wcs, 14, false, true)), 66u);

  simbad->failOn = -1;
  const size_t before = simbadQueries(rig).size();
  EXPECT_EQ(namedCount(rig.query(wcs, 14, false, true)), 130u);
  // Two requests, one ident and one alias, for the chunk that failed before.
  EXPECT_EQ(simbadQueries(rig).size(), before + 2) << "only the failed chunk is asked again";
  const size_t named = simbadQueries(rig).size();
  rig.query(wcs, 14, false, true);
  // With every name now cached, a third query sends nothing to SIMBAD.
  EXPECT_EQ(simbadQueries(rig).size(), named);
}

// Ident and alias replies whose rows all fail to read name nothing and are not
// cached: the next query asks again and names the stars.
TEST(CatalogNamesTest, RepliesOfUnreadableRowsAreAskedAgain) {
  const struct {
    const char* what;
    const char* query;  // the start of the query answered badly
    std::string body;
  } cases[] = {
      {"ident", "SELECT i.id", "id\toid\tmain_id\n\"Gaia DR3 4000000000000000000\"\t-7\t\"HD 1\"\n\"\"\t12\t\"HD 2\"\nshort\n"},
      {"alias", "SELECT oidref", "oidref\tid\nnone\t\"NAME Star0\"\n1000\t\"\"\n"},
  };
  // The ident body has a negative oid, an empty id and a short row; the alias body has an oid that
  // is not a number and an empty id.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogRig rig;
    auto simbad = std::make_shared<FakeSimbad>();
    auto garbled = std::make_shared<std::atomic<bool>>(true);
    rig.answer(0, [simbad, garbled, query = std::string(c.query), body = c.body](const ReceivedRequest& request) {
      if (*garbled && decodedQuery(request.target).rfind(query, 0) == 0) return httpReply(200, body);
      return (*simbad)(request);
    });
    rig.answer(1, httpReply(503, ""));
    const WCSModel wcs = coneWcs(50, 10, 0.5);
    // Only alias names are counted, because in the alias case the ident reply still gives the HD
    // main ids.
    EXPECT_EQ(aliasNamedCount(rig.query(wcs, 14, false, true)), 0u);

    *garbled = false;
    rig.restartService();
    // The restart clears memory, so 130 alias names show that the bad replies were not cached as
    // answers.
    EXPECT_EQ(aliasNamedCount(rig.query(wcs, 14, false, true)), 130u);
  }
}

TEST(CatalogNamesTest, AQuoteInAKeyIsDoubled) {
  CatalogRig rig;
  const WCSField field{50, 10, 0.5};
  // The disk cache is seeded with one star whose id holds an apostrophe, so the cone is served
  // without a Gaia request.
  std::filesystem::create_directories(std::filesystem::path(gaiaCachePath(field, 14)).parent_path());
  std::ofstream(gaiaCachePath(field, 14)) << "KELVO_CATALOG_V13\nO'Brien 12\t50\t10\t9\t1\t1\t1\t0\t0\t\n";
  // An ident reply with no rows gives no oids, so no alias query follows and only one SIMBAD query
  // is sent.
  rig.answer(0, httpReply(200, "id\toid\tmain_id\n"));
  const CatalogQueryResult result = rig.query(coneWcs(50, 10, 0.5), 14, false, true);
  ASSERT_EQ(result.objects.size(), 1u);
  ASSERT_EQ(simbadQueries(rig).size(), 1u);
  EXPECT_NE(simbadQueries(rig)[0].find("IN ('Gaia DR3 O''Brien 12')"), std::string::npos) << simbadQueries(rig)[0];
}

}  // namespace
}  // namespace kelvo
