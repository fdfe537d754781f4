// CFA FITS files as different programs write them, made from a real camera mosaic:
// the loaded mosaic and the colors after demosaicing must not depend on the
// convention a file follows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fileIO/frameLoader.h"
#include "fileIO/rawFile.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::fitsCard;
using test::imageCards;

const char* kCr2 = "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

// A strip of the photograph (even offsets keep the phase) with blue sky near its top
// and a red roof at its bottom.
constexpr int kLeft = 2560, kWidth = 512;

struct Mosaic {
  int width = 0, height = 0;
  int phaseX = 0, phaseY = 0;
  std::vector<int> samples;  // 16-bit values, top row first
  float value(size_t i) const { return static_cast<float>(samples[i]) / 65535.0f; }
};

Mosaic cameraMosaic() {
  FrameFile raw;
  readRaw(test::testDataFile(kCr2).string(), raw);
  Mosaic m;
  m.width = kWidth;
  m.height = raw.height;
  m.phaseX = raw.phaseX;
  m.phaseY = raw.phaseY;
  for (int y = 0; y < raw.height; ++y) {
    for (int x = kLeft; x < kLeft + kWidth; ++x) {
      m.samples.push_back(static_cast<int>(std::lround(framePixel(raw, x, y)[0] * 65535)));
    }
  }
  return m;
}

const char* patternName(int phaseX, int phaseY) {
  for (const BayerPattern& p : kBayerPatterns) {
    if (p.phaseX == phaseX && p.phaseY == phaseY) return p.name;
  }
  return "";
}

// Unsigned 16-bit samples, rows top-down or bottom-up as stored.
std::string samples(const Mosaic& m, bool bottomUp) {
  std::vector<int16_t> data;
  for (int r = 0; r < m.height; ++r) {
    const int y = bottomUp ? m.height - 1 - r : r;
    for (int x = 0; x < m.width; ++x) {
      data.push_back(static_cast<int16_t>(m.samples[y * m.width + x] - 32768));
    }
  }
  return test::bigEndian(data);
}

// Mean red and blue of a region of a color image.
std::pair<double, double> redBlue(const std::vector<float>& rgba, int width, int x0, int x1, int y0, int y1) {
  double red = 0, blue = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      red += rgba[(static_cast<size_t>(y) * width + x) * 4];
      blue += rgba[(static_cast<size_t>(y) * width + x) * 4 + 2];
    }
  }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  return {red / n, blue / n};
}

TEST(CfaRowOrderTest, EveryConventionLoadsTheCameraMosaic) {
  REQUIRE_INPUT(std::filesystem::exists(test::testDataFile(kCr2)), kCr2 << " missing");
  const Mosaic m = cameraMosaic();
  ASSERT_EQ(m.height % 2, 0);  // the case where the conventions disagree
  const std::string camera = patternName(m.phaseX, m.phaseY);
  // The pattern read from the first stored row of bottom-up rows.
  const std::string firstStored = patternName(m.phaseX, (m.phaseY + m.height - 1) % 2);
  struct Case {
    const char* roworder;  // null: no ROWORDER card
    bool bottomUp;
    std::string bayerpat;
  };
  const Case cases[] = {
      {nullptr, true, firstStored},
      {"'TOP-DOWN'", false, camera},
      {"'BOTTOM-UP'", true, camera},  // the pattern of the top-down image
  };
  test::TempDir dir;
  FrameLoader loader(test::gpu());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roworder ? c.roworder : "no ROWORDER");
    std::vector<std::string> cards = {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1"),
                                      fitsCard("BAYERPAT", "'" + c.bayerpat + "'")};
    if (c.roworder) cards.push_back(fitsCard("ROWORDER", c.roworder));
    const std::string path = (dir.path() / "light.fits").string();
    test::writeFitsFile(path, imageCards(16, m.width, m.height, 0, cards), samples(m, c.bottomUp));

    LoadedFrame frame = loader.loadPath(path, FrameLoad::Raw, nullptr, nullptr);
    EXPECT_TRUE(frame.cfa);
    EXPECT_EQ(frame.phaseX, m.phaseX);
    EXPECT_EQ(frame.phaseY, m.phaseY);
    std::vector<float> pixels = test::readBack(*frame.image);
    size_t mismatches = 0;
    for (size_t i = 0; i < m.samples.size(); ++i) mismatches += pixels[i * 4] != m.value(i);
    EXPECT_EQ(mismatches, 0u);

    frame = loader.loadPath(path, FrameLoad::Demosaic, nullptr, nullptr);
    EXPECT_FALSE(frame.cfa);
    EXPECT_EQ(frame.label, "light.fits  512x" + std::to_string(m.height) + "  rcd " + c.bayerpat);
    pixels = test::readBack(*frame.image);
    // Blue sky (x 2700-3000, y 400-700 of the photograph) and a red roof (y 2250-2330).
    const auto sky = redBlue(pixels, m.width, 2700 - kLeft, 3000 - kLeft, 400, 700);
    const auto roof = redBlue(pixels, m.width, 2600 - kLeft, 2900 - kLeft, 2250, 2330);
    EXPECT_GT(sky.second, 1.5 * sky.first) << "sky red " << sky.first << " blue " << sky.second;
    EXPECT_GT(roof.first, 1.2 * roof.second) << "roof red " << roof.first << " blue " << roof.second;
  }
}

}  // namespace
}  // namespace kelvo
