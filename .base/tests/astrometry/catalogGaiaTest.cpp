/*
 * Tests Gaia DR3 cone queries made through CatalogRig, which serves numbered endpoints (0 and 1)
 * and records what each one received. The tests cover the ADQL text and URL built for a cone,
 * moving to the second endpoint when the first gives an unusable reply and then asking the one
 * that answered first, the memory and versioned disk caches, rows dropped as unusable or
 * impossible, long replies cut at the row limit, a new query cancelling the one before it, and the
 * facade's immediate answers. They end with the temperature colour, source key and user error
 * helpers. The disk cache files are reached through gaiaCachePath and are read or overwritten
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "astrometry/catalog.h"
#include "astrometry/catalogGaia.h"
#include "catalogTestRig.h"
#include "logCapture.h"

namespace kelvo {
namespace {

using test::CatalogRig;
using test::coneWcs;
using test::gaiaBody;
using test::httpReply;
using test::TestReply;

// Returns the whole file as bytes. A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CatalogGaiaTest, ConeAdqlGoesToTheFirstEndpointEncoded) {
  struct Case {
    double ra, dec, radius;
    std::string adql;
  };
  const std::string tail = " AND CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', ";
  const std::string order = " ORDER BY phot_g_mean_mag";
  // The expected RA window is the radius divided by the cosine of the dec edge farther from the
  // equator: 0.5/cos(20.5°) = 0.53380 around ra 10. At ra 359.9 the window crosses 0 and becomes
  // an OR. At dec 89.8 the cone reaches the pole, so only dec is bounded, capped at 90.
  const Case cases[] = {
      {10, 20, 0.5,
       "SELECT TOP 2000 source_id, ra, dec, phot_g_mean_mag, teff_gspphot FROM gaiadr3.gaia_source WHERE ra BETWEEN "
       "9.46619532 AND 10.53380468 AND dec BETWEEN 19.50000000 AND 20.50000000" +
           tail + "10.00000000, 20.00000000, 0.500000)) = 1 AND phot_g_mean_mag <= 14.00" + order},
      {359.9, 0, 0.5,
       "SELECT TOP 2000 source_id, ra, dec, phot_g_mean_mag, teff_gspphot FROM gaiadr3.gaia_source WHERE (ra >= 359.39998096 "
       "OR ra <= 0.40001904) AND dec BETWEEN -0.50000000 AND 0.50000000" +
           tail + "359.90000000, 0.00000000, 0.500000)) = 1 AND phot_g_mean_mag <= 14.00" + order},
      {120, 89.8, 0.5,
       "SELECT TOP 2000 source_id, ra, dec, phot_g_mean_mag, teff_gspphot FROM gaiadr3.gaia_source WHERE dec BETWEEN "
       "89.30000000 AND 90.00000000" +
           tail + "120.00000000, 89.80000000, 0.500000)) = 1 AND phot_g_mean_mag <= 14.00" + order},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adql);
    CatalogRig rig;
    rig.answer(0, httpReply(200, gaiaBody({10})));
    const CatalogQueryResult result = rig.query(coneWcs(c.ra, c.dec, c.radius), 14.0f);
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(rig.received(0).size(), 1u);
    EXPECT_EQ(rig.queries(0)[0], c.adql);
    // The ADQL is sent through HttpClient::urlEncode after fixed synchronous TAP parameters that
    // ask for TSV output.
    EXPECT_EQ(rig.received(0)[0].target, "/tap-server/tap/sync?REQUEST=doQuery&LANG=ADQL&FORMAT=tsv&QUERY=" +
                                             HttpClient::urlEncode(c.adql));
    // The field of the result repeats the cone's centre and radius.
    EXPECT_EQ(result.field.raDeg, c.ra);
    EXPECT_NEAR(result.field.radiusDeg, c.radius, 1e-12);
  }
}

TEST(CatalogGaiaTest, FailingEndpointsMoveOnAndTheAnsweringOneComesFirst) {
  const TestReply good = httpReply(200, gaiaBody({9, 10}));
  const TestReply timeout{{}, 0, 0, true};
  struct Case {
    const char* name;
    TestReply first, second;
    std::string error;
  };
  // In each case the first endpoint gives an unusable 200 reply: HTML, an ERROR status as plain
  // text or as VOTable INFO, or a header without teff_gspphot. The second endpoint is always
  // asked, and its failure, if any, becomes the error that is reported.
  const Case cases[] = {
      {"html", httpReply(200, "<html><body>maintenance</body></html>"), good, ""},
      {"status error", httpReply(200, "QUERY_STATUS: ERROR\nsource_id phot_g_mean_mag teff_gspphot"), good, ""},
      {"votable error",
       httpReply(200, "<INFO name=\"QUERY_STATUS\" value=\"ERROR\">source_id phot_g_mean_mag teff_gspphot</INFO>"),
       good, ""},
      {"missing column", httpReply(200, "source_id\tra\tdec\tphot_g_mean_mag\n1234567\t1\t2\t3\n"), good, ""},
      {"then timeout", httpReply(200, "<html></html>"), timeout, "network error"},
      {"then 503", httpReply(200, "<html></html>"), httpReply(503, "busy"), "HTTP 503"},
      {"bad twice", httpReply(200, "<html></html>"), httpReply(200, "<html></html>"), "bad response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogRig rig(1000);
    rig.answer(0, c.first);
    rig.answer(1, c.second);
    const CatalogQueryResult result = rig.query(coneWcs(10, 20, 0.5), 14.0f);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(rig.received(0).size(), 1u);
    EXPECT_EQ(rig.received(1).size(), 1u);
    // The preferred endpoint is checked only when the second one answered.
    if (!c.error.empty()) continue;
    EXPECT_EQ(result.objects.size(), 2u);
    // A different centre misses the cache, so a request must go out, and it goes only to endpoint
    // 1.
    rig.query(coneWcs(11, 20, 0.5), 14.0f);
    EXPECT_EQ(rig.received(0).size(), 1u) << "the endpoint that answered is asked first";
    EXPECT_EQ(rig.received(1).size(), 2u);
  }
}

TEST(CatalogGaiaTest, MemoryAndDiskCaches) {
  CatalogRig rig;
  test::LogCapture log;
  std::vector<double> mags;
  // 450 stars that get brighter down the list, from 16.00 to 16.0 − 449 × 0.01 = 11.51.
  for (int i = 0; i < 450; ++i) mags.push_back(16.0 - i * 0.01);
  rig.answer(0, httpReply(200, gaiaBody(mags)));
  const WCSModel wcs = coneWcs(200.1234567, 20, 0.5);

  const CatalogQueryResult fetched = rig.query(wcs, 16.0f);
  ASSERT_EQ(fetched.error, "");
  // The result keeps 400 stars sorted brightest first, so 11.51 is at the front.
  ASSERT_EQ(fetched.objects.size(), 400u);
  EXPECT_DOUBLE_EQ(fetched.objects.front().mag, 16.0 - 449 * 0.01);
  for (size_t i = 1; i < fetched.objects.size(); ++i) {
    EXPECT_LE(fetched.objects[i - 1].mag, fetched.objects[i].mag);
  }
  const std::string path = gaiaCachePath(fetched.field, 16.0f);
  const std::string file = readFile(path);
  EXPECT_EQ(file.rfind("KELVO_CATALOG_V13\n", 0), 0u);
  // There are 451 newlines, the version header plus all 450 rows, so the file holds more rows than
  // the 400 returned.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 451);

  // The same cone and limit: the set in memory, nothing asked.
  const CatalogQueryResult hit = rig.query(wcs, 16.0f);
  EXPECT_EQ(log.count("source=cache hit"), 1);
  EXPECT_EQ(hit.objects.size(), 400u);
  // The count is still 1: nothing was sent for the second query.
  EXPECT_EQ(rig.requestCount(), 1u);

  // A new run reads the file, with the positions the network gave.
  rig.restartService();
  const CatalogQueryResult disk = rig.query(wcs, 16.0f);
  EXPECT_EQ(rig.requestCount(), 1u);
  EXPECT_EQ(log.count("source=disk"), 1);
  ASSERT_EQ(disk.objects.size(), fetched.objects.size());
  for (size_t i = 0; i < disk.objects.size(); ++i) {
    EXPECT_EQ(disk.objects[i].id, fetched.objects[i].id);
    // Positions come back from the file within 1e-7 degrees, while magnitudes and g match exactly.
    EXPECT_NEAR(disk.objects[i].ra, fetched.objects[i].ra, 1e-7);
    EXPECT_NEAR(disk.objects[i].dec, fetched.objects[i].dec, 1e-7);
    EXPECT_EQ(disk.objects[i].mag, fetched.objects[i].mag);
    EXPECT_EQ(disk.objects[i].g, fetched.objects[i].g);
  }

  // Another limit is another set; a file of an older version is replaced.
  rig.query(wcs, 15.9f);
  EXPECT_EQ(rig.requestCount(), 2u);
  // A V12 header is rejected as invalid after the restart, so the network is asked again and the
  // file is rewritten byte for byte as before.
  std::ofstream(path) << "KELVO_CATALOG_V12\n1\t2\t3\t4\t1\t1\t1\t0\t0\t\n";
  rig.restartService();
  rig.query(wcs, 16.0f);
  EXPECT_EQ(rig.requestCount(), 3u);
  EXPECT_EQ(log.count("load invalid header"), 1);
  EXPECT_EQ(readFile(path), file);
}

TEST(CatalogGaiaTest, UnusableRowsAreDropped) {
  const std::string header = "# comment\nsource_id\tra\tdec\tphot_g_mean_mag\tteff_gspphot\n";
  // Each row is dropped for its own reason: an empty temperature, temperatures of 999 and 40001
  // (40000 is kept below), an id with a dash, a dec that is not a number, and a magnitude of 15
  // above the limit of 14.
  const std::string dropped =
      "1000000000000001\t10\t20\t9\t\n"
      "1000000000000002\t10\t20\t9\t999\n"
      "1000000000000003\t10\t20\t9\t40001\n"
      "1000-000000004\t10\t20\t9\t5000\n"
      "1000000000000005\t10\tx\t9\t5000\n"
      "1000000000000006\t10\t20\t15\t5000\n";
  CatalogRig rig;
  rig.answer(0, httpReply(200, header + dropped + "Gaia DR3 1000000000000007\t10\t20\t9\t40000\n"));
  const CatalogQueryResult result = rig.query(coneWcs(10, 20, 0.5), 14.0f);
  ASSERT_EQ(result.objects.size(), 1u);
  // The "Gaia DR3 " prefix of the kept row is stripped from its id.
  EXPECT_EQ(result.objects[0].id, "1000000000000007");
  EXPECT_EQ(result.objects[0].kind, kCatalogStar);

  CatalogRig allDropped;
  allDropped.answer(0, httpReply(200, header + dropped));
  const CatalogQueryResult none = allDropped.query(coneWcs(10, 20, 0.5), 14.0f);
  EXPECT_EQ(none.error, "Gaia response contains no usable stars");
  EXPECT_TRUE(none.objects.empty());
  // A reply with no usable stars ends with an error but does not count as an endpoint failure, so
  // endpoint 1 is never asked.
  EXPECT_EQ(allDropped.received(1).size(), 0u);
}

// Values no star can have are dropped, counted in the log, and never reach the cache
// or the top of the list; a reply is read no further than the rows the query asked for.
TEST(CatalogGaiaTest, ImpossibleRowsAreDroppedAndLongRepliesCut) {
  const std::string header = "source_id\tra\tdec\tphot_g_mean_mag\tteff_gspphot\n";
  // The impossible rows have ra outside 0 to 360, dec beyond ±90, values near the double's limits,
  // or a magnitude of 25.5. The possible rows show that ra 360 and dec ±90 are accepted at the
  // edges.
  const std::string impossible =
      "1000000000000001\t-5\t20\t9\t5000\n"
      "1000000000000002\t720\t20\t9\t5000\n"
      "1000000000000003\t1e308\t20\t9\t5000\n"
      "1000000000000004\t10\t95\t9\t5000\n"
      "1000000000000005\t10\t-1e300\t9\t5000\n"
      "1000000000000006\t10\t20\t-1e308\t5000\n"
      "1000000000000007\t10\t20\t25.5\t5000\n";
  const std::string possible =
      "1000000000000008\t360\t-90\t9\t5000\n"
      "1000000000000009\t359.999\t90\t13.5\t5000\n";
  test::LogCapture log;
  CatalogRig rig;
  rig.answer(0, httpReply(200, header + impossible + possible));
  const WCSModel wcs = coneWcs(10, 20, 0.5);
  const CatalogQueryResult result = rig.query(wcs, 14.0f);
  ASSERT_EQ(result.objects.size(), 2u) << result.error;
  EXPECT_EQ(result.objects[0].id, "1000000000000008");
  EXPECT_EQ(result.objects[0].ra, 0);  // 360 is 0
  EXPECT_EQ(result.objects[1].id, "1000000000000009");
  EXPECT_EQ(log.count("Gaia response: dropped 7 rows with impossible values"), 1);
  const std::string path = gaiaCachePath(result.field, 14.0f);
  const std::string stored = readFile(path);
  // Three newlines: the header and the two possible rows, so nothing impossible was stored.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 3);

  // A cache file holding such lines (written before they were dropped) gives the rest.
  const std::string good = "1000000000000010\t10\t20\t9\t1\t1\t1\t0\t0\t\n";
  // Cache lines have ten tab-separated fields. Besides impossible positions and magnitudes, a
  // fifth field of 1e30 and a sixth of −1 are also rejected on load.
  const std::string bad[] = {
      "1\t-5\t20\t9\t1\t1\t1\t0\t0\t\n",        "2\t720\t20\t9\t1\t1\t1\t0\t0\t\n",
      "3\t10\t95\t9\t1\t1\t1\t0\t0\t\n",         "4\t10\t-1e300\t9\t1\t1\t1\t0\t0\t\n",
      "5\t10\t20\t-1e308\t1\t1\t1\t0\t0\t\n",     "6\t10\t20\t9\t1e30\t1\t1\t0\t0\t\n",
      "7\t10\t20\t9\t1\t-1\t1\t0\t0\t\n",
  };
  std::string cache = "KELVO_CATALOG_V13\n";
  for (const std::string& line : bad) cache += line;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cache + good;
  rig.restartService();
  const CatalogQueryResult disk = rig.query(wcs, 14.0f);
  ASSERT_EQ(disk.objects.size(), 1u);
  EXPECT_EQ(disk.objects[0].id, "1000000000000010");
  EXPECT_EQ(log.count("load dropped 7 lines with impossible values"), 1);
  // The count is still 1: the one good cached line was enough, and the network was not asked.
  EXPECT_EQ(rig.requestCount(), 1u);

  // Only impossible lines: the cache counts as empty and the network is asked.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cache;
  rig.restartService();
  EXPECT_EQ(rig.query(wcs, 14.0f).objects.size(), 2u);
  // A cache with no line left counts as empty, so the two stars come from the network again.
  EXPECT_EQ(log.count("load empty body"), 1);
  EXPECT_EQ(rig.requestCount(), 2u);

  // Larger than any reply makes: refused unread, as if missing.
  std::filesystem::resize_file(path, std::uintmax_t(100) << 20);
  rig.restartService();
  rig.query(wcs, 14.0f);
  EXPECT_EQ(log.count("load miss: " + path), 2);
  EXPECT_EQ(rig.requestCount(), 3u);

  // 5000 rows for a query of 2000: the rows past them are not read, nor cached.
  std::vector<double> mags(5000, 12.0);
  mags[2000] = 5.0;  // brighter than every row read, but past them
  CatalogRig longReply;
  longReply.answer(0, httpReply(200, gaiaBody(mags)));
  const CatalogQueryResult cut = longReply.query(coneWcs(200.1234567, 20, 0.5), 14.0f);
  ASSERT_EQ(cut.objects.size(), 400u);
  // The front is 12.0, not 5.0, so row 2000 was never read, even though it would have sorted
  // first.
  EXPECT_EQ(cut.objects.front().mag, 12.0);
  EXPECT_EQ(log.count("Gaia response: rows past the first 2000 ignored"), 1);
  const std::string cutFile = readFile(gaiaCachePath(cut.field, 14.0f));
  // 2001 newlines: the header and exactly the 2000 rows read.
  EXPECT_EQ(std::count(cutFile.begin(), cutFile.end(), '\n'), 2001);
}

TEST(CatalogGaiaTest, NewQueryCancelsThePreviousOne) {
  CatalogRig rig;
  rig.answer(0, [](const test::ReceivedRequest& request) {
    TestReply reply = httpReply(200, gaiaBody({9}));
    // Only the first cone, centred at ra 10, is delayed 300 ms, so the second query starts while
    // the first is still in flight.
    if (test::decodedQuery(request.target).find("10.00000000, 20") != std::string::npos) reply.delayMs = 300;
    return reply;
  });
  std::vector<std::string> events;
  auto first = rig.service().queryFieldAsync(coneWcs(10, 20, 0.5), false, 1, 14, false, [&](CatalogQueryResult r) {
    events.push_back("first:" + r.error + (r.cancelled ? ":cancelled" : ""));
  });
  events.push_back("second starts");
  rig.service().queryFieldAsync(coneWcs(11, 20, 0.5), false, 1, 14, false, [&](CatalogQueryResult r) {
    events.push_back("second:" + std::to_string(r.objects.size()));
  });
  ASSERT_TRUE(test::pumpUntil(rig.main(), [&] { return events.size() == 3; }));
  // The extra 400 ms would catch any late second end of the first query, after its delayed reply
  // arrives.
  test::pumpFor(rig.main(), std::chrono::milliseconds(400));
  // The first query ends before the second's reply, with its error set to "cancelled" and its
  // cancelled flag set, which gives the doubled suffix.
  EXPECT_EQ(events, (std::vector<std::string>{"second starts", "first:cancelled:cancelled", "second:1"}));
  // Cancelling a query that has already ended does not call its callback again.
  first->cancel();
  EXPECT_EQ(events.size(), 3u);
}

TEST(CatalogGaiaTest, FacadeAnswersAtOnceWithoutAUsableCone) {
  CatalogRig rig;
  Catalog catalog(rig.http());
  std::vector<CatalogQueryResult> results;
  auto collect = [&](CatalogQueryResult result) { results.push_back(std::move(result)); };

  // Source value 2 is rejected at once: the callback runs during the call with an error, and no
  // handle is returned.
  EXPECT_EQ(catalog.query(static_cast<Catalog::Source>(2), coneWcs(10, 20, 0.5), 14, collect), nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "unsupported catalog source");
  EXPECT_FALSE(results[0].cancelled);

  WCSModel invalid = coneWcs(10, 20, 0.5);
  invalid.ok = false;
  // An invalid WCS still returns a handle, but the result arrives during the call, empty and with
  // radius 0, and nothing is sent.
  EXPECT_NE(catalog.query(Catalog::Source::GaiaDr3, invalid, 14, collect), nullptr);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].error, "");
  EXPECT_TRUE(results[1].objects.empty());
  EXPECT_EQ(results[1].field.radiusDeg, 0);
  EXPECT_EQ(rig.requestCount(), 0u);
}

TEST(CatalogGaiaTest, ReferenceColorOfTemperature) {
  struct Case {
    double kelvin;
    float r, g, b;
  };
  // 999 K and 25000 K both give white, while 5800 K is slightly warm and 9000 K is bluish.
  const Case cases[] = {{999, 1, 1, 1}, {25000, 1, 1, 1}, {5800, 1, 0.923f, 0.858f}, {9000, 0.647f, 0.749f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kelvin);
    const std::array<float, 3> rgb = rgb_reference_from_temperature(c.kelvin);
    EXPECT_NEAR(rgb[0], c.r, 1e-3);
    EXPECT_NEAR(rgb[1], c.g, 1e-3);
    EXPECT_NEAR(rgb[2], c.b, 1e-3);
  }
  // 1234 K is not white: red stays full and blue drops below green.
  const std::array<float, 3> cool = rgb_reference_from_temperature(1234);
  EXPECT_EQ(cool[0], 1.0f);
  EXPECT_LT(cool[2], cool[1]);
}

TEST(CatalogGaiaTest, SourceKeysAndUserErrors) {
  // Surrounding spaces and the "Gaia DR3" prefix, together with the character after it, are
  // removed.
  EXPECT_EQ(gaia_dr3_source_key(" Gaia DR3\xC2\xA0" "4295806720 "), "4295806720");
  // Of several space-separated digit groups, only the last one is kept.
  EXPECT_EQ(gaia_dr3_source_key("12 123456 1234567"), "1234567");
  // A key without the Gaia prefix is only trimmed, so the space inside it stays.
  EXPECT_EQ(gaia_dr3_source_key(" HD 12345\t"), "HD 12345");
  EXPECT_EQ(catalog_user_error("bad response"), "bad response");
  EXPECT_EQ(catalog_user_error("HTTP 404"), "HTTP 404");
  // "bad response" and an HTTP status pass through unchanged, while "connection refused" is shown
  // as "network error".
  EXPECT_EQ(catalog_user_error("connection refused"), "network error");
}

}  // namespace
}  // namespace kelvo
