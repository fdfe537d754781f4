#pragma once
// Where tests find the data fetched from Debian packages by scripts/setup.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::test {

// Root of the fetched test data (.cache/testdata); one folder per Debian package.
std::filesystem::path testDataDir();

// A file inside the fetched data; a caller that misses it says so with REQUIRE_INPUT
// (requireInput.h).
std::filesystem::path testDataFile(const std::filesystem::path& relative);

// Real FITS images nobody on the team wrote (astropy's, astroquery's, fv's and Hubble's
// samples), of every BITPIX the readers take, two of them in a first extension; the caller requires them with REQUIRE_INPUT.
std::vector<std::string> realFitsFiles();

// A fresh empty temporary folder, removed when the returned guard is destroyed.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Debian's interpreter, with its python3-* packages (not the python3 first on PATH).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

}  // namespace kelvo::test
