/*
 * Drives the SIMBAD deep-sky cone query end to end through CatalogRig's two loopback servers, and
 * checks the text helpers it relies on. The tests cover identifier ranking and naming, object-type
 * mapping and TSV parsing. They also cover when a reply is rejected and the second endpoint is
 * asked, how the on-disk cone cache is written, read, ignored or refused, and how rows with
 * impossible values are dropped and long replies cut at 64 rows. Each test builds a fresh rig, so
 * its data folder and any cache files it holds start empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "astrometry/simbadCache.h"
#include "astrometry/simbadText.h"
#include "catalogTestRig.h"
#include "logCapture.h"

namespace kelvo {
namespace {

using test::CatalogRig;
using test::coneWcs;
using test::gaiaBody;
using test::httpReply;
using test::ReceivedRequest;
using test::TestReply;

// The column names the cone query selects, in the order its ADQL lists them; replies built on it
// pass as the cone table.
const std::string kHeader = "oid\tmain_id\tcatalog_id\tra\tdec\totype_txt\tdimmajor\tdimminor\tdimangle\tdist\n";

// M31 under two identifiers, and an object whose identifiers cannot be names.
std::string coneBody(bool quoted) {
  // Wraps each text field in double quotes when quoted is set, so the same rows test both TSV
  // forms.
  const auto q = [quoted](const std::string& text) { return quoted ? "\"" + text + "\"" : text; };
  // Two rows share oid 1575544 and differ only in catalog_id; the third row has empty size fields
  // and all-digit identifiers.
  return kHeader + "1575544\t" + q("M  31") + "\t" + q("NGC 224") + "\t10.68\t41.27\t" + q("G") +
         "\t199.53\t70.79\t35\t0.1\n" + "1575544\t" + q("M  31") + "\t" + q("M  31") + "\t10.68\t41.27\t" + q("G") +
         "\t199.53\t70.79\t35\t0.1\n" + "77\t" + q("12345") + "\t" + q("678") + "\t10.7\t41.3\t" + q("Cl*?") +
         "\t\t\t\t0.2\n";
}

// True only when the target starts with the SIMBAD TAP path, letting one handler answer both Gaia
// and SIMBAD requests.
bool isSimbad(const ReceivedRequest& request) { return request.target.find("/simbad/sim-tap/sync?") == 0; }

TEST(CatalogSimbadTest, SupplementQueryAndQuotedOrPlainReplies) {
  // The exact ADQL expected for a 0.5 degree cone at (10.68, 41.27): up to 64 distinct rows whose
  // identifier begins with M, NGC, IC or Sh2-, nearest first.
  const std::string adql =
      "SELECT DISTINCT TOP 64 basic.oid AS oid, basic.main_id AS main_id, ident.id AS catalog_id, basic.ra AS ra, "
      "basic.dec AS dec, basic.otype_txt AS otype_txt, basic.galdim_majaxis AS dimmajor, basic.galdim_minaxis AS "
      "dimminor, basic.galdim_angle AS dimangle, DISTANCE(POINT('ICRS', basic.ra, basic.dec), POINT('ICRS', "
      "10.68000000, 41.27000000)) AS dist FROM basic JOIN ident ON basic.oid = ident.oidref WHERE "
      "CONTAINS(POINT('ICRS', basic.ra, basic.dec), CIRCLE('ICRS', 10.68000000, 41.27000000, 0.500000)) = 1 AND "
      "(ident.id LIKE 'M %' OR ident.id LIKE 'NGC %' OR ident.id LIKE 'IC %' OR ident.id LIKE 'Sh2-%') ORDER BY "
      "dist ASC";
  // Each pass uses a fresh rig, so the memory check at the end sees no requests left over from the
  // other pass.
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted);
    CatalogRig rig;
    rig.answer(0, httpReply(200, coneBody(quoted)));
    // Magnitude limit 12 with deep-sky objects on; server 0 answers, and server 1 has no handler.
    const CatalogQueryResult result = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    ASSERT_EQ(rig.received(0).size(), 1u);
    EXPECT_EQ(rig.received(0)[0].target,
              "/simbad/sim-tap/sync?request=doQuery&lang=adql&format=tsv&query=" + HttpClient::urlEncode(adql));
    EXPECT_EQ(result.error, "");
    // The two M31 rows merge into one object, and the object with only numeric identifiers is
    // still kept.
    ASSERT_EQ(result.objects.size(), 2u);
    const CatalogObject& unnamed = result.objects[0];
    EXPECT_EQ(unnamed.id, "simbad:77");
    EXPECT_EQ(unnamed.name, "");
    // The trailing "?" of "Cl*?" is removed before the type is mapped to a cluster.
    EXPECT_EQ(unnamed.otype, "Cl*");
    EXPECT_EQ(unnamed.kind, kCatalogCluster);
    const CatalogObject& m31 = result.objects[1];
    EXPECT_EQ(m31.id, "simbad:1575544");
    // The doubled space in "M  31" collapses away, leaving "M31".
    EXPECT_EQ(m31.name, "M31");
    EXPECT_EQ(m31.fullName(), "M31 (galaxy)");
    EXPECT_EQ(m31.origin, kOriginSimbad);
    // No magnitude is selected, so deep-sky objects carry 99.
    EXPECT_EQ(m31.mag, 99.0);
    EXPECT_DOUBLE_EQ(m31.dimMajor, 199.53);
    EXPECT_DOUBLE_EQ(m31.angle, 35);

    // The same cone again: from memory.
    rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    // The count stays at 1, so the repeated cone is answered without a new request.
    EXPECT_EQ(rig.requestCount(), 1u);
  }
}

TEST(CatalogSimbadTest, IdentifierTypeAndTextRules) {
  struct Rank {
    const char* text;
    const char* normalized;
    int rank;
  };
  // A quoted identifier keeps one space and ranks 1, as do NAME entries and unlisted catalogues;
  // all-digit text, a single letter and empty text rank 0.
  const Rank ranks[] = {
      {"M  42", "M42", 100},      {"\"M  42\"", "M 42", 1},        {"NAME Orion Nebula", "Orion Nebula", 1},
      {"NGC   1976", "NGC 1976", 90}, {"ic 434", "IC 434", 80},     {"Sh2-281", "Sh2-281", 70},
      {"PGC 2557", "PGC 2557", 60}, {"2MASS J0042", "2MASS J0042", 52}, {"12345", "12345", 0},
      {"A", "A", 0},              {"HD 1", "HD 1", 1},             {"", "", 0},
  };
  for (const Rank& r : ranks) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(normalize_identifier(r.text), r.normalized);
    EXPECT_EQ(identifier_rank(r.text), r.rank);
  }
  // Four cases check which identifier becomes the name and how it is normalized: M31 loses its
  // space, and the NAME prefix is dropped.
  EXPECT_EQ(choose_primary_name("M 31", {"M 31", "NGC 224"}), "M31");
  EXPECT_EQ(choose_primary_name("NGC 1982", {"NGC 1976"}), "NGC 1976");
  EXPECT_EQ(choose_primary_name("NGC 19", {"NGC 1976"}), "NGC 19");
  EXPECT_EQ(choose_primary_name("HD 12345", {"NAME Vega"}), "Vega");
  // When no identifier can serve as a name, the name is empty.
  EXPECT_EQ(choose_primary_name("12345", {"678"}), "");

  struct Type {
    const char* text;
    const char* otype;
    CatalogObjectKind kind;
  };
  // A trailing "?" or ":" and surrounding single quotes are stripped; unknown or empty types map
  // to kCatalogOther.
  const Type types[] = {{"G?", "G", kCatalogGalaxy},   {"'PN'", "PN", kCatalogNebula}, {"Cl*", "Cl*", kCatalogCluster},
                        {"QSO:", "QSO", kCatalogQuasar}, {"V*", "V*", kCatalogStar},   {"XYZ", "XYZ", kCatalogOther},
                        {"", "", kCatalogOther}};
  for (const Type& t : types) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(simbad_normalize_otype(t.text), t.otype);
    EXPECT_EQ(simbad_otype_kind(simbad_normalize_otype(t.text)), t.kind);
  }
  // Leading and inner non-ASCII bytes and runs of whitespace reduce to single spaces or vanish,
  // leaving "M 31 x".
  EXPECT_EQ(normalize_simbad_text("\xEF\xBB\xBF  M\xC2\xA0\t31 \xE2\x80\xAF x\xC3\xA9"), "M 31 x");

  // The comment line and blank line are skipped, and header names come out unquoted and
  // lower-cased. A doubled quote inside a field yields one quote.
  const auto rows = parse_simbad_tap_tsv_rows("# c\n\"ID\"\tOid\n\"a \"\"b\"\"\"\t5\textra\n\"\"\n\n\"x\"\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("id"), "a \"b\"");
  EXPECT_EQ(rows[0].at("oid"), "5");
  // The third field has no header, so it is not stored.
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[1].at("id"), "");
  // A row shorter than the header still yields a map for the columns it has.
  EXPECT_EQ(rows[2].at("id"), "x");
}

TEST(CatalogSimbadTest, RejectedRepliesMoveToTheSecondEndpoint) {
  struct Case {
    TestReply first, second;
    std::string error;
    size_t objects;
  };
  // Each first reply is rejected: a leading ERROR (after whitespace or a byte-order mark), a
  // VOTABLE, an empty body or plain text. The error then comes from the second server alone: none,
  // "HTTP 503" or "bad response".
  const Case cases[] = {
      {httpReply(200, " \r\n\tERROR: syntax"), httpReply(200, coneBody(false)), "", 2},
      {httpReply(200, "\xEF\xBB\xBF" "Error in query"), httpReply(200, coneBody(true)), "", 2},
      {httpReply(200, "<VOTABLE/>"), httpReply(503, "busy"), "HTTP 503", 0},
      {httpReply(200, ""), httpReply(200, " \n "), "bad response", 0},
      {httpReply(200, "hello\nworld\n"), httpReply(200, coneBody(false)), "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CatalogRig rig;
    rig.answer(0, c.first);
    rig.answer(1, c.second);
    const CatalogQueryResult result = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.objects.size(), c.objects);
    // Every case reaches server 1 exactly once.
    EXPECT_EQ(rig.received(1).size(), 1u);
  }
}

// A reply that is not the table asked for (garbage, an answer of other columns, a
// header cut short) is an error from both endpoints, not an empty field, and is not
// cached; such a reply already in the cache is as good as absent.
TEST(CatalogSimbadTest, RepliesWithoutTheConeColumnsAreAnError) {
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"text", "The service is down for maintenance until 14:00.\n"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"other columns", "source_id\tra\tdec\tphot_g_mean_mag\n1\t10.68\t41.27\t8\n"},
      {"no dist column", "oid\tmain_id\tcatalog_id\tra\tdec\n1575544\tM 31\tNGC 224\t10.68\t41.27\n"},
      {"only comments", "# oid\tmain_id\tra\tdec\tdist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogRig rig;
    const WCSField field{10.68, 41.27, 0.5};
    // The cache file the cone would be stored under; the test only checks that it exists.
    const std::filesystem::path cache =
        simbad_tap_cache_dir() / "cone" / (simbad_cone_cache_stem(field) + "_canonical.tsv");
    rig.answer(0, httpReply(200, c.body));
    rig.answer(1, httpReply(200, c.body));
    const CatalogQueryResult result = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    EXPECT_EQ(result.error, "bad response");
    EXPECT_TRUE(result.objects.empty());
    EXPECT_EQ(rig.received(1).size(), 1u);
    // A rejected reply leaves no cache file behind.
    EXPECT_FALSE(std::filesystem::exists(cache));

    // Planting the bad body in the cache still causes a network request, shown by server 0's
    // second request below.
    ASSERT_TRUE(simbad_tap_cache_write(cache.string(), c.body));
    rig.answer(0, httpReply(200, coneBody(false)));
    const CatalogQueryResult asked = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    EXPECT_EQ(asked.error, "");
    EXPECT_EQ(asked.objects.size(), 2u);
    EXPECT_EQ(rig.received(0).size(), 2u);
  }
}

// A reply with the cone's columns whose rows all fail to read (numbers that are not
// numbers, impossible places, names that are empty, rows cut short) says nothing
// about the field: "bad response" from both endpoints, not cached, and such a reply
// already in the cache is absent. A reply without rows is an empty field, and good
// rows among bad ones are kept; both are cached.
TEST(CatalogSimbadTest, RepliesWhoseRowsAllFailAreAnError) {
  // One row that reads: integer oid, a name, a place inside the sky and a distance; its size
  // fields are empty.
  const std::string good = "1575544\tM 31\tM 31\t10.68\t41.27\tG\t\t\t\t0.1\n";
  // Rows fail on a non-numeric oid, a non-numeric RA and a distance of nan.
  const std::string unreadable = "x\tM 32\tM 32\t10.68\t41.27\tG\t\t\t\t0.1\n"
                                 "5\tM 33\tM 33\tabc\t41\tG\t\t\t\t0.1\n"
                                 "6\tM 34\tM 34\t10.6\t41\tG\t\t\t\tnan\n";
  // Impossible values: negative RA, declination above 90 and a distance of 200.
  const std::string impossible = "7\tNGC 7\tNGC 7\t-5\t41\tG\t\t\t\t0.1\n"
                                 "8\tNGC 8\tNGC 8\t10\t95\tG\t\t\t\t0.1\n"
                                 "9\tNGC 9\tNGC 9\t10\t41\tG\t\t\t\t200\n";
  // The main ids are an empty quoted string and a single space.
  const std::string nameless = "10\t\"\"\tNGC 10\t10\t41\tG\t\t\t\t0.1\n11\t \tNGC 11\t10\t41\tG\t\t\t\t0.1\n";
  const std::string cutShort = "12\tNGC 12\n13\n";
  const struct {
    const char* what;
    std::string body;
    std::string error;
    size_t objects;
  } cases[] = {
      {"unreadable", kHeader + unreadable, "bad response", 0},
      {"impossible", kHeader + impossible, "bad response", 0},
      {"nameless", kHeader + nameless, "bad response", 0},
      {"cut short", kHeader + cutShort, "bad response", 0},
      {"all of those", kHeader + unreadable + impossible + nameless + cutShort, "bad response", 0},
      {"no rows", kHeader, "", 0},
      {"one good row", kHeader + unreadable + impossible + good + nameless + cutShort, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogRig rig;
    const std::filesystem::path cache =
        simbad_tap_cache_dir() / "cone" / (simbad_cone_cache_stem({10.68, 41.27, 0.5}) + "_canonical.tsv");
    rig.answer(0, httpReply(200, c.body));
    rig.answer(1, httpReply(200, c.body));
    const CatalogQueryResult result = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.objects.size(), c.objects);
    // The second endpoint is asked only when the first reply gives an error.
    EXPECT_EQ(rig.received(1).size(), c.error.empty() ? 0u : 1u);
    // The cache file exists exactly when the reply was accepted, including the header-only reply.
    EXPECT_EQ(std::filesystem::exists(cache), c.error.empty());
    // Only rejected bodies go on to the planted-cache check.
    if (c.error.empty()) continue;

    ASSERT_TRUE(simbad_tap_cache_write(cache.string(), c.body));
    rig.answer(0, httpReply(200, coneBody(false)));
    const CatalogQueryResult asked = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
    EXPECT_EQ(asked.error, "");
    EXPECT_EQ(asked.objects.size(), 2u);
    EXPECT_EQ(rig.received(0).size(), 2u);
  }
}

TEST(CatalogSimbadTest, CachedConeAndHeldGaiaCone) {
  CatalogRig rig;
  test::LogCapture log;
  const WCSField field{10.68, 41.27, 0.5};
  ASSERT_TRUE(simbad_tap_cache_write(
      (simbad_tap_cache_dir() / "cone" / (simbad_cone_cache_stem(field) + "_canonical.tsv")).string(),
      coneBody(true)));
  // Both servers answer 500, so any request would fail the test instead of hiding a cache miss.
  rig.answer(0, httpReply(500, "must not be asked"));
  rig.answer(1, httpReply(500, "must not be asked"));
  CatalogQueryResult cached = rig.query(coneWcs(10.68, 41.27, 0.5), 12, true);
  EXPECT_EQ(cached.objects.size(), 2u);
  EXPECT_EQ(rig.requestCount(), 0u);
  // The log line shows that the result came from the cache file.
  EXPECT_EQ(log.count("SIMBAD tap cache hit (cone)"), 1);

  // Stars held for a cone, then its deep-sky objects: both together.
  rig.answer(0, [](const ReceivedRequest& request) {
    // SIMBAD requests get the cone table, and all others get three Gaia stars at (20, 30).
    return httpReply(200, isSimbad(request) ? coneBody(false) : gaiaBody({8, 9, 10}, 20, 30));
  });
  const WCSModel wcs = coneWcs(20, 30, 0.5);
  // Without deep-sky objects, only the three Gaia stars come back.
  EXPECT_EQ(rig.query(wcs, 12).objects.size(), 3u);
  const CatalogQueryResult both = rig.query(wcs, 12, true);
  // Two requests in total, one Gaia and one SIMBAD: the second query reuses the held stars rather
  // than asking Gaia again.
  EXPECT_EQ(rig.requestCount(), 2u);
  // Three stars plus the two SIMBAD objects.
  ASSERT_EQ(both.objects.size(), 5u);
  EXPECT_EQ(std::count_if(both.objects.begin(), both.objects.end(),
                          [](const CatalogObject& o) { return o.kind == kCatalogStar; }),
            3);
  EXPECT_EQ(log.count("source=cache hit"), 1);
}

// Rows no object can have are dropped and counted, impossible sizes read as absent,
// and a reply is read no further than the 64 rows the query asks for: from the network
// and from the cache alike.
TEST(CatalogSimbadTest, ImpossibleRowsAreDroppedAndLongRepliesCut) {
  // Rows 1 to 5 have an RA or declination outside the sky and are dropped. Row 6 keeps its place,
  // but its size and angle values are impossible.
  std::string body = kHeader +
                     "1\tNGC 1\tNGC 1\t-5\t41\tG\t\t\t\t0.1\n"
                     "2\tNGC 2\tNGC 2\t720\t41\tG\t\t\t\t0.1\n"
                     "3\tNGC 3\tNGC 3\t1e308\t41\tG\t\t\t\t0.1\n"
                     "4\tNGC 4\tNGC 4\t10\t95\tG\t\t\t\t0.1\n"
                     "5\tNGC 5\tNGC 5\t10\t-1e300\tG\t\t\t\t0.1\n"
                     "6\tNGC 6\tNGC 6\t10\t41\tG\t1e308\t-3\t1e9\t0.1\n";
  // Another 100 good rows take the reply well past 64 rows.
  for (int oid = 100; oid < 200; ++oid) {
    body += std::to_string(oid) + "\tNGC " + std::to_string(oid) + "\tNGC " + std::to_string(oid) +
            "\t10.5\t41.2\tG\t3\t2\t40\t0.3\n";
  }
  test::LogCapture log;
  const auto check = [&](const CatalogQueryResult& result) {
    // Only the first 64 rows are read. Rows 1 to 5 are dropped, leaving row 6 plus rows 7 to 64,
    // which are oids 100 to 157: 1 + 58 = 59.
    ASSERT_EQ(result.objects.size(), 59u) << result.error;  // rows 6 ... 64
    EXPECT_EQ(result.objects[0].id, "simbad:6");
    // Row 6's impossible sizes and angle read as zero, not as the values sent.
    EXPECT_EQ(result.objects[0].dimMajor, 0);
    EXPECT_EQ(result.objects[0].dimMinor, 0);
    EXPECT_EQ(result.objects[0].angle, 0);
    EXPECT_EQ(result.objects.back().id, "simbad:157");
    EXPECT_EQ(result.objects.back().dimMajor, 3);
  };
  CatalogRig rig;
  rig.answer(0, httpReply(200, body));
  check(rig.query(coneWcs(10.68, 41.27, 0.5), 12, true));
  // The five dropped rows are logged once, in a single summary line.
  EXPECT_EQ(log.count("SIMBAD cone: dropped 5 rows with impossible values"), 1);

  CatalogRig cached;
  cached.answer(0, httpReply(500, "must not be asked"));
  cached.answer(1, httpReply(500, "must not be asked"));
  ASSERT_TRUE(simbad_tap_cache_write(
      (simbad_tap_cache_dir() / "cone" / (simbad_cone_cache_stem({10.68, 41.27, 0.5}) + "_canonical.tsv")).string(),
      body));
  check(cached.query(coneWcs(10.68, 41.27, 0.5), 12, true));
  EXPECT_EQ(cached.requestCount(), 0u);
  // Reading from the cache drops and logs the same five rows again.
  EXPECT_EQ(log.count("SIMBAD cone: dropped 5 rows with impossible values"), 2);
}

// A cache file larger than a reply can make is refused by its size, unread.
TEST(CatalogSimbadTest, OversizeCacheFileIsAbsent) {
  test::ScopedAppData data;
  const std::string path = (simbad_tap_cache_dir() / "cone" / "oversize.tsv").string();
  ASSERT_TRUE(simbad_tap_cache_write(path, coneBody(false)));
  std::string body;
  EXPECT_TRUE(simbad_tap_cache_read(path, body));
  // Grows the file to 40 MiB (40 << 20 bytes); the read then fails although the file starts with
  // valid content.
  std::filesystem::resize_file(path, std::uintmax_t(40) << 20);
  EXPECT_FALSE(simbad_tap_cache_read(path, body));
}

}  // namespace
}  // namespace kelvo
