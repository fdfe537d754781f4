// The frame preview: its tone from a background measurement, the range that brings
// ADU frames into [0, 1], real frames from Debian packages (a camera RAW mosaic, a
// 16-bit FITS, and the same sky as float and 32-bit FITS in ADU) toned into visible images, loads
// handed over to the preview, the caching of `screen`, and how a failing file is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aduCopy.h"
#include "analyzers/backgroundMeasure.h"
#include "fitsFile.h"
#include "fileIO/sequence.h"
#include "nodes/preview/framePreview.h"
#include "nodes/preview/previewLoader.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "requireInput.h"
#include "noisySky.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kCr2 = "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
const fs::path kU16Fits = "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/"
                          "thumbnail-image.fit";

TEST(FramePreviewTone, FromABackgroundMeasurement) {
  BackgroundStats b;
  b.ok = true;
  b.level = 0.1f, b.noise = 0.02f, b.spread = 4e-4f;  // black points one pixel noise down
  b.red = 0.12f, b.green = 0.1f, b.blue = 0.01f;
  const FramePreview::Tone t = FramePreview::toneFrom(b);
  EXPECT_FLOAT_EQ(t.blackPoint, 0.08f);
  const float g = 0.02f / 0.92f;
  EXPECT_FLOAT_EQ(t.midtone, 0.8f * g / (0.6f * g + 0.2f));
  EXPECT_NEAR(t.midtone, 0.0816f, 1e-4f);
  EXPECT_FLOAT_EQ(t.blackR, 0.1f);
  EXPECT_EQ(t.blackB, 0.0f);  // a background below the noise: no negative black
  EXPECT_FLOAT_EQ(t.gainR, 0.02f / 0.02f);
  EXPECT_FLOAT_EQ(t.gainB, 2.0f);  // 0.02 / 0.01

  // A frame without noise falls back on the spread; a background at its black point
  // is still lifted from g = 1e-6.
  b.noise = 0;
  EXPECT_FLOAT_EQ(FramePreview::toneFrom(b).blackPoint, 0.1f - 4e-4f);
  b.spread = 1e-8f;
  EXPECT_FLOAT_EQ(FramePreview::toneFrom(b).midtone, 0.8f * 1e-6f / (0.6f * 1e-6f + 0.2f));

  // A level wandering over the frame: the black point two variations below the darkest
  // quarter's level, the midtone lifting the whole frame's median to 0.2.
  b.noise = 0.002f, b.median = 0.16f, b.variation = 0.02f;
  const FramePreview::Tone wandering = FramePreview::toneFrom(b);
  EXPECT_FLOAT_EQ(wandering.blackPoint, 0.06f);
  const float typical = 0.1f / 0.94f;
  EXPECT_FLOAT_EQ(wandering.midtone, 0.8f * typical / (0.6f * typical + 0.2f));

  const FramePreview::Tone neutral = FramePreview::toneFrom(BackgroundStats{});
  EXPECT_EQ(neutral.blackPoint, 0.0f);
  EXPECT_EQ(neutral.midtone, 0.25f);
  EXPECT_EQ(neutral.gainR, 1.0f);
  EXPECT_EQ(neutral.gainG, 1.0f);
  EXPECT_EQ(neutral.gainB, 1.0f);
}

TEST(FramePreviewTone, FramesOutsideTheUnitRangeAreBroughtIntoIt) {
  struct Case {
    ValueScale scale;
    float min, max, low, factor;
  };
  constexpr ValueScale kUnit = ValueScale::Unit, kCamera = ValueScale::Camera, kUnknown = ValueScale::Unknown;
  // Frames in 0-1 keep their values, also outside it after processing or calibration
  // (dead pixels at -3, a dead flat column of 390); frames in camera units (ADU, a
  // counts image, 0-255 floats, a dark near 0 ADU) are mapped by their range, and so
  // are frames in 0-1 far below it (flux-calibrated), unless their span has no scale.
  // Values of no known scale are judged by their extremes.
  for (const Case c : {Case{kUnit, 0, 1, 0, 1}, Case{kUnit, 0.2f, 0.7f, 0, 1}, Case{kUnit, -0.5f, 0.5f, 0, 1},
                       Case{kUnit, -0.02f, 1.5f, 0, 1}, Case{kUnit, -1, 2, 0, 1}, Case{kUnit, -3, 0.5f, 0, 1},
                       Case{kUnit, 0, 390, 0, 1}, Case{kCamera, -2725, 6435, -2725, 1 / 9160.0f},
                       Case{kCamera, 300, 65535, 300, 1 / 65235.0f}, Case{kCamera, 280, 1000, 280, 1 / 720.0f},
                       Case{kCamera, 0, 77.25f, 0, 1 / 77.25f},
                       Case{kCamera, -0.9f, 1.4f, -0.9f, 1 / 2.3f}, Case{kCamera, 5, 5, 5, 1},
                       Case{kUnit, 0, 1e-3f, 0, 1}, Case{kUnit, -2e-4f, 8e-4f, -2e-4f, 1000},
                       Case{kUnit, -1e-20f, 4e-18f, -1e-20f, 1 / 4.01e-18f}, Case{kUnit, 0, 1e-39f, 0, 1},
                       Case{kUnknown, -0.02f, 1.5f, 0, 1}, Case{kUnknown, -3, 0.5f, -3, 1 / 3.5f},
                       Case{kUnknown, 280, 1000, 280, 1 / 720.0f}, Case{kUnknown, -2e-4f, 8e-4f, -2e-4f, 1000}}) {
    const UnitRange r = UnitRange::of(c.scale, c.min, c.max);
    EXPECT_EQ(r.low, c.low) << int(c.scale) << " " << c.min << " " << c.max;
    EXPECT_FLOAT_EQ(r.scale, c.factor) << int(c.scale) << " " << c.min << " " << c.max;
  }
  // A background of 368 ADU in a frame reaching 4000: the same tone as the frame
  // scaled into [0, 1] would get.
  BackgroundStats adu;
  adu.ok = true;
  adu.level = adu.red = adu.green = adu.blue = 368;
  adu.spread = 8;
  adu.noise = 20;
  const BackgroundStats unit = FramePreview::inRange(adu, UnitRange::of(ValueScale::Camera, 0, 4000));
  EXPECT_FLOAT_EQ(unit.level, 0.092f);
  EXPECT_FLOAT_EQ(unit.spread, 0.002f);
  EXPECT_FLOAT_EQ(unit.noise, 0.005f);
  EXPECT_FLOAT_EQ(unit.blue, 0.092f);
  EXPECT_FLOAT_EQ(FramePreview::toneFrom(unit).blackPoint, 0.087f);
}

// Loads frame i and hands it to the preview, as the frame strip does on two threads.
void show(FramePreview& preview, const std::shared_ptr<Sequence>& sequence, int i) {
  preview.adopt(preview.loader()->load(sequence, i));
}

// The toned frame's typical background as the background measurement finds it: the
// median over all its cells (a daylight frame's forest below its sky stays darker).
float backgroundOf(Image& toned) {
  const BackgroundStats b = BackgroundMeasure(test::gpu()).measure(toned);
  EXPECT_TRUE(b.ok);
  return typicalLevel(b);
}

struct RealFrame {
  const char* what;
  int aduBitpix;  // 0: the file itself
  fs::path file;
};

class FramePreviewFiles : public ::testing::TestWithParam<RealFrame> {};

TEST_P(FramePreviewFiles, ShowsAVisibleFrame) {
  fs::path path = test::testDataFile(GetParam().file);
  REQUIRE_INPUT(fs::exists(path), path << " missing");
  test::TempDir dir;
  if (GetParam().aduBitpix) path = test::aduCopy(path, GetParam().aduBitpix, dir.path());
  FramePreview preview(test::gpu());
  show(preview, std::make_shared<Sequence>(std::vector<std::string>{path.string()}), 0);
  const Frame& frame = preview.frame();
  ASSERT_TRUE(frame.image);
  EXPECT_EQ(frame.hash, 1u);
  EXPECT_EQ(frame.domain, ImageDomain::nonlinear);
  EXPECT_EQ(frame.provenance, FrameProvenance::file);
  EXPECT_EQ(frame.name, path.filename().string());
  EXPECT_NEAR(backgroundOf(*frame.image), 0.2f, 0.03f);
}

INSTANTIATE_TEST_SUITE_P(Debian, FramePreviewFiles,
                         ::testing::Values(RealFrame{"cr2Mosaic", 0, kCr2}, RealFrame{"u16Fits", 0, kU16Fits},
                                           RealFrame{"floatAduFits", -32, kU16Fits},
                                           RealFrame{"int32AduFits", 32, kU16Fits}),
                         [](const ::testing::TestParamInfo<RealFrame>& info) { return info.param.what; });

TEST(FramePreview, LoadsHoldTheIndexAndNeverWriteTheFrameShown) {
  const fs::path path = test::testDataFile(kU16Fits);
  REQUIRE_INPUT(fs::exists(path), path << " missing");
  test::TempDir dir;
  const fs::path second = dir.path() / "second.fit";
  fs::copy_file(path, second);
  auto sequence = std::make_shared<Sequence>(std::vector<std::string>{path.string(), second.string()});
  FramePreview preview(test::gpu());

  show(preview, sequence, -5);
  EXPECT_EQ(preview.index(), 0);
  EXPECT_EQ(preview.frame().hash, 1u);
  EXPECT_TRUE(preview.holds(sequence, 0));
  EXPECT_FALSE(preview.holds(sequence, 1));

  // The next frame loads into an image of its own while the first is still shown.
  FramePreview::Loaded next = preview.loader()->load(sequence, 9);
  EXPECT_EQ(next.index, 1);
  ASSERT_TRUE(next.frame.image);
  EXPECT_NE(next.frame.image.image(), preview.frame().image.image());
  EXPECT_EQ(preview.frame().hash, 1u);
  preview.adopt(std::move(next));
  EXPECT_EQ(preview.index(), 1);
  EXPECT_EQ(preview.frame().name, fs::path(sequence->path(1)).filename().string());
  EXPECT_EQ(preview.frame().hash, 2u);
  // The same index of another sequence is another frame.
  const auto other = std::make_shared<Sequence>(std::vector<std::string>{path.string(), second.string()});
  EXPECT_FALSE(preview.holds(other, 1));
  show(preview, other, 1);
  EXPECT_TRUE(preview.holds(other, 1));
  EXPECT_EQ(preview.frame().hash, 3u);
  EXPECT_EQ(preview.loader()->loads(), 3u);

  preview.clear();
  EXPECT_FALSE(preview.frame().image);
  EXPECT_FALSE(preview.holds(other, 1));
  EXPECT_EQ(preview.frame().hash, 0u);
  EXPECT_EQ(preview.frame().domain, ImageDomain::either);
  EXPECT_EQ(preview.index(), -1);
}

TEST(FramePreview, AFailingFileIsLoggedAndClears) {
  const fs::path good = test::testDataFile(kU16Fits);
  REQUIRE_INPUT(fs::exists(good), good << " missing");
  test::TempDir dir;
  const fs::path bad = dir.path() / "broken.fit";
  std::ofstream(bad) << "SIMPLE  =                    T";  // a header cut short
  FramePreview preview(test::gpu());
  show(preview, std::make_shared<Sequence>(std::vector<std::string>{good.string()}), 0);
  ASSERT_TRUE(preview.frame().image);

  test::LogCapture log;
  show(preview, std::make_shared<Sequence>(std::vector<std::string>{bad.string()}), 0);
  EXPECT_EQ(log.count("[preview] "), 1) << log.text();
  EXPECT_FALSE(preview.frame().image);
  EXPECT_EQ(preview.frame().domain, ImageDomain::either);
  EXPECT_EQ(preview.index(), -1);
  show(preview, nullptr, 0);  // no sequence: cleared, nothing logged
  EXPECT_EQ(log.count("[preview] "), 1);
}

// Skies with stars and a known background, neutral, with a color cast and in ADU:
// every channel's sky comes out at 0.2, the cast taken out.
TEST(FramePreview, ScreenTonesTheSkyToAFifthInEveryChannel) {
  const test::NoisySky skies[] = {
      {"linear", 0.05f, 0.05f, 0.05f, 0.002f},
      {"color cast", 0.06f, 0.05f, 0.035f, 0.002f},
      {"float ADU", 0.0044f, 0.0044f, 0.0044f, 1.5e-4f, 0, 65535},
  };
  GpuContext& gpu = test::gpu();
  FramePreview preview(gpu);
  uint64_t key = 0;
  for (const test::NoisySky& sky : skies) {
    SCOPED_TRACE(sky.what);
    Image image(gpu, test::kSkyWidth, test::kSkyHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    image.upload(test::noisySky(sky, 4).data());
    const ValueScale scale = sky.scale == 1 ? ValueScale::Unit : ValueScale::Camera;
    const std::vector<float> toned = test::readBack(preview.screen(image, ++key, scale));
    float lowest = 1, highest = 0;
    for (int c = 0; c < 3; ++c) {
      const float median = test::channelMedian(toned, c);
      EXPECT_NEAR(median, 0.2f, 0.03f) << "channel " << c;
      lowest = std::min(lowest, median);
      highest = std::max(highest, median);
    }
    EXPECT_LE(highest - lowest, 0.01f);
  }
}

// Skies whose background wanders over the frame: a gradient doubling it from left to
// right, vignetting taking 40 % of it in the corners, both in ADU. The background's
// median stays between a tenth and a third of the display, and no more than 3 % of
// the pixels reach white; a black point one pixel noise below the darkest cells left
// the bright side of such a frame white.
TEST(FramePreview, ScreenKeepsSkiesThatWanderBelowWhite) {
  test::NoisySky gradient{"gradient", 0.05f, 0.05f, 0.05f, 0.002f};
  gradient.gradient = 1;
  test::NoisySky vignetting{"vignetting", 0.1f, 0.09f, 0.08f, 0.002f};
  vignetting.vignetting = 0.4f;
  test::NoisySky aduGradient = gradient;
  aduGradient.what = "gradient in ADU";
  aduGradient.offset = 280, aduGradient.scale = 20000;
  GpuContext& gpu = test::gpu();
  FramePreview preview(gpu);
  const int w = 512, h = 384;
  uint64_t key = 0;
  for (const test::NoisySky& sky : {gradient, vignetting, aduGradient}) {
    SCOPED_TRACE(sky.what);
    Image image(gpu, w, h, VK_FORMAT_R32G32B32A32_SFLOAT);
    image.upload(test::noisySky(sky, 6, w, h).data());
    const ValueScale scale = sky.scale == 1 ? ValueScale::Unit : ValueScale::Camera;
    const std::vector<float> toned = test::readBack(preview.screen(image, ++key, scale));
    const float median = test::greyMedian(toned);
    EXPECT_GE(median, 0.1f);
    EXPECT_LE(median, 0.35f);
    EXPECT_LE(test::greyShareAtLeast(toned, 0.95f), 0.03f);
  }
}

// Background-subtracted camera-unit frames as quiet as 0-1 frames (noise 0.002 to
// 0.009 units) whose stars reach 25 000: shown as the same frame 1000 units up, whose
// level tells its scale. Taken for 0-1 by their noise, they were up to 47 % black and
// 52 % white where the frame 1000 units up is 3 % white.
TEST(FramePreview, QuietCameraFramesShowAsTheirRaisedCopies) {
  const int side = 256;
  test::TempDir dir;
  for (const float noise : {0.002f, 0.005f, 0.009f}) {
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0, noise);
    std::uniform_real_distribution<float> uniform(0, 1);
    std::vector<float> values(size_t(side) * side);
    for (float& v : values) v = normal(random);
    for (int star = 0; star < 40; ++star) {
      const float cx = 8 + uniform(random) * (side - 16), cy = 8 + uniform(random) * (side - 16);
      const float peak = 25000 * std::pow(0.01f, uniform(random));
      for (int y = int(cy) - 6; y <= int(cy) + 6; ++y)
        for (int x = int(cx) - 6; x <= int(cx) + 6; ++x)
          values[size_t(y) * side + x] += peak * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 4.5f);
    }
    float black[2], white[2];
    for (const int raised : {0, 1}) {
      std::vector<float> written(values);
      for (float& v : written) v += 1000.0f * float(raised);
      const fs::path file = dir.path() / ("quiet" + std::to_string(raised) + ".fits");
      test::writeFitsFile(file, test::imageCards(-32, side, side), test::bigEndian(written));
      FramePreview preview(test::gpu());
      show(preview, std::make_shared<Sequence>(std::vector<std::string>{file.string()}), 0);
      ASSERT_TRUE(preview.frame().image) << noise;
      const std::vector<float> toned = test::readBack(*preview.frame().image);
      white[raised] = test::greyShareAtLeast(toned, 0.98f);
      black[raised] = 1 - test::greyShareAtLeast(toned, 0.02f);
    }
    EXPECT_NEAR(black[0], black[1], 0.02f) << noise;
    EXPECT_NEAR(white[0], white[1], 0.02f) << noise;
  }
}

// An ADU-range image already on the GPU: toned visible, once per image, key and scale.
TEST(FramePreview, ScreenTonesAduImagesAndCachesPerKey) {
  GpuContext& gpu = test::gpu();
  const int w = 320, h = 240;
  std::mt19937 random(3);
  std::normal_distribution<float> sky(368, 12);
  std::vector<float> pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const float v = sky(random) + (i % 3989 == 0 ? 40000 : 0);  // and a few stars
    pixels[i] = pixels[i + 1] = pixels[i + 2] = v;
    pixels[i + 3] = 1;
  }
  Image image(gpu, w, h, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(pixels.data());
  FramePreview preview(gpu);
  Image& toned = preview.screen(image, 1, ValueScale::Camera);
  ASSERT_NE(&toned, &image);
  const float median = backgroundOf(toned);
  EXPECT_GE(median, 0.1f);
  EXPECT_LE(median, 0.4f);

  const std::vector<float> mark(size_t(w) * h * 4, 0.5f);
  toned.upload(mark.data());
  EXPECT_EQ(&preview.screen(image, 1, ValueScale::Camera), &toned);
  EXPECT_EQ(test::readBack(toned), mark);  // no work for the same image, key and scale
  preview.screen(image, 2, ValueScale::Camera);
  EXPECT_NE(test::readBack(toned), mark);
  toned.upload(mark.data());
  preview.screen(image, 2, ValueScale::Unit);
  EXPECT_NE(test::readBack(toned), mark);
}

}  // namespace
}  // namespace kelvo
