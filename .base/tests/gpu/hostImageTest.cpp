#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "fileIO/fitsReader.h"
#include "fileIO/fitsWriter.h"
#include "gpu/hostImage.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::MemoryPressure;
using test::readBack;

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

std::vector<float> ramp(int w, int h) {
  std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 == 3 ? 1.0f : i * 0.25f - 7.0f;
  return pixels;
}

TEST(HostImageTest, NewAndAssigned) {
  ImagePool& pool = test::gpu().images();
  HostImage empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.checkout(pool));
  EXPECT_THROW(empty.save("/nonexistent/x.fits", FrameAstrometry{}), error_t);

  HostImage host;
  const std::vector<float> pixels = ramp(2, 1);
  host.assign(2, 1, pixels);
  EXPECT_FALSE(host.empty());
  ImageRef first = host.checkout(pool);
  ASSERT_TRUE(first);
  EXPECT_EQ(readBack(*first), pixels);
  Image* image = first.image();
  first.reset();
  // The pin keeps the image: the next checkout hands back the same one.
  ImageRef second = host.checkout(pool);
  EXPECT_EQ(second.image(), image);

  // A moved host image takes the pin; the source is empty.
  HostImage moved(std::move(host));
  EXPECT_TRUE(host.empty());
  EXPECT_FALSE(host.checkout(pool));
  second.reset();
  EXPECT_EQ(moved.checkout(pool).image(), image);
  // pixels() leaves the image in host memory only.
  EXPECT_EQ(moved.pixels(), pixels);
  EXPECT_FALSE(moved.empty());
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(HostImageTest, SpilledUnderMemoryPressure) {
  ImagePool& pool = test::gpu().images();
  HostImage host;
  const std::vector<float> pixels = ramp(64, 48);
  host.assign(64, 48, pixels);
  Image* pinned = host.checkout(pool).image();
  ASSERT_NE(pinned, nullptr);
  {
    test::LogCapture log;
    MemoryPressure pressure(pool);
    pool.acquireRef("test.image", 3, 5, kRGBA);  // spills the pin held alone
    EXPECT_EQ(log.count("[image-pool] evict 64x48"), 1) << log.text();
  }
  // The spill read the pixels into host memory: saving needs no GPU image.
  test::TempDir dir;
  const std::string path = (dir.path() / "spilled.fits").string();
  host.save(path, FrameAstrometry{});
  FrameFile file;
  readFits(path, file);
  ASSERT_EQ(file.width, 64);
  EXPECT_EQ(file.pixels, pixels);
  // The next checkout uploads the host copy again and pins it.
  ImageRef again = host.checkout(pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(readBack(*again), pixels);
}

TEST(HostImageTest, LoadAndSave) {
  test::TempDir dir;
  const std::string source = (dir.path() / "source.fits").string();
  const std::vector<float> pixels = ramp(5, 3);
  writeFits(source, 5, 3, pixels, FrameAstrometry{}, nullptr, nullptr);

  HostImage host;
  EXPECT_FALSE(host.load(test::gpu(), source, 6, 3, 1));  // another size
  EXPECT_TRUE(host.empty());
  EXPECT_FALSE(host.load(test::gpu(), (dir.path() / "missing.fits").string(), 0, 0, 1));
  EXPECT_TRUE(host.empty());
  ASSERT_TRUE(host.load(test::gpu(), source, 5, 3, 2));
  EXPECT_EQ(host.width(), 5);
  EXPECT_FALSE(host.empty());

  // Pinned, no host copy yet: save reads the image back first.
  const std::string saved = (dir.path() / "saved.fits").string();
  host.save(saved, FrameAstrometry{});
  FrameFile file;
  readFits(saved, file);
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(file.pixels[i], i % 4 == 3 ? 1.0f : 2 * pixels[i]) << i;
  }
  HostImage back;
  ASSERT_TRUE(back.load(test::gpu(), saved, 0, 0, 0.5f));
  ImageRef image = back.checkout(test::gpu().images());
  const std::vector<float> round = readBack(*image);
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(round[i], i % 4 == 3 ? 1.0f : pixels[i]) << i;
  }
}

}  // namespace
}  // namespace kelvo
