// A gallery of widgets drawn through the UI context offscreen on lavapipe, probed at
// pixel centres away from soft edges against the widgets' colors (x 255, within 2;
// translucent ones blended with the straight-alpha equation): a hovered button face, a
// disabled one at half alpha, a tooltip box with its text, and an open context menu
// with a separator and its hovered row. A failing test leaves its frame as a PNG.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "gpuTestContext.h"
#include "offscreenFrame.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/contextMenu.h"
#include "ui/controls/label.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

using test::Rgba;

constexpr int kWidth = 300;  // points; the frame is 600 x 400 device pixels
constexpr int kHeight = 200;

Rgba bytes(vec4 c) { return test::toBytes(c.x, c.y, c.z, c.w); }
Rgba over(vec4 c, float alpha, Rgba under) { return test::blend(c.x, c.y, c.z, alpha, under); }
Rgba over(vec4 c, float alpha, vec4 under) { return over(c, alpha, bytes(under)); }

// A view that shows a context menu at the pointer on a secondary click, wired into
// the popup protocol as every menu owner is.
struct MenuArea : View {
  MenuArea() { interactive = true; }
  void secondaryClick() override {
    menu.clear();
    menu.add("Open", {});
    menu.separator();
    menu.add("Close", {});
    menu.open(pointer);
  }
  void click() override { menu.click(pointer); }
  bool popupOpen() const override { return menu.isOpen; }
  void dismissPopup() override { menu.close(); }
  void placePopup(vec2 origin, vec2 viewport) override { menu.place(origin, viewport); }
  bool popupContains(vec2 p) const override { return menu.contains(p); }
  void drawPopup(Canvas& canvas) override {
    if (hovered) menu.track(pointer);
    menu.draw(canvas, pointer, hovered);
  }

  ContextMenu menu;
};

class WidgetGalleryTest : public ::testing::Test {
protected:
  void SetUp() override {
    context = std::make_unique<Context>(test::gpu(), test::syntheticFont());
    context->clock = [this] { return now; };
    context->resize(kWidth, kHeight);
    View& panel = context->root()->add<View>();
    panel.background = kContentBgColor;

    menuArea = &panel.add<MenuArea>();
    menuArea->pos = {0, 50};
    menuArea->size = {kWidth, kHeight - 50};

    hoverButton = &panel.add<Button>();
    hoverButton->pos = {10, 10};
    hoverButton->size = {80, 20};
    hoverButton->text = "Hi";
    hoverButton->tooltip = "Tip";

    Button& disabled = panel.add<Button>();
    disabled.pos = {100, 10};
    disabled.size = {80, 20};
    disabled.text = "Off";
    disabled.enabled = false;

    Label& label = panel.add<Label>();
    label.pos = {200, 10};
    label.size = {90, 14};
    label.text = "Kelvo";
    label.color = {0.2f, 0.9f, 0.4f, 1};
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      frame.writePng(std::string("gallery-") + info->name() + ".png");
    }
  }

  void draw() {
    frame = test::drawOffscreen(test::gpu(), kWidth * 2, kHeight * 2,
                                [&](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot) {
                                  context->render(cb, w, h, slot);
                                });
  }
  // The device pixel whose top-left is at this point.
  void expectAt(vec2 p, Rgba expected, const char* what) {
    const Rgba actual = frame.at(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2));
    EXPECT_TRUE(test::near(actual, expected))
        << what << " at (" << p.x << ", " << p.y << "): " << test::describe(actual) << ", expected "
        << test::describe(expected);
  }

  double now = 0;
  std::unique_ptr<Context> context;
  MenuArea* menuArea = nullptr;
  Button* hoverButton = nullptr;
  test::FramePixels frame;
};

TEST_F(WidgetGalleryTest, HoverDisabledAndTooltip) {
  context->pointerMove({20, 20});
  ASSERT_EQ(context->hovered(), hoverButton);
  now = 0.5;
  const std::optional<vec4> box = context->tooltipBox();
  ASSERT_TRUE(box);
  draw();

  expectAt({14.25f, 20.25f}, bytes(kControlHoverFace), "hovered face");
  expectAt({104.25f, 20.25f}, over(kControlFace, 0.5f, kContentBgColor), "disabled face at half alpha");
  // "Off" centred in the disabled button: its first glyph block starts at x 129.
  expectAt({131.25f, 20.25f}, over(kControlText, 0.5f, over(kControlFace, 0.5f, kContentBgColor)),
           "disabled text at half alpha");
  expectAt({203.25f, 17.25f}, test::toBytes(0.2f, 0.9f, 0.4f), "label text");

  // The tooltip box at pointer + (14, 18): 40 x 24, its text 8, 5 inside.
  EXPECT_EQ(box->x, 34);
  EXPECT_EQ(box->y, 38);
  expectAt({box->x + 3.25f, box->y + 12.25f}, bytes(kTooltipFace), "tooltip face");
  expectAt({box->x + 12.25f, box->y + 12.25f}, bytes(kTooltipText), "tooltip text");
}

TEST_F(WidgetGalleryTest, OpenMenuWithSeparator) {
  context->pointerSecondary({20, 60});
  ASSERT_EQ(context->popup(), menuArea);
  // Rows in the window: "Open" 60..82, the separator 82..91, "Close" 91..113; x 20..216.
  context->pointerMove({100, 100});
  ASSERT_EQ(context->hovered(), menuArea);
  draw();

  expectAt({210.25f, 71.25f}, bytes(kControlFace), "menu face");
  expectAt({210.25f, 100.25f}, bytes(kControlHoverFace), "hovered row");
  expectAt({100.25f, 86.25f}, over({1, 1, 1, 1}, 0.14f, kControlFace), "separator");
  expectAt({100.25f, 84.25f}, bytes(kControlFace), "beside the separator");
  expectAt({250.25f, 71.25f}, bytes(kContentBgColor), "right of the menu");
}

TEST(UiContext, LoadsTheGeneratedFontAndDrawsNothingIntoAnEmptyDrawable) {
  Context context(test::gpu());
  ASSERT_NE(context.canvas(), nullptr);
  EXPECT_GT(context.font().lineHeight(), 0);
  context.layoutFor(100, 50);
  context.root()->add<Button>().text = "x";
  context.render(VK_NULL_HANDLE, 0, 100, 0);
  EXPECT_TRUE(context.canvas()->draws().empty());
}

}  // namespace
}  // namespace kelvo::ui
