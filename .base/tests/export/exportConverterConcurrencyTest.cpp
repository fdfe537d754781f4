// Conversions from several threads at once share one converter: its lock serialises
// them, so buffers that grow for one caller never change under another, and every
// caller gets its own image's samples.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "export/exportConverter.h"
#include "exportTestSupport.h"
#include "gpuTestContext.h"

namespace kelvo {
namespace {

TEST(ExportConverterConcurrencyTest, CallersOfDifferentSizesEachGetTheirOwnSamples) {
  GpuContext& gpu = test::gpu();
  ExportConverter converter(gpu);
  struct Caller {
    int width, height, channels, bits;
    std::vector<float> pixels;
    ImageRef image;
    int mismatches = 0;
  };
  std::vector<Caller> callers = {{5, 3, 4, 8, {}, {}, 0}, {31, 17, 1, 16, {}, {}, 0}, {64, 40, 4, 32, {}, {}, 0}};
  for (Caller& c : callers) {
    c.pixels = test::exportPixels(c.width, c.height, c.channels, true);
    c.image = test::uploadedImage(gpu, c.width, c.height, c.channels, c.pixels);
  }
  std::vector<std::thread> threads;
  for (Caller& c : callers) {
    threads.emplace_back([&converter, &c] {
      const std::vector<uint8_t> reference = test::exportReference(c.pixels, c.width, c.height, c.channels, c.bits);
      for (int round = 0; round < 8; ++round) {
        if (converter.convert(*c.image, c.bits) != reference) ++c.mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Caller& c : callers) EXPECT_EQ(c.mismatches, 0) << c.width << "x" << c.height;
  EXPECT_EQ(converter.capacity(), ExportConverter::packedBytes(64, 40, 32));
}

}  // namespace
}  // namespace kelvo
