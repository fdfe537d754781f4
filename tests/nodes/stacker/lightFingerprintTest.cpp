// A light's fingerprint follows what it holds, for a small light read whole and a large
// one read by its sample: the same bytes reached another way keep it; another picture
// of the same size, the same picture mirrored, a changed header (also an extension's
// after a long primary header) and a changed last row do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fitsFile.h"
#include "lightCopies.h"
#include "nodes/stacker/lightFingerprint.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class LightFingerprintTest : public ::testing::Test {
protected:
  // 16-bit noise samples of width x height as a FITS data unit; `lastRow` replaces the
  // last row's samples.
  static std::string noise(int width, int height, uint32_t seed, int lastRow) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(1000, 30);
    std::vector<int16_t> samples(size_t(width) * height);
    for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int>(noise(random)) - 32768);
    if (lastRow >= 0) std::fill(samples.end() - width, samples.end(), static_cast<int16_t>(lastRow - 32768));
    std::string bytes = test::bigEndian(samples);
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    return bytes;
  }

  fs::path place(const std::string& name, const std::string& bytes) {
    const fs::path path = dir.path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }

  // A light of width x height with its exposure in the header.
  fs::path writeLight(const std::string& name, int width, int height, uint32_t seed, const char* exposure = "120.0",
                      int lastRow = -1) {
    const std::vector<std::string> cards = test::imageCards(
        16, width, height, 0, {test::fitsCard("BZERO", "32768"), test::fitsCard("EXPTIME", exposure)});
    return place(name, test::fitsHeader(cards) + noise(width, height, seed, lastRow));
  }

  // The same light as an image extension after a long primary header, as observatories
  // write them, with its reference pixel in the extension's header.
  fs::path writeExtensionLight(const std::string& name, int width, int height, const char* crpix) {
    std::vector<std::string> primary = {test::fitsCard("SIMPLE", "T"), test::fitsCard("BITPIX", "8"),
                                        test::fitsCard("NAXIS", "0"), test::fitsCard("EXTEND", "T")};
    for (int i = 0; i < 300; ++i) primary.push_back(test::fitsCard("COMMENT", ""));
    const std::vector<std::string> extension = {
        test::fitsCard("XTENSION", "'IMAGE   '"), test::fitsCard("BITPIX", "16"),
        test::fitsCard("NAXIS", "2"),            test::fitsCard("NAXIS1", std::to_string(width)),
        test::fitsCard("NAXIS2", std::to_string(height)), test::fitsCard("PCOUNT", "0"),
        test::fitsCard("GCOUNT", "1"),           test::fitsCard("BZERO", "32768"),
        test::fitsCard("CRPIX1", crpix)};
    return place(name, test::fitsHeader(primary) + test::fitsHeader(extension) + noise(width, height, 1, -1));
  }

  test::TempDir dir;
};

TEST_F(LightFingerprintTest, FollowsWhatTheLightHolds) {
  struct Size {
    int width, height;
  };
  // Read whole, and read by its sample.
  for (const Size size : {Size{16, 12}, Size{1200, 800}}) {
    SCOPED_TRACE(size.width);
    const size_t rowBytes = size_t(size.width) * 2;
    const fs::path light = writeLight("night/light.fit", size.width, size.height, 1);
    ASSERT_EQ(fs::file_size(light) > kWholeFingerprintBytes, size.width > 16);
    const uint64_t print = lightFingerprint(light.string());
    EXPECT_NE(print, 0u);

    struct Case {
      const char* name;
      std::function<fs::path()> make;  // the file to compare
      bool same;
      std::string against = "";  // the file compared with, in the folder; empty: `light`
    };
    const Case cases[] = {
        {"a copy keeping its time",
         [&] {
           test::copyKeepingTime(light, dir.path() / "copy/light.fit");
           return dir.path() / "copy/light.fit";
         },
         true},
        {"a link to it",
         [&] {
           fs::create_symlink(light, dir.path() / "link.fit");
           return dir.path() / "link.fit";
         },
         true},
        {"another picture of the same size", [&] { return writeLight("other/light.fit", size.width, size.height, 2); },
         false},
        {"the picture mirrored",
         [&] {
           test::copyKeepingTime(light, dir.path() / "mirrored/light.fit");
           test::mirrorRows(dir.path() / "mirrored/light.fit", rowBytes, size_t(size.height));
           return dir.path() / "mirrored/light.fit";
         },
         false},
        {"another exposure in the header",
         [&] { return writeLight("header/light.fit", size.width, size.height, 1, "60.0"); }, false},
        {"another reference pixel in its extension's header",
         [&] {
           writeExtensionLight("extension/a.fit", size.width, size.height, "512.0");
           return writeExtensionLight("extension/b.fit", size.width, size.height, "510.0");
         },
         false, "extension/a.fit"},
        {"its last row changed",
         [&] { return writeLight("last/light.fit", size.width, size.height, 1, "120.0", 7); }, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path other = c.make();
      const uint64_t before = c.against.empty() ? print : lightFingerprint((dir.path() / c.against).string());
      EXPECT_EQ(lightFingerprint(other.string()) == before, c.same);
    }
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
  }
  EXPECT_EQ(lightFingerprint((dir.path() / "missing.fit").string()), 0u);
  EXPECT_EQ(lightFingerprint(dir.path().string()), 0u);
}

}  // namespace
}  // namespace kelvo
