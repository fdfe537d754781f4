// The deconvolution host steps: the model parameters, the round trip through the
// logarithmic scale with a model that changes nothing, the tile grid, tiles that read
// the untouched input, cancel and a wrong-sized answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "errorOf.h"
#include "graxpert/gxDeconvolutionTiles.h"
#include "gxTestSupport.h"

namespace kelvo {
namespace {

// A progress callback that ignores every report.
const auto noProgress = [](float) {};

TEST(GxDeconvolutionTilesTest, ParamsFollowTheTargetStrengthAndFwhm) {
  // Without stars, sigma is (fwhm / 2.355 - 0.5) / 5.5 and strength is scaled by 0.95; with stars
  // strength passes through; sigma never drops below 0.05, as fwhm 0 shows.
  const struct {
    bool stars;
    float strength, fwhm, sigma, parameter;
  } cases[] = {
      {false, 0.5f, 3.5f, 0.17931f, 0.475f},  // (3.5 / 2.355 - 0.5) / 5.5
      {true, 0.5f, 3.5f, 0.05f, 0.5f},        // clamped up
      {false, 1.0f, 10.0f, 0.68114f, 0.95f},
      {true, 0.2f, 10.0f, 0.91543f, 0.2f},
      {false, 0.0f, 0.0f, 0.05f, 0.0f},
  };
  for (const auto& c : cases) {
    const GxDeconvolutionParams params = gxDeconvolutionParams(c.stars, c.strength, c.fwhm);
    EXPECT_NEAR(params.sigma, c.sigma, 1e-5) << c.stars << " " << c.fwhm;
    EXPECT_NEAR(params.strength, c.parameter, 1e-6) << c.stars << " " << c.strength;
  }
  // The tensor repeats the sigma and strength pair three times.
  const GxDeconvolutionParams params{0.25f, 0.75f};
  EXPECT_EQ(gxParamsTensor(params), (std::vector<float>{0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f}));
}

TEST(GxDeconvolutionTilesTest, ZeroModelReturnsTheInputOverEveryTile) {
  // 1000 x 700 takes six tiles, 896 x 300 three; the return value is the tile count.
  for (auto [width, height, tiles] : {std::tuple{1000, 700, 6}, std::tuple{896, 300, 3}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::vector<float> input = test::noisyRgba(width, height, 11, 0.3f, 0.05f);
    std::vector<float> rgba = input;
    int calls = 0;
    std::vector<float> reported;
    std::atomic<bool> cancel{false};
    // Progress is reported once per tile plus a final 1.
    EXPECT_EQ(gxDeconvolve(rgba, width, height, test::zeroModel(&calls), cancel,
                           [&](float f) { reported.push_back(f); }),
              tiles);
    EXPECT_EQ(calls, tiles);
    ASSERT_EQ(reported.size(), static_cast<size_t>(tiles) + 1);
    EXPECT_EQ(reported.back(), 1.0f);
    // A model answering zeros changes nothing, so only the rounding of the logarithmic round trip
    // remains.
    EXPECT_LT(test::largestRelativeError(rgba, input), 1e-5);
  }
}

TEST(GxDeconvolutionTilesTest, TheLastColumnOfA896WideImageWritesNothing) {
  constexpr int width = 896, height = 200;
  const std::vector<float> input = test::noisyRgba(width, height, 12);
  std::vector<float> rgba = input;
  int calls = 0;
  // The third call answers -3 everywhere, which would visibly change any pixel it was written to.
  const GxModelCall thirdWild = [&](std::vector<float>& in, std::vector<float>& out) {
    out.assign(in.size(), ++calls == 3 ? -3.0f : 0.0f);
  };
  std::atomic<bool> cancel{false};
  gxDeconvolve(rgba, width, height, thirdWild, cancel, noProgress);
  EXPECT_EQ(calls, 3);
  // The image is unchanged, so the third tile, the last column of a 896-wide image, writes no
  // pixels.
  EXPECT_LT(test::largestRelativeError(rgba, input), 1e-5);
}

// A model answering with a constant shift turns a whole tile into one value that
// depends on every pixel the tile reads; a tile's result must depend on the input
// alone, not on what an earlier tile wrote into its margin.
TEST(GxDeconvolutionTilesTest, TilesReadTheUntouchedInput) {
  constexpr int width = 1000, height = 300;
  // Every value shifted by the same amount, so a tile's output depends on all it reads.
  const GxModelCall shift = [](std::vector<float>& in, std::vector<float>& out) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] - 0.5f;
  };
  std::vector<float> a = test::noisyRgba(width, height, 13);
  std::vector<float> b = a;
  // b triples the first 400 columns; the rest matches a.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 400; ++x)
      for (int c = 0; c < 3; ++c) b[(static_cast<size_t>(y) * width + x) * 4 + c] *= 3;
  std::atomic<bool> cancel{false};
  gxDeconvolve(a, width, height, shift, cancel, noProgress);
  gxDeconvolve(b, width, height, shift, cancel, noProgress);
  // The first pixel lies in the tripled region, so the two results must differ there.
  EXPECT_NE(a[0], b[0]);
  // Columns 448 to 895 must come out identical, which fails if a tile read what an earlier tile
  // wrote into its margin.
  for (int y = 0; y < height; y += 37)
    for (int x = 448; x < 896; x += 41)
      ASSERT_EQ(a[(static_cast<size_t>(y) * width + x) * 4], b[(static_cast<size_t>(y) * width + x) * 4]) << x;
}

TEST(GxDeconvolutionTilesTest, CancelStopsBeforeTheNextTileAndAWrongSizeFails) {
  constexpr int width = 1000, height = 300;
  std::vector<float> rgba = test::noisyRgba(width, height, 14);
  std::atomic<bool> cancel{false};
  int calls = 0;
  // The first model call raises the flag; the check before the next tile must stop after exactly
  // one call.
  const GxModelCall cancelling = [&](std::vector<float>& in, std::vector<float>& out) {
    ++calls;
    cancel = true;
    out.assign(in.size(), 0);
  };
  EXPECT_EQ(test::errorOf([&] { gxDeconvolve(rgba, width, height, cancelling, cancel, noProgress); }), "cancelled");
  EXPECT_EQ(calls, 1);

  cancel = false;
  // 512 x 512 single values is the wrong size for a tile, so the run fails with an error.
  const GxModelCall wrong = [](std::vector<float>&, std::vector<float>& out) { out.assign(512 * 512, 0); };
  EXPECT_EQ(test::errorOf([&] { gxDeconvolve(rgba, width, height, wrong, cancel, noProgress); }),
            "GraXpert deconvolution returned an unexpected tensor");
}

}  // namespace
}  // namespace kelvo
