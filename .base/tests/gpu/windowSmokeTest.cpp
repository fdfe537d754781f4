// The windowed path on a real X server (Xvfb under scripts/test): a GLFW window, frames
// drawn through GpuContext::draw, resizing, a screenshot and a failing frame.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "requireInput.h"
#include "testWindow.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

struct Frames {
  GpuContext* context = nullptr;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  int count = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> indices;
  int setsPerFrame = 0;
  std::string setFailure;  // the failure of one set beyond the frame's 64
  bool fail = false;

  static void record(VkCommandBuffer, uint32_t width, uint32_t height, uint32_t frameIndex, void* user) {
    auto* self = static_cast<Frames*>(user);
    ++self->count;
    self->width = width;
    self->height = height;
    self->indices.push_back(frameIndex);
    for (int i = 0; i < self->setsPerFrame; ++i) self->context->allocateFrameSet(self->layout);
    if (self->setsPerFrame == 64) {
      try {
        self->context->allocateFrameSet(self->layout);
      } catch (const error_t& e) {
        self->setFailure = e.what();
      }
    }
    if (self->fail) throw std::runtime_error("record failed");
  }
};

TEST(WindowSmokeTest, DrawsResizesAndSurvivesAFailingFrame) {
  test::Watchdog watchdog(120s, "WindowSmokeTest");
  test::TestWindow window(320, 240);
  REQUIRE_INPUT(window, "no X display (scripts/test runs Xvfb)");
  ASSERT_NE(window.get(), nullptr);
  int width = 0, height = 0;
  window.framebufferSize(width, height);
  {
    GpuContext context(test::failingValidation());
    context.init(window.surface(), width, height);
    ASSERT_NE(context.renderPass(), VK_NULL_HANDLE);
    test::StorageImageLayout layout(context);
    Frames frames;
    frames.context = &context;
    frames.layout = layout.get();

    for (int i = 0; i < 120; ++i) {
      window.pollEvents();
      context.draw(Frames::record, &frames);
    }
    ASSERT_EQ(frames.count, 120);
    EXPECT_EQ(frames.width, static_cast<uint32_t>(width));
    EXPECT_EQ(frames.height, static_cast<uint32_t>(height));
    for (int i = 0; i < 120; ++i) EXPECT_EQ(frames.indices[i], static_cast<uint32_t>(i % 2));
    context.waitIdle();
    EXPECT_TRUE(window.waitUntil([&] { return test::isClearColor(window.pixelAt(width / 2, height / 2)); }));

    // 64 frame sets fit in one frame, the 65th does not; the slot starts again at 0
    // when it draws next.
    frames.setsPerFrame = 64;
    context.draw(Frames::record, &frames);
    EXPECT_EQ(frames.setFailure, "frame descriptor pool is full");
    frames.setFailure.clear();
    context.draw(Frames::record, &frames);
    context.draw(Frames::record, &frames);
    EXPECT_EQ(frames.setFailure, "frame descriptor pool is full");
    frames.setsPerFrame = 0;

    // A window without area draws nothing; back at a size, the swapchain follows it.
    const int before = frames.count;
    context.resize(0, 0);
    context.draw(Frames::record, &frames);
    EXPECT_EQ(frames.count, before);
    ASSERT_TRUE(window.resize(400, 300));
    window.framebufferSize(width, height);
    context.resize(width, height);
    for (int i = 0; i < 4; ++i) context.draw(Frames::record, &frames);
    EXPECT_EQ(frames.count, before + 4);
    EXPECT_EQ(frames.width, 400u);
    EXPECT_EQ(frames.height, 300u);

    // A failing frame leaves the slot usable: the next draws return and draw.
    frames.fail = true;
    EXPECT_THROW(context.draw(Frames::record, &frames), std::runtime_error);
    frames.fail = false;
    const int afterFailure = frames.count;
    for (int i = 0; i < 3; ++i) context.draw(Frames::record, &frames);
    EXPECT_EQ(frames.count, afterFailure + 3);
    context.waitIdle();
    EXPECT_TRUE(window.waitUntil([&] { return test::isClearColor(window.pixelAt(5, 5)); }));
  }
}

}  // namespace
}  // namespace kelvo
