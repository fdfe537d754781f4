// A light's fingerprint follows what it holds, for a small light read whole and a large
// one read by its sample: the same bytes reached another way keep it; another picture
// of the same size, the same picture mirrored, a changed header and a changed last
// row do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  // A 16-bit noise light of width x height; `lastRow` replaces its last row's samples.
  fs::path writeLight(const std::string& name, int width, int height, uint32_t seed, const char* exposure = "120.0",
                      int lastRow = -1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(1000, 30);
    std::vector<int16_t> samples(size_t(width) * height);
    for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int>(noise(random)) - 32768);
    if (lastRow >= 0) std::fill(samples.end() - width, samples.end(), static_cast<int16_t>(lastRow - 32768));
    const fs::path path = dir.path() / name;
    fs::create_directories(path.parent_path());
    test::writeFitsFile(path,
                        test::imageCards(16, width, height, 0,
                                         {test::fitsCard("BZERO", "32768"), test::fitsCard("EXPTIME", exposure)}),
                        test::bigEndian(samples));
    return path;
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
      std::function<fs::path()> make;  // the file to compare, made from `light`
      bool same;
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
        {"its last row changed",
         [&] { return writeLight("last/light.fit", size.width, size.height, 1, "120.0", 7); }, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path other = c.make();
      EXPECT_EQ(lightFingerprint(other.string()) == print, c.same);
    }
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
  }
  EXPECT_EQ(lightFingerprint((dir.path() / "missing.fit").string()), 0u);
  EXPECT_EQ(lightFingerprint(dir.path().string()), 0u);
}

}  // namespace
}  // namespace kelvo
