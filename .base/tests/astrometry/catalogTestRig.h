#pragma once
// A catalogue on loopback TAP servers: two servers, each one Gaia endpoint and one
// SIMBAD endpoint, answering through a replaceable handler and recording the decoded
// queries; a passive "main" queue pumped by the test; a fresh data folder.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "astrometry/catalogService.h"
#include "common/httpClient.h"
#include "common/threadQueue.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"

namespace kelvo::test {

// The percent-decoded text after "QUERY=" or "query=" of a request target.
inline std::string decodedQuery(const std::string& target) {
  size_t at = target.find("QUERY=");
  if (at == std::string::npos) at = target.find("query=");
  if (at == std::string::npos) return {};
  std::string text;
  for (size_t i = at + 6; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      text += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += target[i];
    }
  }
  return text;
}

// A Gaia TSV reply: the header, then one row per star of the given magnitudes.
inline std::string gaiaBody(const std::vector<double>& mags, double ra = 200.1234567, double dec = 20.0) {
  std::string body = "source_id\tra\tdec\tphot_g_mean_mag\tteff_gspphot\n";
  for (size_t i = 0; i < mags.size(); ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%llu\t%.12f\t%.12f\t%.4f\t5800\n", 4000000000000000000ull + i,
                  ra + 1.23456789e-5 * static_cast<double>(i), dec - 2.3456789e-5 * static_cast<double>(i), mags[i]);
    body += line;
  }
  return body;
}

// A valid WCS of 3 x 4 pixels whose cone has the given radius (scale 1).
inline WCSModel coneWcs(double ra, double dec, double radius) {
  WCSModel wcs;
  wcs.ok = true;
  wcs.crval1 = ra;
  wcs.crval2 = dec;
  wcs.crpix1 = 2;
  wcs.crpix2 = 2.5;
  wcs.cd11 = wcs.cd22 = radius / 2.5;
  wcs.width = 3;
  wcs.height = 4;
  return wcs;
}

class CatalogRig {
public:
  using Handler = HttpsTestServer::Handler;

  explicit CatalogRig(int64_t timeoutMs = 10000) {
    main_.startPassive("main");
    http_ = std::make_unique<HttpClient>(main_, std::vector<std::vector<uint8_t>>{testPki().authority.der()});
    ServiceAddresses table;
    table.gaiaTap = {servers_[0]->url("/tap-server/tap/sync"), servers_[1]->url("/tap/sync")};
    table.simbadTap = {servers_[0]->url("/simbad/sim-tap/sync"), servers_[1]->url("/simbad/sim-tap/sync")};
    addresses_.emplace(table);
    service_ = std::make_unique<CatalogService>(*http_, timeoutMs);
  }

  // Sets what server i answers.
  void answer(int server, Handler handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->handlers[server] = std::move(handler);
  }
  void answer(int server, TestReply reply) {
    answer(server, [reply](const ReceivedRequest&) { return reply; });
  }

  // The decoded queries server i received, in order.
  std::vector<std::string> queries(int server) const {
    std::vector<std::string> texts;
    for (const ReceivedRequest& request : servers_[server]->received()) texts.push_back(decodedQuery(request.target));
    return texts;
  }
  std::vector<ReceivedRequest> received(int server) const { return servers_[server]->received(); }
  size_t requestCount() const { return received(0).size() + received(1).size(); }

  // One query to its end.
  CatalogQueryResult query(const WCSModel& wcs, float mag, bool dsos = false, bool names = false) {
    auto results = std::make_shared<std::vector<CatalogQueryResult>>();
    service_->queryFieldAsync(wcs, names, 1, mag, dsos,
                              [results](CatalogQueryResult result) { results->push_back(std::move(result)); });
    EXPECT_TRUE(pumpUntil(main_, [&] { return !results->empty(); }));
    EXPECT_EQ(results->size(), 1u);
    return results->empty() ? CatalogQueryResult{} : results->front();
  }

  // A new service on the same client, as the next run of the program would have.
  void restartService(int64_t timeoutMs = 10000) { service_ = std::make_unique<CatalogService>(*http_, timeoutMs); }

  ThreadQueue& main() { return main_; }
  CatalogService& service() { return *service_; }
  HttpClient& http() { return *http_; }
  const ScopedAppData& data() const { return data_; }

private:
  struct Handlers {
    std::mutex mutex;
    Handler handlers[2];
  };
  static Handler forward(const std::shared_ptr<Handlers>& handlers, int server) {
    return [handlers, server](const ReceivedRequest& request) {
      Handler handler;
      {
        std::lock_guard lock(handlers->mutex);
        handler = handlers->handlers[server];
      }
      return handler ? handler(request) : httpReply(500, "no handler");
    };
  }

  ScopedAppData data_;
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
  std::unique_ptr<HttpsTestServer> servers_[2] = {
      std::make_unique<HttpsTestServer>(testPki().server, forward(handlers_, 0)),
      std::make_unique<HttpsTestServer>(testPki().server, forward(handlers_, 1))};
  std::optional<ScopedServiceAddresses> addresses_;
  ThreadQueue main_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<CatalogService> service_;
};

}  // namespace kelvo::test
