// Registration and integration of lights cut from the Hubble exposure at known
// whole-pixel dithers, with noise, under skies that are not flat: a steep gradient
// across every frame, vignetting with a gentle gradient, or one frame whose sky alone
// is tilted among flat ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fitsFile.h"
#include "floatExtension.h"
#include "logCapture.h"
#include "requireInput.h"
#include "stackerScene.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kExposure = "python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits";
constexpr int kSide = 512;
constexpr int kLights = 8;

// The sky of light k at (x, y), both in [0, 1] across the frame, given the scene's
// value v (stars over a sky of 0.04).
using Sky = std::function<float(int k, float v, float x, float y)>;

class StackerSkyTest : public test::StackerJobsTest {
protected:
  // The dither of light k: where its top-left pixel lies in the exposure.
  static vec2 origin(int k) {
    return {float(256 + int(std::lround(17 * std::sin(2.1 * k)))),
            float(256 + int(std::lround(15 * std::cos(1.3 * k))))};
  }

  // kLights 32-bit float mono lights: the exposure scaled to [0, 1] (its brightest stars
  // clipped at 1), a sky of 0.04 shaped by `sky`, noise of 0.002.
  bool writeLights(const Sky& sky) {
    int width = 0, height = 0;
    std::vector<float> rgba;
    if (!test::readFloatExtension(test::testDataFile(kExposure), 1, width, height, rgba)) return false;
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (int k = 0; k < kLights; ++k) {
      const vec2 o = origin(k);
      std::vector<float> values;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          const size_t at = (size_t(y + int(o.y)) * width + size_t(x + int(o.x))) * 4;
          const float exposure = std::isfinite(rgba[at]) ? rgba[at] : 0.0f;
          const float scene = std::clamp(exposure / 20000.0f, 0.0f, 1.0f) + 0.04f;
          values.push_back(sky(k, scene, float(x) / (kSide - 1), float(y) / (kSide - 1)) + noise(random));
        }
      }
      const fs::path path = dir.path() / ("sky" + std::to_string(k) + ".fit");
      test::writeFitsFile(path, test::imageCards(-32, kSide, kSide, 0, {test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                          test::bigEndian(values));
      lights.push_back(path.string());
    }
    return true;
  }
};

// Every light is matched within 0.1 px of its dither, and keeps as many stars as the
// others; under the steep gradient all of them stack. One level and one noise for the
// whole frame lost every star under the gradient of 0.95 ("star detection failed"),
// and the one tilted frame lost a fifth of its stars.
TEST_F(StackerSkyTest, SkiesThatAreNotFlatKeepTheirStarsAndStack) {
  struct Case {
    const char* name;
    Sky sky;
    bool integrate;
  };
  const Case cases[] = {
      {"gradient of 0.95", [](int, float v, float x, float) { return v + 0.95f * x; }, true},
      {"vignetting, gradient of 0.03",
       [](int, float v, float x, float y) {
         const float r2 = ((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f)) * 2;
         return (v + 0.03f * y) * (1 - 0.3f * r2);
       },
       false},
      {"one frame from 0.04 to 0.06", [](int k, float v, float x, float) { return k == 5 ? v + 0.02f * x : v; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lights.clear();
    fs::remove_all(cache.path());
    REQUIRE_INPUT(writeLights(c.sky), "test data missing");
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    stacker.setCacheDirectory(cache.path().string());
    test::LogCapture log;
    registerAndWait(stacker);
    const int reference = stacker.referenceIndex();
    ASSERT_GE(reference, 0) << log.text();
    {
      const std::lock_guard lock(stacker.mutex());
      const DsoRegister& book = stacker.frameRegister();
      std::vector<int> stars;
      for (int k = 0; k < kLights; ++k) {
        const FrameRecord* record = book.record(k);
        ASSERT_TRUE(record && record->state.rawOk) << k << " " << book.statusText(k);
        stars.push_back(record->stars);
        if (!record->state.regOk) continue;  // left out by a quality limit, not by its stars
        for (const vec2 p : {vec2{20, 20}, vec2{490, 30}, vec2{250, 480}}) {
          const vec2 want = p + origin(k) - origin(reference);
          const vec2 got = record->state.transform.map(p);
          EXPECT_NEAR(got.x, want.x, 0.1) << k;
          EXPECT_NEAR(got.y, want.y, 0.1) << k;
        }
      }
      std::vector<int> sorted = stars;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_GT(sorted.front(), 300);
      EXPECT_GE(sorted.front(), 0.9 * sorted.back());
    }
    if (c.integrate) {
      integrateAndWait(stacker);
      ASSERT_TRUE(stacker.stack()) << log.text();
      EXPECT_EQ(log.count("[stacker] integrate loaded " + std::to_string(kLights) + " frame files"), 1)
          << log.text();
    }
    node.reset();
  }
}

}  // namespace
}  // namespace kelvo
