// The Application in a real window (Xvfb) while another thread's batch holds the GPU's
// one queue, as a frame's star detection does during Register: the frame, with the
// display pass a zoom asks for, is put off instead of waiting for the batch, the
// program says it is not changing (so the window loop sleeps instead of passing again
// at once), and the frame goes as soon as the batch has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "appTestNodes.h"
#include "application/application.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "queueHold.h"
#include "requireInput.h"
#include "scopedAppData.h"
#include "testWindow.h"
#include "ui/views/frameViewBox.h"
#include "ui/views/shell.h"
#include "watchdog.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(ApplicationFrameTurn, AFrameWaitsForNoBatchOfAnotherThreadAndTheLoopSleepsMeanwhile) {
  test::Watchdog watchdog(120s, "ApplicationFrameTurn");
  test::ScopedAppData data;
  test::TestWindow window(800, 1000);
  REQUIRE_INPUT(window, "no X display (scripts/test runs Xvfb)");
  int width = 0, height = 0;
  window.framebufferSize(width, height);
  GpuContext gpu(test::failingValidation());
  gpu.init(window.surface(), width, height);
  std::atomic<int> wakes{0};
  gpu.setFrameWakeHook([&wakes] { ++wakes; });
  {
    Application app(gpu, width / 2, height / 2);
    // A picture larger than the viewport, so the display pass reduces it; its node
    // keeps the program changing, as a running job does.
    auto graph = std::make_unique<Graph>();
    auto* node = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&gpu)));
    node->width = 2400;
    node->height = 1800;
    node->busy = true;
    graph->setPreview(node->output(0));
    app.installGraph(std::move(graph));
    app.publish();
    ASSERT_TRUE(app.frame());
    ASSERT_TRUE(app.changing());
    ASSERT_NE(app.frameViewImage(), app.shownImage()) << "the picture is not reduced";
    const uint64_t passes = app.frameViewBox().passes();
    const int reducedWidth = app.frameViewImage()->width();
    {
      test::QueueHold hold(gpu);
      // A zoom asks for a new reduction; neither it nor the frame waits for the batch.
      const ui::View& area = *app.shell()->viewportArea;
      app.pointerWheel(app.shell()->pos + area.pos + area.size * 0.5f, 1);
      EXPECT_FALSE(app.frame());
      EXPECT_FALSE(app.changing()) << "the loop would pass again at once";
      EXPECT_EQ(app.frameViewBox().passes(), passes);
      hold.release();
      ASSERT_TRUE(test::pollUntil([&] { return wakes > 0; })) << "no wake when the batch ended";
      EXPECT_FALSE(hold.gaveUp()) << "the frame waited for the batch";
    }
    EXPECT_TRUE(app.frame());
    EXPECT_TRUE(app.changing());
    EXPECT_EQ(app.frameViewBox().passes(), passes + 1);
    EXPECT_GT(app.frameViewImage()->width(), reducedWidth);
  }
  gpu.setFrameWakeHook({});
}

}  // namespace
}  // namespace kelvo
