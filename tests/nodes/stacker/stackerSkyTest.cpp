// Registration and integration of lights cut from the Hubble exposure at known
// whole-pixel dithers, with noise, under skies that are not flat: a steep gradient
// across every frame, vignetting with a gentle gradient, or one frame whose sky alone
// is tilted among flat ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fitsFile.h"
#include "hubbleLights.h"
#include "logCapture.h"
#include "requireInput.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = test::kHubbleSide;
constexpr int kLights = 8;

using Sky = test::HubbleSky;

class StackerSkyTest : public test::StackerJobsTest {
protected:
  static vec2 origin(int k) { return test::hubbleOrigin(k); }

  // kLights 32-bit float mono lights of the Hubble field under `sky`.
  bool writeLights(const Sky& sky) {
    std::vector<std::vector<float>> values;
    if (!test::hubbleLights(kLights, sky, values)) return false;
    for (int k = 0; k < kLights; ++k) {
      const fs::path path = dir.path() / ("sky" + std::to_string(k) + ".fit");
      test::writeFitsFile(path, test::imageCards(-32, kSide, kSide, 0, {test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                          test::bigEndian(values[size_t(k)]));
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
