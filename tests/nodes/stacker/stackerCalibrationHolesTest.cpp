// Masters with holes (rows masked as NaN, holes of zeros, negative, infinite or dead
// flat pixels, one flat frame's cut-off rows, masked dark rows) through registration
// and integration: the lights have no data there, so the stack is filled from the
// frames whose dither covers the spot, or left uncovered (0) where none does, and
// matches the stack made with clean masters everywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fitsFile.h"
#include "logCapture.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::kH;
using test::kW;

constexpr int kLights = 6;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kSkyAdu = 1200 - 200;  // the lights' sky less the dark
constexpr float kSky = float(kSkyAdu / 65535);

// A master's value at (x, y) given its clean value there.
using Holes = std::function<float(int x, int y, float clean)>;
// Where a master has a hole, in frame 0's pixels.
using Where = std::function<bool(int x, int y)>;

// A region of the sensor, in frame 0's pixels: [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
  bool operator()(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Whole-pixel dithers of the lights; frame 0 is the scene itself.
constexpr int kDither[kLights][2] = {{0, 0}, {3, -2}, {-2, 3}, {1, 2}, {-3, -1}, {2, -3}};

class StackerCalibrationHolesTest : public test::StackerJobsTest {
protected:
  void writeLights(bool mosaic) {
    for (int k = 0; k < kLights; ++k) {
      mat3 map = mat3::identity();
      map.m[6] = float(kDither[k][0]);
      map.m[7] = float(kDither[k][1]);
      lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200, 1, 100 + k, false, kW, mosaic));
    }
  }

  // The shift o (at most 10 pixels) that places a stack on frame 0: stack pixel p shows
  // frame pixel p + o. Found as the best match of its green to the calibrated scene.
  static std::pair<int, int> placement(const std::vector<float>& stack) {
    const mat3 identity = mat3::identity();
    const std::vector<double> stars = starLight(&identity, kW);
    double best = 1e30;
    std::pair<int, int> found{0, 0};
    for (int oy = -10; oy <= 10; ++oy) {
      for (int ox = -10; ox <= 10; ++ox) {
        double distance = 0;
        for (int y = 12; y < kH - 12; ++y) {
          for (int x = 12; x < kW - 12; ++x) {
            const float v = stack[(size_t(y) * kW + x) * 4 + 1];
            if (v != 0) distance += std::abs(v - (kSkyAdu + stars[size_t(y + oy) * kW + x + ox]) / 65535);
          }
        }
        if (distance < best) best = distance, found = {ox, oy};
      }
    }
    return found;
  }

  // An even master of `level` (0-1) with its holes: a grey 32-bit float frame, or a
  // 16-bit RGGB one.
  std::string writeMaster(const std::string& name, float level, bool mosaic, const Holes& holes) {
    std::vector<float> values;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) values.push_back(holes ? holes(x, y, level) : level);
    }
    const fs::path path = dir.path() / name;
    if (mosaic) {
      std::vector<int16_t> samples;
      for (float v : values) samples.push_back(int16_t(int(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535)) - 32768));
      test::writeFitsFile(path,
                          test::imageCards(16, kW, kH, 0,
                                           {test::fitsCard("BZERO", "32768"), test::fitsCard("BAYERPAT", "'RGGB'"),
                                            test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                          test::bigEndian(samples));
    } else {
      test::writeFitsFile(path, test::imageCards(-32, kW, kH, 0, {test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                          test::bigEndian(values));
    }
    return path.string();
  }

  // The stack of the lights over these flats and darks at the debayer setting; empty
  // when a job failed, `failure` then holding the registration's reason.
  std::vector<float> stackWith(const std::vector<std::string>& flat, const std::string& dark, int debayer,
                               int& usable, std::string& failure) {
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(1, flat);
    link(2, {dark});
    stacker.setDebayer(debayer);
    registerAndWait(stacker);
    usable = stacker.usableCount();
    failure = stacker.registerFailure();
    std::vector<float> pixels;
    if (stacker.registered()) {
      integrateAndWait(stacker);
      if (stacker.stack()) pixels = stackPixels(stacker);
    }
    node.reset();
    return pixels;
  }
};

// Masters with holes, through registration and integration: the lights have no data
// there, so the stack is filled from the frames whose dither covers the spot, or left
// uncovered (0) where none does, and matches the stack made with clean masters
// everywhere else. A flat has no light where it is not finite, not positive or under
// 1 % of its level: a dead photosite's 1 ADU, one flat frame's cut-off rows (left out
// of the master, whose other frames have light there). Divided by such values, holes
// stacked as bands of 1e5, or blocks of thousands on a sky of 0.015, with every frame
// stacked and no message; rows of zeros in one flat of three came out 19-34 % too
// bright; and RCD left a tenth of every light without data at 0.05 % of dead
// photosites. The lights are dithered by whole pixels, so the two stacks compare pixel
// for pixel once both are placed on frame 0 (their references may differ: a hole
// changes the frames' grades).
TEST_F(StackerCalibrationHolesTest, HolesInTheMastersGiveNoData) {
  struct Case {
    const char* name;
    bool mosaic;
    int debayer;
    std::vector<Holes> flats;  // one master flat, or the frames of one
    Holes dark;
    Where hole;  // where the lights have no data
    int reach;   // how far from the hole the stack may be uncovered; -1: nowhere
    bool warned;  // the master flat or dark has pixels without data
  };
  const Box rows{0, 80, kW, 90}, block{100, 40, 160, 80}, square{30, 120, 50, 140}, thin{0, 150, kW, 154};
  const auto in = [](const Where& where, float value) {
    return [where, value](int x, int y, float clean) { return where(x, y) ? value : clean; };
  };
  // 0.05 % of the photosites, scattered.
  const Where dead = [](int x, int y) { return (x * 7919 + y * 104729) % 2000 == 0; };
  const float dead16 = 1.0f / 65535, nan = kNaN, inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"flat rows of NaN", false, 0, {in(rows, nan)}, nullptr, rows, 12, true},
      {"flat hole of zeros", false, 0, {in(block, 0)}, nullptr, block, 12, true},
      {"negative flat", false, 0, {in(square, -0.3f)}, nullptr, square, 12, true},
      {"infinite flat rows", false, 0, {in(thin, inf)}, nullptr, thin, 12, true},
      {"flat block at 1 ADU", false, 0, {in(block, dead16)}, nullptr, block, 12, true},
      {"flat block at 1e-6", false, 0, {in(block, 1e-6f)}, nullptr, block, 12, true},
      {"zero rows in one flat of three", false, 0, {in(rows, 0), nullptr, nullptr}, nullptr, rows, -1, false},
      {"dark rows of NaN", false, 0, {nullptr}, in(rows, nan), rows, 12, true},
      {"mosaic flat rows of zeros, RCD", true, 0, {in(rows, 0)}, nullptr, rows, 12, true},
      {"mosaic flat hole of zeros, RCD", true, 0, {in(block, 0)}, nullptr, block, 12, true},
      {"mosaic zero rows in one flat of three, RCD", true, 0, {in(rows, 0), nullptr, nullptr}, nullptr, rows, -1, false},
      {"mosaic dead photosites, RCD", true, 0, {in(dead, 0)}, nullptr, dead, -1, true},
      {"mosaic flat rows of zeros, drizzle", true, 1, {in(rows, 0)}, nullptr, rows, 12, true},
      {"mosaic flat hole of zeros, drizzle", true, 1, {in(block, 0)}, nullptr, block, 12, true},
      {"mosaic zero rows in one flat of three, drizzle", true, 1, {in(rows, 0), nullptr, nullptr}, nullptr, rows, -1,
       false},
      {"mosaic dead photosites at 1 ADU, drizzle", true, 1, {in(dead, dead16)}, nullptr, dead, -1, true},
  };
  std::vector<float> clean[2][2];  // [mosaic][debayer]
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lights.clear();
    writeLights(c.mosaic);
    const float darkLevel = 200.0f / 65535;
    const std::string tag = std::string(c.mosaic ? "m" : "g") + std::to_string(c.debayer);
    int usable = 0;
    std::string failure;
    std::vector<float>& reference = clean[c.mosaic][c.debayer];
    if (reference.empty()) {
      reference = stackWith({writeMaster("flat" + tag + ".fit", 0.5f, c.mosaic, nullptr)},
                            writeMaster("dark" + tag + ".fit", darkLevel, c.mosaic, nullptr), c.debayer, usable,
                            failure);
      ASSERT_EQ(usable, kLights) << failure;
    }
    std::vector<std::string> flats;
    for (const Holes& flat : c.flats) {
      flats.push_back(writeMaster("flatHoles" + std::to_string(flats.size()) + ".fit", 0.5f, c.mosaic, flat));
    }
    test::LogCapture log;
    const std::vector<float> got =
        stackWith(flats, writeMaster("darkHoles.fit", darkLevel, c.mosaic, c.dark), c.debayer, usable, failure);
    EXPECT_EQ(usable, kLights) << failure;
    ASSERT_EQ(got.size(), reference.size()) << log.text();
    EXPECT_EQ(log.count("pixels without a usable value; lights have no data there"), c.warned ? 1 : 0) << log.text();

    // On frame 0, the hole's dithers reach 3 pixels beyond it, demosaicing and
    // resampling a few more. Elsewhere the sky may differ by its noise, stars by a
    // little more: their registrations are not those of the clean stack, and at the
    // hole's edge fewer frames give them. There drizzle fills a color no drop reached
    // from its neighbours on one side, which on a star's flank may take twice its light.
    const float starShare = c.debayer ? 2.0f : 0.25f;
    const auto near = [&](int fx, int fy) {
      for (int dy = -c.reach; dy <= c.reach; ++dy) {
        for (int dx = -c.reach; dx <= c.reach; ++dx) {
          if (c.hole(fx + dx, fy + dy)) return true;
        }
      }
      return false;
    };
    const auto [ox, oy] = placement(got);
    const auto [cx, cy] = placement(reference);
    int wrong = 0, far = 0, partial = 0;
    std::vector<float> sky, ratio;
    for (int y = 12; y < kH - 12; ++y) {
      for (int x = 12; x < kW - 12; ++x) {
        // The pixel of the clean stack that shows the same frame 0 pixel.
        const int fx = x + ox, fy = y + oy, rx = fx - cx, ry = fy - cy;
        if (rx < 0 || ry < 0 || rx >= kW || ry >= kH) continue;
        // Uncovered in every color or in none: a pixel of the other colors alone would
        // show as a colored fringe.
        const float* pixel = &got[(size_t(y) * kW + x) * 4];
        const float* want = &reference[(size_t(ry) * kW + rx) * 4];
        const int zeros = (pixel[0] == 0) + (pixel[1] == 0) + (pixel[2] == 0);
        partial += zeros == 1 || zeros == 2;
        if (zeros == 0 && want[1] != 0) {
          sky.push_back(pixel[1]);
          // Over the hole, where other frames (or other flat frames) give the data.
          if (c.hole(fx, fy)) ratio.push_back(pixel[1] / want[1]);
        }
        for (int ch = 0; ch < 3; ++ch) {
          if (pixel[ch] == 0 && want[ch] != 0) {
            far += !near(fx, fy);
          } else if (!(std::abs(pixel[ch] - want[ch]) <= 0.003f + starShare * std::abs(want[ch] - kSky))) {
            if (++wrong <= 5) ADD_FAILURE() << x << ", " << y << " channel " << ch << ": " << pixel[ch] << ", clean " << want[ch];
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << log.text();
    EXPECT_EQ(far, 0) << "uncovered pixels away from the hole";
    EXPECT_EQ(partial, 0) << "pixels uncovered in some colors only";
    const auto median = [](std::vector<float>& v) {
      std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
      return v.empty() ? 0.0f : v[v.size() / 2];
    };
    EXPECT_NEAR(median(sky), kSky, 0.01f * kSky);
    if (!ratio.empty()) {
      EXPECT_NEAR(median(ratio), 1.0f, 0.01f) << ratio.size() << " pixels over the hole";
    }
  }
}

// A master with holes is cached with them (NaN) and restored as it is: a cache check
// that took every NaN for damage made the masters again at each reopening.
TEST_F(StackerCalibrationHolesTest, MastersWithHolesComeBackFromTheCache) {
  writeLights(false);
  const auto rows = [](int, int y, float clean) { return y >= 80 && y < 90 ? kNaN : clean; };
  const std::vector<std::string> flat = {writeMaster("flat.fit", 0.5f, false, rows)};
  const std::vector<std::string> dark = {writeMaster("dark.fit", 200.0f / 65535, false, rows)};
  const auto open = [&]() -> NodeDSOStacker& {
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(1, flat);
    link(2, dark);
    stacker.setCacheDirectory(cache.path().string());
    return stacker;
  };
  registerAndWait(open());
  ASSERT_TRUE(node->calibrationReady());
  test::LogCapture log;
  EXPECT_TRUE(open().calibrationReady()) << log.text();
  EXPECT_EQ(log.count("[stacker] calibration cache restored"), 1) << log.text();
}

// A dark without any finite value is refused with the reason; it left the lights
// uncalibrated for dark, without a word.
TEST_F(StackerCalibrationHolesTest, AnAllNaNDarkIsRefused) {
  writeLights(false);
  int usable = 0;
  std::string failure;
  const std::vector<float> got = stackWith({writeMaster("flat.fit", 0.5f, false, nullptr)},
                                           writeMaster("dark.fit", 0, false, [](int, int, float) { return kNaN; }), 0,
                                           usable, failure);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(usable, 0);
  EXPECT_NE(failure.find("master dark has no finite values"), std::string::npos) << failure;
}

}  // namespace
}  // namespace kelvo
