#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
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

// Largest difference over red, green and blue, where both have data (NaN in both is no
// difference); alpha must be exactly 1.
float maxDifference(const test::RgbaImage& a, const test::RgbaImage& b) {
  float worst = 0.0f;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (i % 4 == 3) {
      if (b.pixels[i] != 1.0f) return INFINITY;
      continue;
    }
    if (std::isnan(a.pixels[i]) && std::isnan(b.pixels[i])) continue;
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
  // apron, and single-pixel sides; with a site without data in the middle as well.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {1, 7}, {3, 5}, {17, 33}, {40, 9}, {70, 50}};
  for (const auto& [width, height] : sizes) {
    for (const auto& [phaseX, phaseY] : {std::pair{0, 0}, {1, 1}, {1, 0}}) {
      for (const bool hole : {false, true}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " phase " + std::to_string(phaseX) +
                     "," + std::to_string(phaseY) + (hole ? " with a hole" : ""));
        test::RgbaImage mosaic = test::mosaicOf(patternImage(width, height), phaseX, phaseY);
        if (hole) mosaic.pixels[(size_t(height / 2) * width + width / 2) * 4] = NAN;
        ImageRef raw = upload(mosaic);
        ImageRef result = debayer.run(gpu, *raw, phaseX, phaseY);
        EXPECT_LE(maxDifference(test::rcdReference(mosaic, phaseX, phaseY), readBack(*result)), kTolerance);
      }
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

// A dark sky with faint stars of several colors, as the lights RCD meets look; `sky`
// is set where no star adds light.
test::RgbaImage starImage(int width, int height, std::vector<bool>& sky) {
  test::RgbaImage image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4, 1.0f)};
  sky.assign(static_cast<size_t>(width) * height, true);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<std::array<float, 5>> stars;  // x, y, red, green, blue
  for (int i = 0; i < width * height / 900; ++i) {
    stars.push_back({unit(random) * width, unit(random) * height, unit(random), unit(random), unit(random)});
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = 0.03f + 0.01f * c + 0.002f * float(x) / float(width);
      for (const auto& s : stars) {
        const float r2 = (x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1]);
        if (r2 > 64) continue;
        sky[static_cast<size_t>(y) * width + x] = false;
        for (int c = 0; c < 3; ++c) p[c] += 0.3f * s[2 + c] * std::exp(-r2 / 4.5f);
      }
    }
  }
  return image;
}

// Sites without data (NaN or infinite: calibration holes, dead photosites) cost at
// most the pixels of their 3 x 3 neighbourhood, and a lone one only its own: they are
// filled from their own color's neighbours before the stages that reach them. They
// spread to every result their stencils reached, some 210 pixels up to 10 pixels away
// each, which left a tenth of a light without data at 0.05 % of dead photosites, and a
// ring of 10 pixels around a block. No pixel keeps only some colors. Around them the
// sky stays as on the clean mosaic (within 1 %), and the stars as true to the scene
// as the clean mosaic's demosaic (within 10 % of its mean error).
TEST(RcdDebayerTest, SitesWithoutDataCostAtMostTheirNeighbourhood) {
  GpuContext& gpu = test::gpu();
  RcdDebayer debayer(gpu);
  constexpr int w = 384, h = 320;
  std::vector<bool> sky;
  const test::RgbaImage scene = starImage(w, h, sky);
  const test::RgbaImage clean = test::mosaicOf(scene, 1, 0);
  const test::RgbaImage cleanColors = readBack(*debayer.run(gpu, *upload(clean), 1, 0));
  const auto share = [](double fraction, uint32_t seed) {
    return [fraction, seed](int x, int y) {
      std::mt19937 random(seed + uint32_t(y) * w + uint32_t(x));
      return std::uniform_real_distribution<double>(0, 1)(random) < fraction;
    };
  };
  struct Case {
    const char* name;
    std::function<bool(int, int)> hole;
    float value;
    bool lone;  // no two hole sites within each other's 5 x 5 neighbourhood
  };
  const Case cases[] = {
      {"0.001 % dead photosites", share(0.00001, 1), NAN, true},
      {"0.01 % dead photosites", share(0.0001, 2), NAN, true},
      {"0.1 % dead photosites", share(0.001, 3), NAN, false},
      {"1 % dead photosites", share(0.01, 4), NAN, false},
      {"infinite photosites", share(0.001, 5), INFINITY, false},
      {"a masked row", [](int, int y) { return y == 17; }, NAN, false},
      {"edge column and corner", [](int x, int y) { return x == w - 1 || (x < 2 && y < 2); }, NAN, false},
      {"a block", [](int x, int y) { return x >= 100 && x < 140 && y >= 50 && y < 110; }, NAN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RgbaImage mosaic = clean;
    // Each pixel's distance (in the larger coordinate) to the nearest hole site, up to 11.
    std::vector<int> distance(size_t(w) * h, 11);
    int holes = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!c.hole(x, y)) continue;
        ++holes;
        for (int k = 0; k < 3; ++k) mosaic.pixels[(size_t(y) * w + x) * 4 + k] = c.value;
        for (int dy = -10; dy <= 10; ++dy) {
          for (int dx = -10; dx <= 10; ++dx) {
            if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
            int& d = distance[size_t(y + dy) * w + x + dx];
            d = std::min(d, std::max(std::abs(dx), std::abs(dy)));
          }
        }
      }
    }
    ASSERT_GT(holes, 0);
    const test::RgbaImage got = readBack(*debayer.run(gpu, *upload(mosaic), 1, 0));
    const test::RgbaImage reference = test::rcdReference(mosaic, 1, 0);
    int lost = 0, far = 0, partial = 0, skyOff = 0;
    double cleanError = 0, error = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const float* p = &got.pixels[i * 4];
      const int missing = std::isnan(p[0]) + std::isnan(p[1]) + std::isnan(p[2]);
      partial += missing == 1 || missing == 2;
      if (missing) {
        ++lost;
        far += distance[i] > 1;
        EXPECT_TRUE(std::isnan(reference.pixels[i * 4])) << i % w << ", " << i / w;
        continue;
      }
      EXPECT_NE(distance[i], 0) << "a site without data has none: " << i % w << ", " << i / w;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p[k], reference.pixels[i * 4 + k], kTolerance) << i % w << ", " << i / w << " channel " << k;
        if (distance[i] < 2 || distance[i] > 10) continue;
        const float want = cleanColors.pixels[i * 4 + k], truth = scene.pixels[i * 4 + k];
        if (sky[i]) skyOff += std::abs(p[k] - want) > 0.01f * want;
        cleanError += std::abs(want - truth);
        error += std::abs(p[k] - truth);
      }
    }
    EXPECT_EQ(far, 0) << "pixels without data beyond the holes' neighbours";
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(skyOff, 0);
    EXPECT_LE(error, 1.1 * cleanError);
    if (c.lone) {
      EXPECT_EQ(lost, holes);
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
