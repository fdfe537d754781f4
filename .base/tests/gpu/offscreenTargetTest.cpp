// Frames drawn offscreen in the window's render pass: the clear color read back,
// the frame slots taken in turn with their frame sets reset, a graphics shader's quad
// where it was drawn, and refused sizes.
#include <gtest/gtest.h>

#include "common/error.h"
#include "errorOf.h"
#include "gpu/gpuContext.h"
#include "gpu/offscreenTarget.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "offscreenFrame.h"

namespace kelvo {
namespace {

TEST(OffscreenTargetTest, ClearsReadsBackAndAlternatesSlots) {
  const test::FramePixels first = test::drawOffscreen(test::gpu(), 7, 5, {});
  const test::FramePixels second = test::drawOffscreen(test::gpu(), 7, 5, {});
  EXPECT_NE(first.slot, second.slot);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_TRUE(test::near(second.at(x, y), test::clearColor(), 0)) << x << ", " << y;
      EXPECT_EQ(second.at(x, y).a, 255);
    }
  }
}

TEST(OffscreenTargetTest, GraphicsShaderDrawsWithFrameSetsEveryFrame) {
  GpuContext& gpu = test::gpu();
  auto shader = Shader::create(gpu, "testRect");
  shader->uniform("color", vec4{1, 0, 0, 1});
  OffscreenTarget target(gpu, 64, 48);
  // Each frame takes 40 frame sets (64 fit in one frame): more than one frame's worth
  // in total, so the slots' sets must be reset as frames come round.
  auto record = [](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t, void* user) {
    auto* drawing = static_cast<Shader*>(user);
    for (int i = 0; i < 40; ++i) {
      drawing->draw(cb, vec4{8, 6, 16, 12}, vec2{static_cast<float>(w), static_cast<float>(h)},
                    vec4{0, 0, static_cast<float>(w), static_cast<float>(h)});
    }
  };
  for (int frame = 0; frame < 5; ++frame) ASSERT_NO_THROW(target.draw(record, shader.get())) << frame;
  auto pixel = [&](int x, int y) {
    const uint8_t* p = target.pixels() + (static_cast<size_t>(y) * 64 + x) * 4;
    return test::Rgba{p[2], p[1], p[0], p[3]};
  };
  EXPECT_TRUE(test::near(pixel(8, 6), test::toBytes(1, 0, 0), 0));
  EXPECT_TRUE(test::near(pixel(23, 17), test::toBytes(1, 0, 0), 0));
  EXPECT_TRUE(test::near(pixel(24, 17), test::clearColor(), 0));
  EXPECT_TRUE(test::near(pixel(8, 18), test::clearColor(), 0));
}

// A frame named by the content of the last one drawn is not drawn again; an unnamed
// frame (0) always is, and forgets what the target held; a throwing one too.
TEST(OffscreenTargetTest, TheSameContentIsNotDrawnTwice) {
  GpuContext& gpu = test::gpu();
  OffscreenTarget target(gpu, 8, 8);
  const auto count = [](VkCommandBuffer, uint32_t, uint32_t, uint32_t, void* user) { ++*static_cast<int*>(user); };
  int recorded = 0;
  const uint32_t slot = target.draw(count, &recorded, 7);
  EXPECT_EQ(target.draw(count, &recorded, 7), slot);
  EXPECT_EQ(recorded, 1);
  target.draw(count, &recorded, 0);
  target.draw(count, &recorded, 7);
  target.draw(count, &recorded, 8);
  EXPECT_EQ(recorded, 4);
  EXPECT_EQ(target.framesDrawn(), 4u);
  const auto fail = [](VkCommandBuffer, uint32_t, uint32_t, uint32_t, void*) { throw error_t("recording failed"); };
  EXPECT_EQ(test::errorOf([&] { target.draw(fail, nullptr, 9); }), "recording failed");
  target.draw(count, &recorded, 8);
  EXPECT_EQ(recorded, 5);
}

TEST(OffscreenTargetTest, RefusesEmptyAndOversizedTargets) {
  GpuContext& gpu = test::gpu();
  EXPECT_EQ(test::errorOf([&] { OffscreenTarget(gpu, 0, 10); }), "offscreen size must be positive");
  const uint32_t limit = gpu.limits().maxImageDimension2D;
  EXPECT_EQ(test::errorOf([&] { OffscreenTarget(gpu, limit + 1, 1); }), "offscreen size exceeds device limit");
  GpuContext bare;
  EXPECT_EQ(test::errorOf([&] { OffscreenTarget(bare, 4, 4); }), "offscreen frames need a B8G8R8A8_UNORM render pass");
}

}  // namespace
}  // namespace kelvo
