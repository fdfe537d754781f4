// The mosaic path on a real camera raw (a Canon CR2 read by dcraw, undemosaiced):
// colored stars put into a patch of its sky, photosite by photosite, are found
// where they were put, among the sensor's own noise and pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "pnm.h"
#include "requireInput.h"
#include "syntheticStars.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kRaw = "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

TEST(RawMosaicStarsTest, StarsAddedToACameraRawAreFound) {
  const fs::path raw = test::testDataFile(kRaw);
  REQUIRE_INPUT(fs::exists(raw), "test data missing");
  REQUIRE_INPUT(fs::exists("/usr/bin/dcraw"), "dcraw missing");
  const test::Pnm m = test::dcrawDocumentMode(raw);
  ASSERT_EQ(m.width, 3522);

  // A patch of sky, cut at even offsets so the layout stays red at (0, 0).
  const int x0 = 100, y0 = 200, w = 512, h = 384;
  std::vector<test::TrueStar> stars = test::starGrid(w, h, 48, 1.6, 5);
  const float tints[][3] = {{1, 0.9f, 0.8f}, {1, 0.6f, 0.3f}, {0.5f, 0.8f, 1}};
  for (size_t k = 0; k < stars.size(); ++k) {
    std::copy(tints[k % 3], tints[k % 3] + 3, stars[k].color);
    stars[k].amplitude = 0.1 + 0.4 * stars[k].amplitude;  // the sky is at about 0.1
  }
  std::vector<float> rgba(size_t(w) * h * 4, 1.0f);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int color = (i & 1) == (j & 1) ? 2 * (i & 1) : 1;
      double v = m.value(size_t(y0 + j) * m.width + x0 + i) / 4095.0;
      for (const test::TrueStar& s : stars) v += test::starLight(s, i, j) * s.color[color];
      float* p = &rgba[(size_t(j) * w + i) * 4];
      p[0] = p[1] = p[2] = float(v);
    }
  }

  GpuContext& context = test::gpu();
  Image image(context, w, h, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(rgba.data());
  StarDetector detector(context);
  const StarDetection d = detector.extractCfa(image, 0, 0);
  ASSERT_TRUE(d.ok);
  EXPECT_LE(d.stars.size(), stars.size() + 3);
  std::vector<double> ratios;
  for (const test::TrueStar& t : stars) {
    const Star* found = nullptr;
    for (const Star& s : d.stars) {
      if (std::hypot(s.x - t.x, s.y - t.y) < 0.25) found = &s;
    }
    ASSERT_NE(found, nullptr) << t.x << ", " << t.y;
    EXPECT_NEAR(found->fwhm, t.fwhm(), 0.2 * t.fwhm()) << t.x << ", " << t.y;
    ratios.push_back(found->fwhm / t.fwhm());
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.05);
}

}  // namespace
}  // namespace kelvo
