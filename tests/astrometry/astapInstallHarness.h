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

#include "astrometry/astapInstall.h"
#include "common/httpClient.h"
#include "common/platform.h"
#include "common/threadQueue.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"
#include "scopedServiceAddresses.h"
#include "starDatabaseWriter.h"
#include "syntheticSky.h"

namespace kelvo::test {

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder zipped by bsdtar, as bytes.
inline std::string zipFolder(const std::filesystem::path& folder, const std::filesystem::path& zip) {
  const std::atomic<bool> never{false};
  const ProcessResult made =
      runProcess("/usr/bin/bsdtar", {"--format", "zip", "-cf", zip.string(), "-C", folder.string(), "."}, {}, never);
  if (made.exitCode != 0) throw std::runtime_error("bsdtar failed: " + made.output);
  return readBytes(zip);
}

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

class AstapInstallHarness {
public:
  explicit AstapInstallHarness(HttpsTestServer::Handler handler)
      : client(main, std::vector<std::vector<uint8_t>>{testPki().authority.der()}),
        server(testPki().server, std::move(handler)),
        addresses(ServiceAddresses{server.url("/d05_star_database.zip"), {}, {}, {}, {}, {}, {}}) {
    main.startPassive("main");
    background.startPassive("background");
  }

  // Starts an install; the session is kept for the test to cancel.
  void start() {
    astapInstall(
        client, main, background, [this](const std::string& text) { progress.push_back(text); },
        [this](bool ok, const std::string& text) { done.emplace_back(ok, text); }, session);
  }
  // Pumps both queues until `until` holds (by default: done was called).
  bool pumpUntil(const std::function<bool()>& until = {}) {
    return test::pumpUntil(main, [&] {
      background.pump();
      main.pump();
      return until ? until() : !done.empty();
    });
  }

  ThreadQueue main, background;
  HttpClient client;
  HttpsTestServer server;
  ScopedServiceAddresses addresses;
  std::shared_ptr<InstallSession> session = std::make_shared<InstallSession>();
  std::vector<std::string> progress;
  std::vector<std::pair<bool, std::string>> done;
};

// Serves one reply to every request.
inline HttpsTestServer::Handler serve(TestReply reply) {
  return [reply](const ReceivedRequest&) { return reply; };
}

}  // namespace kelvo::test
