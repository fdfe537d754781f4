#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "errorOf.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "python.h"
#include "requireInput.h"
#include "stacking/cfaDrizzleStack.h"
#include "stackingTestFrames.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

GpuMemoryInfo heapOf(uint64_t bytes) { return {2 * bytes, 0, 0, false}; }  // half is available

TEST(CfaDrizzleStackTest, StripPlan) {
  // 2x of 6000 x 4000 with 3 GiB: (3 GiB - 16 W H) / 96 W = 1462 rows, 1456 in whole groups.
  const int rows = drizzleStripRows(3 * kGiB, 12000, 8000, 2);
  EXPECT_EQ(rows, 1456);
  EXPECT_EQ((8000 + rows - 1) / rows, 6);
  EXPECT_EQ(8000 - 5 * rows, 720);
  struct Case {
    uint64_t available;
    int width, height, scale, rows;
  };
  const Case cases[] = {
      {3 * kGiB, 12000, 8000, 1, 8000},     // 1x: one strip whatever the memory
      {96ull * 1000 * 800, 1000, 800, 2, 800},  // everything fits
      {16ull * 1000 * 800, 1000, 800, 2, 16},   // not even the result: the floor
      {16ull * 1000 * 800 + 96 * 1000 * 40, 1000, 800, 2, 32},
      {1, 100, 10, 2, 10},                  // under 16 rows: the height
      {1 * kGiB, 12000, 8000, 2, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drizzleStripRows(c.available, c.width, c.height, c.scale), c.rows) << c.available;
  }
}

class CfaDrizzleAllocationTest : public ::testing::Test {
protected:
  ~CfaDrizzleAllocationTest() override { test::gpu().images().setImageFactory(nullptr); }

  // Images lower than `fullHeight` cannot be had.
  void failStripsBelow(int fullHeight) {
    test::gpu().images().setImageFactory([fullHeight](GpuContext& context, int w, int h, VkFormat format) {
      if (h < fullHeight) throw error_t("injected out of memory");
      return std::make_unique<Image>(context, w, h, format);
    });
  }
};

TEST_F(CfaDrizzleAllocationTest, StripFailuresHalveTheRowsDownTo16) {
  CfaDrizzleStack stack(test::gpu());
  // 1000 x 800 output: memory for the result and 64-row strips.
  stack.setMemoryInfoSource([] { return heapOf(16ull * 1000 * 800 + 96ull * 1000 * 64); });
  failStripsBelow(800);
  test::LogCapture log;
  EXPECT_EQ(test::errorOf([&] { stack.begin(500, 400, 2, 0.8f, 3, {0, 0, 0}); }),
            "not enough GPU memory for a 1000x800 drizzle stack (injected out of memory)");
  EXPECT_EQ(log.count("[stacker] drizzle: injected out of memory, retrying with 32-row strips"), 1);
  EXPECT_EQ(log.count("[stacker] drizzle: injected out of memory, retrying with 16-row strips"), 1);

  failStripsBelow(1 << 30);
  EXPECT_EQ(test::errorOf([&] { stack.begin(50, 40, 1, 0.8f, 3, {0, 0, 0}); }),
            "not enough GPU memory for a 50x40 drizzle 1x stack (injected out of memory)");
}

TEST(CfaDrizzleStackTest, BeginChecksAndClamps) {
  CfaDrizzleStack stack(test::gpu());
  EXPECT_EQ(test::errorOf([&] { stack.begin(0, 10, 2, 0.8f, 3, {0, 0, 0}); }), "drizzle size must be positive");
  EXPECT_EQ(test::errorOf([&] { stack.begin(10, 10, 0, 0.8f, 3, {0, 0, 0}); }), "drizzle size must be positive");
  EXPECT_EQ(test::errorOf([&] { stack.begin(1 << 30, 10, 2, 0.8f, 3, {0, 0, 0}); }), "drizzle size is too large");
  stack.begin(20, 16, 2, 0.01f, 3, {0, 0, 0});
  EXPECT_FLOAT_EQ(stack.pixfrac(), 0.05f);
  stack.begin(20, 16, 2, 1.7f, 3, {0, 0, 0});
  EXPECT_FLOAT_EQ(stack.pixfrac(), 1.0f);
  EXPECT_EQ(stack.stripCount(), 1);
  EXPECT_EQ(test::errorOf([&] { stack.beginStrip(1); }), "drizzle strip is out of range");
  EXPECT_EQ(test::errorOf([&] { stack.beginStrip(-1); }), "drizzle strip is out of range");
}

// A smooth scene per color, in reference positions (FITS 1-based).
float scene(int color, double x, double y) {
  return float(0.3 + 0.1 * std::sin(x / 7.0) + 0.05 * std::cos(y / 5.0) + 0.05 * color);
}

struct Dithered {
  int width, height, phaseX, phaseY;
  std::vector<std::vector<float>> raw;  // one value per site, rows top-down
  std::vector<mat3> transforms;          // frame -> reference
};

Dithered dithered(int width, int height) {
  Dithered d{width, height, 1, 0, {}, {}};
  const double shifts[][3] = {{0, 0, 0}, {0.5, 0.3, 0.2}, {1.3, -0.7, -0.3}, {-0.6, 1.1, 0.1}};
  for (const auto& s : shifts) {
    const mat3 m = test::turnAbout(s[2], 0, 0, s[0], s[1]);
    std::vector<float> raw(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool evenX = (x + d.phaseX) % 2 == 0, evenY = (y + d.phaseY) % 2 == 0;
        const int color = evenX && evenY ? 0 : (!evenX && !evenY ? 2 : 1);
        const vec2 r = m.map({float(x + 1), float(y + 1)});
        raw[size_t(y) * width + x] = scene(color, r.x, r.y);
      }
    }
    d.raw.push_back(raw);
    d.transforms.push_back(m);
  }
  return d;
}

ImageRef uploadMosaic(int width, int height, const std::vector<float>& raw) {
  std::vector<float> rgba(raw.size() * 4, 1.0f);
  for (size_t i = 0; i < raw.size(); ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = raw[i];
  return test::uploadFrame(width, height, rgba);
}

// Every strip, every pass, every frame, as the integration job drives it.
std::vector<float> drizzle(CfaDrizzleStack& stack, const Dithered& d, int scale, float kappa,
                           const std::atomic<bool>* cancel = nullptr) {
  std::vector<ImageRef> frames;
  for (const auto& raw : d.raw) frames.push_back(uploadMosaic(d.width, d.height, raw));
  stack.begin(d.width, d.height, scale, 0.8f, kappa, {0, 0, 0});
  ImageRef result;
  for (int s = 0; s < stack.stripCount(); ++s) {
    stack.beginStrip(s);
    for (size_t i = 0; i < frames.size(); ++i) {
      stack.stats(frames[i], d.transforms[i], {0, 0}, {0, 0, 0}, 1, 1, d.phaseX, d.phaseY, cancel);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      stack.refine(frames[i], d.transforms[i], {0, 0}, {0, 0, 0}, 1, 1, d.phaseX, d.phaseY, cancel);
    }
    stack.prepareClip();
    for (size_t i = 0; i < frames.size(); ++i) {
      stack.clip(frames[i], d.transforms[i], {0, 0}, {0, 0, 0}, 1, 1, d.phaseX, d.phaseY, cancel);
    }
    result = stack.finalizeStrip(cancel);
    if (!result) return {};
  }
  stack.releaseScratch();
  return test::readBack(*result);
}

TEST(CfaDrizzleStackTest, StripsChangeNothing) {
  const Dithered d = dithered(40, 48);  // 2x: 80 x 96
  CfaDrizzleStack whole(test::gpu());
  whole.setMemoryInfoSource([] { return heapOf(kGiB); });
  const std::vector<float> one = drizzle(whole, d, 2, 3.0f);
  EXPECT_EQ(whole.stripCount(), 1);
  CfaDrizzleStack strips(test::gpu());
  strips.setMemoryInfoSource([] { return heapOf(16ull * 80 * 96 + 96ull * 80 * 32); });
  const std::vector<float> three = drizzle(strips, d, 2, 3.0f);
  EXPECT_EQ(strips.stripCount(), 3);
  EXPECT_EQ(strips.stripRows(), 32);
  ASSERT_EQ(one.size(), three.size());
  size_t different = 0;
  for (size_t i = 0; i < one.size(); ++i) different += one[i] != three[i];
  EXPECT_EQ(different, 0u);

  std::atomic<bool> cancel{true};
  EXPECT_TRUE(drizzle(strips, d, 2, 3.0f, &cancel).empty());
}

// A NaN or infinite site drops nothing: a block of them in one frame leaves the stack
// finite and near the clean one, and frames with no finite site give the empty value 0.
TEST(CfaDrizzleStackTest, NonFiniteSitesAreMissing) {
  const Dithered clean = dithered(40, 32);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (int scale : {1, 2}) {
    CfaDrizzleStack stack(test::gpu());
    const std::vector<float> reference = drizzle(stack, clean, scale, 3.0f);
    for (float value : bad) {
      Dithered d = clean;
      for (int y = 8; y < 20; ++y) {
        for (int x = 6; x < 30; ++x) d.raw[2][size_t(y) * d.width + x] = value;
      }
      const std::vector<float> result = drizzle(stack, d, scale, 3.0f);
      ASSERT_EQ(result.size(), reference.size());
      float worst = 0;
      for (size_t i = 0; i < result.size(); ++i) {
        ASSERT_TRUE(std::isfinite(result[i])) << value << " at " << i << ", scale " << scale;
        // Empty (0) where at 2x only the missing drops reached a colour of a pixel.
        if (result[i] != 0) worst = std::max(worst, std::abs(result[i] - reference[i]));
      }
      EXPECT_LT(worst, 0.02f) << value << ", scale " << scale;

      for (auto& raw : d.raw) std::fill(raw.begin(), raw.end(), value);
      const std::vector<float> empty = drizzle(stack, d, scale, 3.0f);
      for (size_t i = 0; i < empty.size(); ++i) {
        if (i % 4 != 3) {
          ASSERT_EQ(empty[i], 0.0f) << value << " at " << i << ", scale " << scale;
        }
      }
    }
  }
}

// At 1x, frames that share their dead photosites (a flat's, calibrated to no data) lose
// no pixel: the photosite's own color comes from the next ones of that color, two
// pixels away, as the other colors of every pixel come from its neighbours; only the
// 3 x 3 neighbourhood changes, by what the scene changes over two pixels (this one
// steeply, 4 % a pixel). A dead red or blue photosite of frames that were not dithered
// left its pixel empty (0), half a pixel per dead photosite.
TEST(CfaDrizzleStackTest, DeadPhotositesCostNoPixelAt1x) {
  Dithered clean = dithered(40, 32);
  for (mat3& m : clean.transforms) m = mat3::identity();
  for (size_t k = 1; k < clean.raw.size(); ++k) clean.raw[k] = clean.raw[0];
  CfaDrizzleStack stack(test::gpu());
  const std::vector<float> reference = drizzle(stack, clean, 1, 3.0f);
  struct Case {
    const char* name;
    bool (*dead)(int x, int y);
  };
  const Case cases[] = {
      {"red", [](int x, int y) { return x == 11 && y == 10; }},  // red at column 1 of row 0
      {"green", [](int x, int y) { return x == 20 && y == 10; }},
      {"blue", [](int x, int y) { return x == 30 && y == 21; }},
      {"1 % of the photosites", [](int x, int y) { return (x * 37 + y * 101) % 100 == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dithered d = clean;
    for (auto& raw : d.raw) {
      for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
          if (c.dead(x, y)) raw[size_t(y) * d.width + x] = std::numeric_limits<float>::quiet_NaN();
        }
      }
    }
    const std::vector<float> result = drizzle(stack, d, 1, 3.0f);
    ASSERT_EQ(result.size(), reference.size());
    for (size_t i = 0; i < result.size(); ++i) {
      if (i % 4 == 3) continue;
      const int x = int(i / 4) % d.width, y = int(i / 4) / d.width;
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) near = near || c.dead(x + dx, y + dy);
      }
      if (near) {
        EXPECT_NEAR(result[i], reference[i], 0.05f * reference[i]) << x << ", " << y;
      } else {
        EXPECT_EQ(result[i], reference[i]) << x << ", " << y;
      }
    }
  }
}

// Against python3-drizzle without rejection: kappa far beyond any sample.
TEST(CfaDrizzleStackTest, AgreesWithPythonDrizzle) {
  REQUIRE_INPUT(test::pythonHas({"numpy", "drizzle.cdrizzle"}), "python3-drizzle missing");
  const Dithered d = dithered(72, 32);  // 2x: 9 work-group columns, more than one chunk
  test::TempDir dir;
  std::vector<std::string> frameArgs;
  for (size_t i = 0; i < d.raw.size(); ++i) {
    const fs::path path = dir.path() / ("f" + std::to_string(i) + ".raw");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.raw[i].data()),
                                                std::streamsize(d.raw[i].size() * sizeof(float)));
    frameArgs.push_back(path.string());
    for (float v : d.transforms[i].m) frameArgs.push_back(std::to_string(v));
  }
  for (int scale : {1, 2}) {
    CfaDrizzleStack stack(test::gpu());
    const std::vector<float> ours = drizzle(stack, d, scale, 1000.0f);
    const fs::path out = dir.path() / "reference.raw";
    std::vector<std::string> args = {std::to_string(d.width), std::to_string(d.height), std::to_string(scale), "0.8",
                                     std::to_string(d.phaseX), std::to_string(d.phaseY), out.string()};
    args.insert(args.end(), frameArgs.begin(), frameArgs.end());
    test::runPython(KELVO_SOURCE_DIR "/tests/stacking/drizzle_reference.py", args);
    const size_t plane = size_t(d.width) * scale * d.height * scale;
    std::vector<float> reference(plane * 6);
    std::ifstream(out, std::ios::binary)
        .read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * sizeof(float)));
    size_t compared = 0;
    float worst = 0;
    for (int c = 0; c < 3; ++c) {
      for (size_t p = 0; p < plane; ++p) {
        // Slivers under 2 % of a pixel weigh too little for single precision to agree.
        if (reference[(c * 2 + 1) * plane + p] < 0.02f) continue;
        worst = std::max(worst, std::abs(ours[p * 4 + c] - reference[c * 2 * plane + p]));
        ++compared;
      }
    }
    EXPECT_GT(compared, plane) << scale;
    EXPECT_LT(worst, 1e-3f) << "scale " << scale;
  }
}

}  // namespace
}  // namespace kelvo
