#pragma once
// Installs the star database from a loopback HTTPS server for the installer's and the
// hinted solve's tests: a D05 archive made from a synthetic sky, served as the D05
// address, and astapInstall driven on the test thread, which pumps both "main" and
// "background" (both passive). Test thread only.
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archiveBytes.h"
#include "astrometry/astapInstall.h"
#include "common/httpClient.h"
#include "common/platform.h"
#include "common/threadQueue.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"
#include "installHarness.h"
#include "scopedServiceAddresses.h"
#include "starDatabaseWriter.h"
#include "syntheticSky.h"

namespace kelvo::test {

// A D05 archive of the sky: the database files in the subfolder "d05", beside them a
// stray "d05_0101.1476.bak", and a readme at the top. Without the marker when asked.
inline std::string d05Archive(const std::filesystem::path& work, const std::vector<SkyStar>& sky,
                              bool withMarker = true) {
  const std::filesystem::path staging = work / "staging";
  writeStarDatabase(staging / "d05", "d05", sky);
  std::filesystem::copy_file(staging / "d05" / "d05_0101.1476", staging / "d05" / "d05_0101.1476.bak");
  if (!withMarker) std::filesystem::remove(staging / "d05" / "d05_0101.1476");
  std::ofstream(staging / "readme.txt") << "D05 star database\n";
  const std::string bytes = zipFolder(staging, work / "archive.zip");
  std::filesystem::remove_all(staging);
  std::filesystem::remove(work / "archive.zip");
  return bytes;
}

class AstapInstallHarness : public InstallHarness {
public:
  explicit AstapInstallHarness(HttpsTestServer::Handler handler)
      : InstallHarness(astapInstall, std::move(handler)),
        addresses(ServiceAddresses{server.url("/d05_star_database.zip"), {}, {}, {}, {}, {}, {}}) {}

  ScopedServiceAddresses addresses;
};

// Serves one reply to every request.
inline HttpsTestServer::Handler serve(TestReply reply) {
  return [reply](const ReceivedRequest&) { return reply; };
}

}  // namespace kelvo::test
