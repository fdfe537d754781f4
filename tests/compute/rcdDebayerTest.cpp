#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/error.h"
#include "compute/rcdDebayer.h"
#include "demosaicReference.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "ppmFile.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

// GPU and CPU differ only by float rounding (and the fused multiply-adds the GPU may
// use); both see values in [0, 1].
constexpr float kTolerance = 2e-5f;

const char* kSnake = "libsixel-examples/usr/share/doc/libsixel-examples/examples/images/snake.ppm";

ImageRef upload(const test::RgbaImage& image) {
  ImageRef ref = test::gpu().images().acquireRef("test.image", image.width, image.height, kRGBA);
  ref->upload(image.pixels.data());
  return ref;
}

test::RgbaImage readBack(Image& image) {
  return {image.width(), image.height(), test::readBack(image)};
}

// Largest difference over red, green and blue; alpha must be exactly 1.
float maxDifference(const test::RgbaImage& a, const test::RgbaImage& b) {
  float worst = 0.0f;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (i % 4 == 3) {
      if (b.pixels[i] != 1.0f) return INFINITY;
      continue;
    }
    const float d = std::fabs(a.pixels[i] - b.pixels[i]);
    if (!(d <= worst)) worst = d;  // NaN counts as the worst
  }
  return worst;
}

// A mosaic with a little of everything: smooth ramps, edges in several directions and
// fine stripes, in colors that differ per channel.
test::RgbaImage patternImage(int width, int height) {
  test::RgbaImage image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4, 1.0f)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      const float stripes = 0.5f + 0.5f * std::sin(0.9f * x + 0.4f * y);
      const float edge = (2 * x + 3 * y) % 23 < 11 ? 0.8f : 0.2f;
      p[0] = 0.6f * edge + 0.3f * stripes;
      p[1] = 0.4f * edge + 0.2f * static_cast<float>(x) / width + 0.3f * stripes;
      p[2] = 0.9f - 0.5f * edge + 0.05f * static_cast<float>(y % 7);
    }
  }
  return image;
}

TEST(RcdDebayerTest, PhotoInEveryPhaseBeatsBilinearAndMatchesTheReference) {
  const std::filesystem::path path = test::testDataFile(kSnake);
  REQUIRE_INPUT(std::filesystem::exists(path), "missing " << path);
  const test::RgbaImage photo = test::readPpm(path);
  GpuContext& gpu = test::gpu();

  for (const auto& [phaseX, phaseY] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    SCOPED_TRACE("phase " + std::to_string(phaseX) + "," + std::to_string(phaseY));
    const test::RgbaImage mosaic = test::mosaicOf(photo, phaseX, phaseY);
    ImageRef raw = upload(mosaic);

    // A fresh demosaicer starts at 8 work-group rows, so a 450-row photo goes in chunks.
    RcdDebayer debayer(gpu);
    ASSERT_FALSE(debayer.coversHeight(photo.height));
    ImageRef result = debayer.run(gpu, *raw, phaseX, phaseY);
    ASSERT_TRUE(result);
    const test::RgbaImage chunked = readBack(*result);

    const test::RgbaImage reference = test::rcdReference(mosaic, phaseX, phaseY);
    EXPECT_LE(maxDifference(reference, chunked), kTolerance);

    const double rcd = test::psnr(photo, chunked, 1.0, 0);
    const double bilinear = test::psnr(photo, test::bilinearDemosaic(mosaic, phaseX, phaseY), 1.0, 0);
    EXPECT_GT(rcd, bilinear + 3.0) << "rcd " << rcd << " dB, bilinear " << bilinear << " dB";

    // The same pass in one submission gives the same image, bit for bit.
    GpuBatch batch = gpu.beginBatch();
    debayer.recordPasses(batch, *raw, phaseX, phaseY);
    gpu.submit(batch);
    EXPECT_EQ(readBack(*result).pixels, chunked.pixels);
  }
}

TEST(RcdDebayerTest, SmallAndOddSizesMatchTheReference) {
  GpuContext& gpu = test::gpu();
  RcdDebayer debayer(gpu);
  // Partial work groups, mirrored edges reaching past an image narrower than the
  // apron, and single-pixel sides.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {1, 7}, {3, 5}, {17, 33}, {40, 9}, {70, 50}};
  for (const auto& [width, height] : sizes) {
    for (const auto& [phaseX, phaseY] : {std::pair{0, 0}, {1, 1}, {1, 0}}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " phase " +
                   std::to_string(phaseX) + "," + std::to_string(phaseY));
      const test::RgbaImage mosaic = test::mosaicOf(patternImage(width, height), phaseX, phaseY);
      ImageRef raw = upload(mosaic);
      ImageRef result = debayer.run(gpu, *raw, phaseX, phaseY);
      EXPECT_LE(maxDifference(test::rcdReference(mosaic, phaseX, phaseY), readBack(*result)), kTolerance);
    }
  }
}

TEST(RcdDebayerTest, FlatColorComesBackInEveryPhase) {
  GpuContext& gpu = test::gpu();
  RcdDebayer debayer(gpu);
  test::RgbaImage flat{24, 20, {}};
  for (int i = 0; i < flat.width * flat.height; ++i) flat.pixels.insert(flat.pixels.end(), {0.8f, 0.5f, 0.2f, 1.0f});
  for (const auto& pattern : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    const auto [phaseX, phaseY] = pattern;
    ImageRef raw = upload(test::mosaicOf(flat, phaseX, phaseY));
    EXPECT_LE(maxDifference(flat, readBack(*debayer.run(gpu, *raw, phaseX, phaseY))), 1e-6f)
        << "phase " << phaseX << "," << phaseY;
  }
}

// Sites that are not finite (a calibration hole: a masked row, a dead pixel) leave no
// data around them: every result their stencil reaches is NaN, so none is made from
// part of it. The floors of the low-pass and the line energies took the floor for NaN,
// which gave finite results near a hole that depended on it (up to twice the value).
TEST(RcdDebayerTest, ResultsNearSitesWithoutDataAreNaN) {
  GpuContext& gpu = test::gpu();
  RcdDebayer debayer(gpu);
  constexpr int w = 48, h = 40;
  const test::RgbaImage clean = test::mosaicOf(patternImage(w, h), 1, 0);
  const auto hole = [](int x, int y) { return y == 17 || (x == 30 && y == 6); };
  const auto filled = [&](float value) {
    test::RgbaImage mosaic = clean;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!hole(x, y)) continue;
        for (int c = 0; c < 3; ++c) mosaic.pixels[(size_t(y) * w + x) * 4 + c] = value;
      }
    }
    return readBack(*debayer.run(gpu, *upload(mosaic), 1, 0));
  };
  const test::RgbaImage nan = filled(NAN), low = filled(0.0f), high = filled(4.0f);
  int lost = 0;
  float worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t at = (size_t(y) * w + x) * 4 + c;
        const float v = nan.pixels[at];
        if (std::isnan(v)) {
          ++lost;
          // Only near the hole: the stages reach 10 pixels at most.
          EXPECT_TRUE(std::abs(y - 17) <= 10 || (std::abs(x - 30) <= 10 && std::abs(y - 6) <= 10)) << x << ", " << y;
        } else {
          ASSERT_TRUE(std::isfinite(v)) << x << ", " << y;
          worst = std::max({worst, std::abs(v - low.pixels[at]), std::abs(v - high.pixels[at])});
        }
      }
    }
  }
  EXPECT_GE(lost, 3 * w);
  EXPECT_EQ(worst, 0.0f);
  // The CPU reference agrees where there is data.
  const test::RgbaImage reference = test::rcdReference([&] {
    test::RgbaImage mosaic = clean;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (hole(x, y)) mosaic.pixels[(size_t(y) * w + x) * 4] = NAN;
      }
    }
    return mosaic;
  }(), 1, 0);
  for (size_t i = 0; i < nan.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    ASSERT_EQ(std::isnan(reference.pixels[i]), std::isnan(nan.pixels[i])) << i / 4 % w << ", " << i / 4 / w;
    if (!std::isnan(nan.pixels[i])) {
      EXPECT_NEAR(nan.pixels[i], reference.pixels[i], kTolerance);
    }
  }
}

// Runs until the learned chunk size covers the height (it at least doubles per run
// while chunks are faster than the target, so a few runs do).
void learnFullHeight(RcdDebayer& debayer, Image& mosaic) {
  for (int i = 0; i < 12 && !debayer.coversHeight(mosaic.height()); ++i) debayer.run(test::gpu(), mosaic, 0, 0);
  ASSERT_TRUE(debayer.coversHeight(mosaic.height())) << "chunk rows " << debayer.cache().chunks.rows;
}

TEST(RcdDebayerTest, ResultImageAndBatchedPassFollowTheFrames) {
  GpuContext& gpu = test::gpu();
  test::LogCapture log;
  RcdDebayer debayer(gpu);
  EXPECT_EQ(debayer.cache().chunks.rows, 8u);
  EXPECT_EQ(debayer.cache().chunks.targetSeconds, 0.25);

  // 48 x 400: 25 work-group rows, more than the first chunk.
  const test::RgbaImage mosaic = test::mosaicOf(patternImage(48, 400), 0, 0);
  ImageRef raw = upload(mosaic);
  {
    GpuBatch batch = gpu.beginBatch();
    EXPECT_FALSE(debayer.appendFull(batch, *raw, 0, 0)) << "no result image yet";
    gpu.submit(batch);
  }
  ImageRef first = debayer.run(gpu, *raw, 0, 0);
  const test::RgbaImage expected = readBack(*first);
  learnFullHeight(debayer, *raw);
  EXPECT_EQ(log.count("rcd cache 48x400"), 1) << "the result image is reused";

  // Covered: the pass goes into the caller's batch, with its own phase, and runs with it.
  const test::RgbaImage otherMosaic = test::mosaicOf(patternImage(48, 400), 1, 1);
  ImageRef other = upload(otherMosaic);
  GpuBatch batch = gpu.beginBatch();
  ImageRef appended = debayer.appendFull(batch, *other, 1, 1);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended.image(), first.image()) << "every reference points to the one result";
  gpu.submit(batch);
  EXPECT_LE(maxDifference(test::rcdReference(otherMosaic, 1, 1), readBack(*appended)), kTolerance);
  debayer.run(gpu, *raw, 0, 0);
  EXPECT_EQ(readBack(*first).pixels, expected.pixels);

  // A submitted batch takes nothing.
  GpuBatch done = gpu.beginBatch();
  gpu.submitAsync(done);
  EXPECT_FALSE(debayer.appendFull(done, *raw, 0, 0));
  gpu.wait(done);

  // Another height, or the same height at another width: no batched pass; run then
  // makes a new result image.
  ImageRef taller = upload(test::mosaicOf(patternImage(48, 416), 0, 0));
  ImageRef wider = upload(test::mosaicOf(patternImage(64, 400), 0, 0));
  for (Image* image : {taller.image(), wider.image()}) {
    GpuBatch b = gpu.beginBatch();
    EXPECT_FALSE(debayer.appendFull(b, *image, 0, 0)) << image->width() << "x" << image->height();
    gpu.submit(b);
  }
  debayer.run(gpu, *taller, 0, 0);
  EXPECT_EQ(log.count("rcd cache 48x416"), 1);
  debayer.run(gpu, *wider, 0, 0);
  EXPECT_EQ(log.count("rcd cache 64x400"), 1);
  EXPECT_EQ(debayer.cache().width, 64);

  // After releaseScratch nothing is batched until the next run; the chunk size stays.
  const uint32_t learned = debayer.cache().chunks.rows;
  debayer.releaseScratch();
  EXPECT_FALSE(debayer.cache().result);
  EXPECT_EQ(debayer.cache().width, 0);
  EXPECT_EQ(debayer.cache().height, 0);
  EXPECT_EQ(debayer.cache().chunks.rows, learned);
  EXPECT_FALSE(debayer.coversHeight(400));
  GpuBatch after = gpu.beginBatch();
  EXPECT_FALSE(debayer.appendFull(after, *wider, 0, 0));
  gpu.submit(after);
  ImageRef again = debayer.run(gpu, *wider, 0, 0);
  EXPECT_TRUE(again);
  EXPECT_EQ(log.count("rcd cache 64x400"), 2);
}

}  // namespace
}  // namespace kelvo
