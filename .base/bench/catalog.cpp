// The catalogue's local paths beside astropy's fast tab-separated reader on the same
// files: a disk-cache hit of 450 stars (open, parse, sort, cap, callback), the reading
// of a 50,000-row Gaia reply, and an in-memory hit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "astrometry/catalogGaia.h"
#include "astrometry/catalogService.h"
#include "benchDataHome.h"
#include "benchLog.h"
#include "common/httpClient.h"
#include "common/threadQueue.h"

namespace kelvo {
namespace {

// Every benchmark reaches shared state through fixture(), whose first call builds it once: a
// passive main queue for the HTTP client, a 50,000-row Gaia reply kept in memory and written to
// disk for the astropy peer, and a 450-star cache file at the path the catalogue service looks up
// for benchWcs() at level 17. dataHome is a namespace-scope object, so it exists before that first
// call and gives the reply file its directory.
bench::TemporaryDataHome dataHome;

// A 4000 x 3000 frame at 3e-4 degrees per pixel, so the field covers about 1.2 x 0.9 degrees
// around its centre.
WCSModel benchWcs() {
  WCSModel wcs;
  wcs.ok = true;
  wcs.crval1 = 201.365;
  wcs.crval2 = -43.019;
  wcs.crpix1 = 2000;
  wcs.crpix2 = 1500;
  wcs.cd11 = -3e-4;
  wcs.cd22 = 3e-4;
  wcs.width = 4000;
  wcs.height = 3000;
  return wcs;
}

// A Gaia reply of n rows with realistic numbers.
std::string gaiaReply(int n) {
  std::string body = "source_id\tra\tdec\tphot_g_mean_mag\tteff_gspphot\n";
  char line[200];
  // Row i has RA 201.0 + (i % 997) x 7.1e-4, about 201.0 to 201.71, and Dec -43.5 to about -42.58,
  // which brackets the benchWcs() centre; G runs from 8 to 15.992.
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%lld\t%.13f\t%.13f\t%.6f\t%.1f\n", 6088723467212357376ll + 7919ll * i,
                  201.0 + (i % 997) * 7.1e-4, -43.5 + (i % 991) * 9.3e-4, 8 + (i * 37 % 1000) * 0.008,
                  3200 + (i * 53 % 900) * 9.5);
    body += line;
  }
  return body;
}

struct Fixture {
  Fixture() {
    bench::logErrorsOnly();
    // The queue is started before the HttpClient that is built on it.
    main.startPassive("main");
    http = std::make_unique<HttpClient>(main);
    const WCSModel wcs = benchWcs();
    WCSField field = wcs.toField();
    // The 17 here matches the 17 the benchmarks pass to queryFieldAsync, so their query finds this
    // file.
    cachePath = gaiaCachePath(field, 17);
    GaiaReply stars = parseGaiaReply(gaiaReply(450), 99);
    replyPath = dataHome.path + "/gaia-reply.tsv";
    // `reply` is a member initialiser and is already filled when the constructor body runs.
    std::ofstream(replyPath, std::ios::binary) << reply;
    std::filesystem::create_directories(std::filesystem::path(cachePath).parent_path());
    std::ofstream(cachePath, std::ios::binary) << gaiaCacheText(stars.stars);
  }
  ThreadQueue main;
  std::unique_ptr<HttpClient> http;
  std::string reply = gaiaReply(50000);
  std::string cachePath;
  std::string replyPath;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DiskHit450(benchmark::State& state) {
  Fixture& f = fixture();
  const WCSModel wcs = benchWcs();
  size_t objects = 0;
  // `objects` keeps the size from the last callback and stays 0 if no callback runs.
  for (auto _ : state) {
    CatalogService service(*f.http);  // a fresh set: the file is read every time
    service.queryFieldAsync(wcs, false, 1, 17, false, [&](CatalogQueryResult result) { objects = result.objects.size(); });
  }
  state.counters["objects"] = static_cast<double>(objects);
}

void BM_ParseGaiaReply50k(benchmark::State& state) {
  Fixture& f = fixture();
  size_t stars = 0;
  for (auto _ : state) {
    stars = parseGaiaReply(f.reply, 99).stars.size();
    benchmark::DoNotOptimize(stars);
  }
  state.counters["stars"] = static_cast<double>(stars);
}

void BM_MemoryHit(benchmark::State& state) {
  Fixture& f = fixture();
  const WCSModel wcs = benchWcs();
  CatalogService service(*f.http);
  size_t objects = 0;
  auto count = [&](CatalogQueryResult result) { objects = result.objects.size(); };
  // This first query fills the service's memory, so the loop times only in-memory hits.
  service.queryFieldAsync(wcs, false, 1, 17, false, count);
  for (auto _ : state) service.queryFieldAsync(wcs, false, 1, 17, false, count);
  state.counters["objects"] = static_cast<double>(objects);
}

void BM_Astropy(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = std::string("/usr/bin/python3 ") + KELVO_BENCH_DIR + "/catalog_astropy.py " +
                              f.cachePath + " " + f.replyPath + " 5";
  for (auto _ : state) {
    double disk = 0, parse = 0;
    long rows = 0;
    FILE* pipe = popen(command.c_str(), "r");
    // The script must print disk seconds, parse seconds and a row count; anything else skips the
    // benchmark.
    const bool read = pipe && std::fscanf(pipe, "%lf %lf %ld", &disk, &parse, &rows) == 3;
    if (pipe) pclose(pipe);
    if (!read) {
      state.SkipWithError("astropy peer failed");
      return;
    }
    state.SetIterationTime(disk + parse);
    state.counters["disk hit (ms)"] = disk * 1e3;
    state.counters["parse 50k (ms)"] = parse * 1e3;
    state.counters["rows"] = static_cast<double>(rows);
  }
}

BENCHMARK(BM_DiskHit450)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseGaiaReply50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryHit)->Unit(benchmark::kMicrosecond);
// Each iteration launches Python, so there is one iteration and its time is the script's own.
BENCHMARK(BM_Astropy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace kelvo
