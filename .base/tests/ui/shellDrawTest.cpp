// The default shell drawn through the UI context offscreen on lavapipe, probed at
// pixel centres away from soft edges (x 255, within 2; the translucent panel blended
// over the clear color): the caption row, the bottom panel's toolbar row, the node
// editor's background between its grid lines, the panel's top line and the window border.
// A failing test leaves its frame as a PNG.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpuTestContext.h"
#include "offscreenFrame.h"
#include "syntheticFont.h"
#include "ui/views/bottomPanel.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/views/shell.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

using test::Rgba;

constexpr int kWidth = 600;  // points; the frame is 1200 x 1000 device pixels
constexpr int kHeight = 500;

Rgba bytes(vec4 c) { return test::toBytes(c.x, c.y, c.z, c.w); }

class ShellDrawTest : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure()) frame.writePng("shell-default.png");
  }

  void expectAt(vec2 p, Rgba expected, const char* what) {
    const Rgba actual = frame.at(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2));
    EXPECT_TRUE(test::near(actual, expected))
        << what << " at (" << p.x << ", " << p.y << "): " << test::describe(actual) << ", expected "
        << test::describe(expected);
  }

  test::FramePixels frame;
};

TEST_F(ShellDrawTest, DefaultShell) {
  Context context(test::gpu(), test::syntheticFont());
  Shell& shell = context.root()->add<Shell>();
  context.resize(kWidth, kHeight);
  frame = test::drawOffscreen(test::gpu(), kWidth * 2, kHeight * 2,
                              [&](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot) {
                                context.render(cb, w, h, slot);
                              });
  // The panel is 312 high from y 188: toolbar 188..212, the editor below with its
  // grid lines at 20 + 24k across and 18 + 24k down from its top.
  ASSERT_EQ(shell.bottomPanel->pos.y, 188);
  const vec4 panel = kBottomPanelBackground;
  const Rgba panelOverClear = test::blend(panel.x, panel.y, panel.z, panel.w, test::clearColor());

  expectAt({300.25f, 16.25f}, bytes(kPanelSideBgColor), "caption row");
  expectAt({300.25f, 200.25f}, panelOverClear, "toolbar row");
  expectAt({300.25f, 188.25f}, bytes(kBorderColor), "panel's top line");
  expectAt({32.25f, 212 + 30.25f}, bytes(kContentBgColor), "editor between its grid lines");
  expectAt({300.25f, 100.25f}, test::clearColor(), "empty viewport");
  expectAt({0.25f, 100.25f}, bytes(kBorderColor), "left border");
  expectAt({599.25f, 100.25f}, bytes(kBorderColor), "right border");
  expectAt({300.25f, 0.25f}, bytes(kBorderColor), "top border");
  expectAt({300.25f, 499.25f}, bytes(kBorderColor), "bottom border");
}

}  // namespace
}  // namespace kelvo::ui
