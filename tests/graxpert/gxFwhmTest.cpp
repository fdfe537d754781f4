// The stars' FWHM for the deconvolution: the median over detected stars on rendered
// fields, an empty sky, and the values that do not count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "astrometry/star.h"
#include "astrometry/starDetector.h"
#include "astrometry/starFwhm.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "graxpert/gxFwhm.h"

namespace kelvo {
namespace {

// Zero and NaN widths are left out, leaving 3, 5, 4 and 6; sorted as 3, 4, 5, 6 that is an even
// count, so the median is the mean of 4 and 5, which is 4.5. Dropping the 6 leaves the odd count
// 3, 4, 5, whose middle is 4. An empty list gives 0.
TEST(GxFwhmTest, MedianOfTheStarsThatCount) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Star> stars(6);
  const float widths[] = {3.0f, 0.0f, 5.0f, nan, 4.0f, 6.0f};
  for (size_t i = 0; i < stars.size(); ++i) stars[i].fwhm = widths[i];
  EXPECT_FLOAT_EQ(medianStarFwhm(stars), 4.5f);
  stars.pop_back();
  EXPECT_FLOAT_EQ(medianStarFwhm(stars), 4.0f);
  EXPECT_EQ(medianStarFwhm({}), 0.0f);
}

TEST(GxFwhmTest, MeasuresTheRenderedWidthAndNothingOnAnEmptySky) {
  constexpr int width = 640, height = 480;
  GpuContext& context = test::gpu();
  StarDetector detector(context);
  for (double sigma : {1.2, 2.0, 3.0}) {
    const auto stars = test::starGrid(width, height, 40, sigma, 17);
    const std::vector<float> rgba = test::renderField(width, height, stars, 0.05f, 0.002f, 5);
    Image image(context, width, height, VK_FORMAT_R32G32B32A32_SFLOAT, "graxpert.test.stars");
    image.upload(rgba.data());
    // For each sigma the measured median must lie within 5% of the rendered first star's FWHM, and
    // the sigma is printed on a failure.
    EXPECT_NEAR(measureStarFwhm(detector, image), stars[0].fwhm(), 0.05 * stars[0].fwhm()) << sigma;
  }
  // The same field with an empty star list gives nothing to detect, so the measure must come out
  // as 0.
  const std::vector<float> empty = test::renderField(width, height, {}, 0.05f, 0.002f, 6);
  Image image(context, width, height, VK_FORMAT_R32G32B32A32_SFLOAT, "graxpert.test.sky");
  image.upload(empty.data());
  EXPECT_EQ(measureStarFwhm(detector, image), 0.0f);
}

}  // namespace
}  // namespace kelvo
