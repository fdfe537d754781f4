// The shell's layout arithmetic with the synthetic font (8-point advance, 14-point
// lines): caption centring and cutting, toolbar and bottom panel, frame strip
// row, export panel placement; the bottom panel's resize clamps; the project menu
// through the context as popup owner; wheel and middle-button routing; the caption's
// drag area; the panels and hooks the caption and viewport buttons drive.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gpuTestContext.h"
#include "syntheticFont.h"
#include "ui/views/aboutPanel.h"
#include "ui/views/bottomPanel.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/label.h"
#include "ui/views/frameStrip.h"
#include "ui/icons.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"
#include "ui/textLayout.h"
#include "ui/theme.h"
#include "ui/views/viewport.h"

namespace kelvo::ui {
namespace {

bool same(vec4 a, vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Content of a fixed height, as a fitted floating panel measures it.
struct FixedContent : View {
  void layout(const Font& font) override {
    size.y = height;
    View::layout(font);
  }
  float height = 150;
};

// What the astrometry panel's content offers the shell.
struct AstrometryContent : View {
  std::function<void()> onSolve;
  std::function<void()> onClose;
};

class ShellTest : public ::testing::Test {
protected:
  ShellTest() : context(test::syntheticFont()) {
    shell = &context.root()->add<Shell>();
    shell->onPopup = [this] { context.setPopup(shell); };
    layout(1400, 1000);
  }

  void layout(int w, int h) { context.layoutFor(w, h); }
  void click(vec2 p) {
    context.pointerDown(p, false, false);
    context.pointerUp(p);
  }
  // The centre of a view in window points.
  vec2 centre(const View& view) {
    vec2 origin;
    EXPECT_TRUE(viewOrigin(*context.root(), &view, {0, 0}, origin));
    return origin + view.size * 0.5f;
  }

  Context context;
  Shell* shell = nullptr;
};

void expectBox(const View& view, vec2 pos, vec2 size, const char* what) {
  EXPECT_EQ(view.pos, pos) << what;
  EXPECT_EQ(view.size, size) << what;
}

TEST_F(ShellTest, LayoutOfTheDefaultWindow) {
  expectBox(*shell->captionRow, {0, 0}, {1400, 32}, "caption row");
  expectBox(*shell->appButton, {6, 4}, {24, 24}, "application button");
  expectBox(*shell->minimizeButton, {1316, 4}, {24, 24}, "minimize");
  expectBox(*shell->maximizeButton, {1343, 4}, {24, 24}, "maximize");
  expectBox(*shell->closeButton, {1370, 4}, {24, 24}, "close");

  // The panel takes its preferred 312 of the 968 below the caption row.
  expectBox(*shell->bottomPanel, {0, 688}, {1400, 312}, "bottom panel");
  EXPECT_EQ(shell->bottomPanel->maxHeight, 968);
  expectBox(*shell->bottomPanel->editor, {0, 24}, {1400, 288}, "node editor");
  expectBox(*shell->hideButton, {6, 2}, {20, 20}, "hide");
  expectBox(*shell->projectButton, {36, 2}, {76, 20}, "project");  // "Project" 56 + 20
  expectBox(*shell->exportButton, {1328, 2}, {66, 20}, "export");
  // Combo: the arrow icon (10 before the icons are built) + "Linear" 48 + 8 + 6 + 4,
  // 6 left of "Export".
  const Icon* arrow = Icons::instance().get("DownArrow_2");
  const float combo = (arrow ? arrow->size.x : 10) + 66;
  expectBox(*shell->displayCombo, {1322 - combo, 2}, {combo, 20}, "display combo");
  expectBox(*shell->infoLabel, {122, 5}, {1322 - combo - 132, 14}, "information");

  EXPECT_TRUE(shell->stripRow->hidden);
  expectBox(*shell->viewportArea, {0, 32}, {1400, 656}, "viewport area");
  expectBox(shell->viewport(), {0, 0}, {1400, 656}, "viewport");
  expectBox(*shell->overlayLayer, {0, 0}, {1400, 1000}, "overlay");

  // A toolbar button follows "Project" 4 points on; the information label moves on.
  Button& settings = shell->addToolbarButton("Settings", "");
  EXPECT_TRUE(same(settings.background, kBottomPanelBackground));
  layout(1400, 1000);
  expectBox(settings, {116, 2}, {84, 20}, "settings");
  expectBox(*shell->infoLabel, {210, 5}, {1322 - combo - 220, 14}, "information after settings");
  // Without "Hide", the toolbar starts at 16.
  shell->hideButton->hidden = true;
  layout(1400, 1000);
  EXPECT_EQ(shell->projectButton->pos.x, 16);
}

TEST_F(ShellTest, CaptionIsCentredUnlessItMeetsTheButtons) {
  struct Case {
    int width;
    std::string text;
    bool hidden;
    float x, w;
  } cases[] = {
      {1400, "Title", false, 680, 40},               // centred in the window
      {400, std::string(25, 'a'), false, 96, 200},   // centred would pass r = 296
      {300, std::string(30, 'a'), false, 40, 156},   // wider than the room: cut to it
      {190, "Title", true, 0, 0},                    // less than 48 between c and r
  };
  for (const Case& c : cases) {
    shell->setCaption(c.text);
    layout(c.width, 600);
    const Label& label = *shell->captionLabel;
    EXPECT_EQ(label.hidden, c.hidden) << c.width;
    EXPECT_EQ(label.size, (vec2{c.w, c.hidden ? 0.0f : 14.0f})) << c.width;
    if (!c.hidden) {
      EXPECT_EQ(label.pos, (vec2{c.x, 9})) << c.width;
    }
  }
  // The cut caption ends with an ellipsis.
  EXPECT_EQ(shell->captionLabel->overflow, Overflow::EllipsisEnd);
  const std::string shown = fittedText(context.font(), std::string(30, 'a'), 156, Overflow::EllipsisEnd);
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
}

TEST_F(ShellTest, BottomPanelResizesWithinItsClamps) {
  // The toolbar row's empty space (over the empty information label) takes the press.
  const vec2 start{700, 700};
  context.pointerDown(start, false, false);
  ASSERT_EQ(context.pressed(), shell->bottomPanel);
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeNS);
  context.pointerMove({700, 600});
  EXPECT_EQ(shell->bottomPanel->preferredHeight, 412);
  context.pointerMove({700, 1});  // never taller than the room below the caption
  EXPECT_EQ(shell->bottomPanel->preferredHeight, 968);
  context.pointerMove({700, 999});  // never shorter than 64
  EXPECT_EQ(shell->bottomPanel->preferredHeight, 64);
  context.pointerUp({700, 999});
  EXPECT_FALSE(shell->bottomPanel->resizing);
  layout(1400, 1000);
  expectBox(*shell->bottomPanel, {0, 936}, {1400, 64}, "shortest panel");

  // Collapsed: 24 high, no resizing, "Show" on the button.
  click(centre(*shell->hideButton));
  layout(1400, 1000);
  EXPECT_TRUE(shell->bottomPanel->collapsed);
  EXPECT_EQ(shell->hideButton->tooltip, "Show");
  expectBox(*shell->bottomPanel, {0, 976}, {1400, 24}, "collapsed panel");
  context.pointerDown({700, 985}, false, false);
  EXPECT_FALSE(shell->bottomPanel->resizing);
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
  context.pointerMove({700, 900});
  context.pointerUp({700, 900});
  EXPECT_EQ(shell->bottomPanel->preferredHeight, 64);
  click(centre(*shell->hideButton));
  EXPECT_FALSE(shell->bottomPanel->collapsed);
  EXPECT_EQ(shell->hideButton->tooltip, "Hide");
}

TEST_F(ShellTest, FrameStripRowTakesAtMost220AndOnlyTheRoomLeft) {
  shell->showFrameStrip(true);
  layout(1400, 1000);
  EXPECT_FALSE(shell->stripRow->hidden);
  expectBox(*shell->stripRow, {0, 468}, {1400, 220}, "strip row");
  expectBox(shell->frameStrip(), {0, 0}, {1400, 220}, "strip");
  EXPECT_EQ(shell->viewportArea->size.y, 436);

  // 100 points left between the caption row and the panel.
  layout(1400, 444);
  EXPECT_EQ(shell->stripRow->size.y, 100);
  EXPECT_EQ(shell->viewportArea->size.y, 0);

  // The panel fills everything below the caption row: no strip.
  layout(1400, 300);
  EXPECT_TRUE(shell->stripRow->hidden);
  EXPECT_EQ(shell->bottomPanel->size.y, 268);

  shell->showFrameStrip(false);
  layout(1400, 1000);
  EXPECT_TRUE(shell->stripRow->hidden);
  EXPECT_EQ(shell->viewportArea->size.y, 656);
}

TEST_F(ShellTest, WheelStepsTheStripZoomsTheImageAndLeavesTheEditor) {
  shell->showFrameStrip(true);
  FrameStrip& strip = shell->frameStrip();
  strip.setCount(10);
  strip.setIndex(5);
  shell->viewport().setImageSize(6000, 4000);
  layout(1400, 1000);
  const float zoom = shell->viewport().zoom;

  shell->pointerWheel({700, 468 + 10}, 1);  // the strip's top 30 points: nothing
  EXPECT_EQ(strip.index, 5);
  shell->pointerWheel({700, 468 + 100}, 1);
  EXPECT_EQ(strip.index, 4);
  EXPECT_EQ(shell->viewport().zoom, zoom);

  shell->pointerWheel({700, 800}, 1);  // the node editor does not zoom
  EXPECT_EQ(shell->viewport().zoom, zoom);
  EXPECT_EQ(shell->nodes().panOffset, NodeEditor::kInitialPan);

  shell->pointerWheel({700, 200}, 1);
  EXPECT_FLOAT_EQ(shell->viewport().zoom, zoom * Viewport::kWheelFactor);
  EXPECT_EQ(strip.index, 4);

  shell->pointerWheel({700, 10}, 1);  // the caption row: nothing
  EXPECT_FLOAT_EQ(shell->viewport().zoom, zoom * Viewport::kWheelFactor);
}

TEST_F(ShellTest, MiddleButtonPansWhatIsUnderIt) {
  shell->viewport().setImageSize(6000, 4000);
  layout(1400, 1000);
  shell->viewport().setView(2, {0, 0});

  // Over the node editor: the editor pans, the image does not.
  shell->pointerMiddle({700, 800});
  EXPECT_TRUE(shell->editorPan);
  shell->pointerMiddleMove({710, 820});
  shell->pointerMiddleMove({715, 821});
  EXPECT_EQ(shell->nodes().panOffset, (NodeEditor::kInitialPan + vec2{15, 21}));
  EXPECT_EQ(shell->viewport().pan, (vec2{0, 0}));
  shell->pointerMiddleUp();
  EXPECT_FALSE(shell->editorPan);
  shell->pointerMiddleMove({800, 900});
  EXPECT_EQ(shell->nodes().panOffset, (NodeEditor::kInitialPan + vec2{15, 21}));

  // Over the image.
  shell->pointerMiddle({700, 300});
  EXPECT_TRUE(shell->viewPan);
  shell->pointerMiddleMove({690, 310});
  EXPECT_EQ(shell->viewport().pan, (vec2{-10, 10}));
  shell->pointerMiddleUp();

  // Over a floating panel, over the caption row and over the strip: nothing.
  shell->histogramPanel->hidden = false;
  shell->showFrameStrip(true);
  layout(1400, 1000);
  for (vec2 p : {vec2{100, 100}, vec2{700, 10}, vec2{700, 600}}) {
    shell->pointerMiddle(p);
    EXPECT_FALSE(shell->editorPan || shell->viewPan) << p.x << ", " << p.y;
  }
}

TEST_F(ShellTest, ProjectButtonOpensAndClosesItsMenu) {
  std::string started;
  shell->listFlows = [] {
    return std::vector<std::pair<std::string, std::string>>{{"Stack", "/flows/stack.json"},
                                                           {"Process", "/flows/process.json"}};
  };
  shell->onStartFlow = [&](const std::string& path) { started = path; };

  click(centre(*shell->projectButton));
  EXPECT_TRUE(shell->menu.isOpen);
  EXPECT_EQ(shell->menu.submenu, -1);
  EXPECT_TRUE(shell->menuFromProjectButton);
  EXPECT_EQ(context.popup(), shell);
  ASSERT_EQ(shell->menu.items.size(), 5u);  // New, Open, separator, Save, Save As
  EXPECT_EQ(shell->menu.items[0].label, "New");
  ASSERT_EQ(shell->menu.items[0].children.size(), 3u);
  EXPECT_EQ(shell->menu.items[0].children[2].label, "Process");
  EXPECT_TRUE(shell->menu.items[2].separator);
  EXPECT_EQ(shell->menu.items[4].label, "Save As");

  click(centre(*shell->projectButton));  // a second click closes it
  EXPECT_FALSE(shell->menu.isOpen);
  EXPECT_FALSE(shell->menuFromProjectButton);
  click(centre(*shell->projectButton));
  EXPECT_TRUE(shell->menu.isOpen);
  EXPECT_EQ(shell->menu.submenu, -1);
  click({700, 300});  // elsewhere: the context dismisses it
  EXPECT_FALSE(shell->menu.isOpen);
  EXPECT_FALSE(shell->menuFromProjectButton);

  // Opened with "New" shown, a flow's row starts that flow.
  shell->openProjectMenu(true);
  EXPECT_EQ(shell->menu.submenu, 0);
  context.pointerMove({700, 300});  // places the popup
  const vec2 row = shell->menu.submenuOrigin() + vec2{20, ContextMenu::kRowHeight * 1.5f};
  click(row);
  EXPECT_EQ(started, "/flows/stack.json");
  EXPECT_FALSE(shell->menu.isOpen);
  EXPECT_FALSE(shell->menuFromProjectButton);
}

TEST_F(ShellTest, ProjectMenuEntriesCallTheirHooks) {
  int opened = 0, saved = 0, savedAs = 0, empty = 0;
  shell->onOpenProject = [&] { ++opened; };
  shell->onSaveProject = [&] { ++saved; };
  shell->onSaveProjectAs = [&] { ++savedAs; };
  shell->onNewEmpty = [&] { ++empty; };
  shell->openProjectMenu(false);
  ASSERT_EQ(shell->menu.items[0].children.size(), 1u);  // "Empty" alone without listFlows
  shell->menu.items[0].children[0].action();
  shell->menu.items[1].action();
  shell->menu.items[3].action();
  shell->menu.items[4].action();
  EXPECT_EQ((std::vector<int>{empty, opened, saved, savedAs}), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(ShellTest, ExportPanelPlacement) {
  FixedContent& content = shell->setExportContent<FixedContent>();
  EXPECT_EQ(shell->exportContent(), &content);
  shell->setExportOpen(true);  // disabled: nothing
  EXPECT_FALSE(shell->exportVisible());

  shell->setExportEnabled(true);
  EXPECT_TRUE(shell->exportEnabled());
  shell->setExportOpen(true);
  EXPECT_TRUE(shell->exportVisible());
  layout(1400, 1000);
  // Right edge on the button's (1328 + 66), 6 above the panel at 688.
  expectBox(*shell->exportPanel, {1194, 526}, {200, 156}, "export panel");

  // Moved by the user while open, it stays; reopened from hidden, it is placed again.
  shell->exportPanel->pos = {40, 50};
  shell->setExportOpen(true);
  layout(1400, 1000);
  EXPECT_EQ(shell->exportPanel->pos, (vec2{40, 50}));
  shell->setExportOpen(false);
  EXPECT_FALSE(shell->exportVisible());

  // A tall panel: never closer than 32 to the top; a narrow window: 6 from the left.
  shell->bottomPanel->preferredHeight = 900;
  shell->setExportOpen(true);
  layout(150, 1000);
  EXPECT_EQ(shell->exportPanel->pos, (vec2{6, 32}));

  shell->setExportEnabled(false);
  EXPECT_FALSE(shell->exportVisible());
  EXPECT_FALSE(shell->exportEnabled());
}

TEST_F(ShellTest, ExportPanelGrowsUpwardWhileShown) {
  FixedContent& content = shell->setExportContent<FixedContent>();
  shell->setExportEnabled(true);
  shell->setExportOpen(true);
  layout(1400, 1000);
  const float bottom = shell->exportPanel->pos.y + shell->exportPanel->size.y;
  ASSERT_LT(bottom, shell->bottomPanel->pos.y);

  // A warning appearing in the open panel: the bottom edge stays above the toolbar.
  content.height = 190;
  layout(1400, 1000);
  EXPECT_EQ(shell->exportPanel->size.y, 196);
  EXPECT_EQ(shell->exportPanel->pos.y + shell->exportPanel->size.y, bottom);
  content.height = 150;
  layout(1400, 1000);
  EXPECT_EQ(shell->exportPanel->pos.y + shell->exportPanel->size.y, bottom);

  // Dragged near the top, it grows no higher than 32 from the window's top.
  shell->exportPanel->pos.y = 40;
  content.height = 190;
  layout(1400, 1000);
  EXPECT_EQ(shell->exportPanel->pos.y, 32);
}

TEST_F(ShellTest, ExportButtonCallsTheToggle) {
  int toggles = 0;
  shell->onToggleExport = [&] { ++toggles; };
  click(centre(*shell->exportButton));
  EXPECT_EQ(toggles, 0);  // disabled at start
  shell->setExportEnabled(true);
  click(centre(*shell->exportButton));
  EXPECT_EQ(toggles, 1);
}

TEST_F(ShellTest, PanelFraction) {
  EXPECT_FLOAT_EQ(shell->panelFraction(), 0.312f);
  shell->setPanelFraction(0.5f, 800);
  EXPECT_EQ(shell->bottomPanel->preferredHeight, 400);
  shell->setPanelFraction(0.01f, 800);
  EXPECT_EQ(shell->bottomPanel->preferredHeight, 64);
  for (auto [fraction, height] : {std::pair{0.0f, 800.0f}, {-0.5f, 800.0f}, {kNaN, 800.0f}, {kInf, 800.0f},
                                  {0.5f, 1.0f}, {0.5f, kNaN}}) {
    shell->setPanelFraction(fraction, height);
    EXPECT_EQ(shell->bottomPanel->preferredHeight, 64) << fraction << " of " << height;
  }
  layout(1400, 1);
  EXPECT_EQ(shell->panelFraction(), 0);
}

TEST_F(ShellTest, CaptionDragOnlyOnEmptyCaption) {
  struct Case {
    vec2 p;
    bool drags;
  } cases[] = {
      {{700, 10}, true},    {{1, 1}, true},        {{20, 10}, false},  // the application button
      {{1330, 10}, false},  {{1380, 10}, false},  {{700, 32}, false},  // bottom edge excluded
      {{1400, 10}, false},  {{700, 500}, false},  {{-1, 10}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell->captionDrag(c.p), c.drags) << c.p.x << ", " << c.p.y;
  shell->captionRow->hidden = true;
  EXPECT_FALSE(shell->captionDrag({700, 10}));
}

TEST_F(ShellTest, CaptionAndViewportButtons) {
  int minimized = 0, maximized = 0, closed = 0, mode = -1;
  shell->onMinimize = [&] { ++minimized; };
  shell->onMaximize = [&] { ++maximized; };
  shell->onClose = [&] { ++closed; };
  shell->onDisplayMode = [&](int m) { mode = m; };
  click(centre(*shell->minimizeButton));
  click(centre(*shell->maximizeButton));
  click(centre(*shell->closeButton));
  EXPECT_EQ((std::vector<int>{minimized, maximized, closed}), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(shell->appButton->tooltip, "Kelvo v2.0.0");
  shell->displayCombo->onChange(2);
  EXPECT_EQ(mode, 2);

  shell->setMaximized(true);
  EXPECT_EQ(shell->maximizeButton->tooltip, "Restore");
  shell->setMaximized(false);
  EXPECT_EQ(shell->maximizeButton->tooltip, "Maximize");

  // The application button toggles the about panel; its close button hides it.
  click(centre(*shell->appButton));
  EXPECT_FALSE(shell->aboutPanel->hidden);
  EXPECT_TRUE(same(shell->appButton->background, kControlSelectedFace));
  layout(1400, 1000);
  click(centre(*shell->about->closeButton));
  EXPECT_TRUE(shell->aboutPanel->hidden);
  EXPECT_TRUE(same(shell->appButton->background, kPanelSideBgColor));

  // The viewport's menu toggles the histogram panel, and its close button hides it.
  shell->viewport().onHistogram();
  EXPECT_TRUE(shell->histogramVisible());
  layout(1400, 1000);
  click(centre(*shell->histogram->closeButton));
  EXPECT_FALSE(shell->histogramVisible());
  shell->viewport().onHistogram();
  shell->viewport().onHistogram();
  EXPECT_FALSE(shell->histogramVisible());
}

TEST_F(ShellTest, AstrometryPanelFollowsItsToggleOnceItHasContent) {
  int shown = 0, solved = 0;
  shell->onAstrometryShown = [&] { ++shown; };
  shell->onSolve = [&] { ++solved; };
  shell->viewport().onAstrometry();  // nothing to show yet
  EXPECT_FALSE(shell->astrometryVisible());
  EXPECT_EQ(shown, 0);

  AstrometryContent& content = shell->setAstrometryContent<AstrometryContent>();
  shell->viewport().onAstrometry();
  EXPECT_TRUE(shell->astrometryVisible());
  EXPECT_EQ(shown, 1);
  content.onSolve();
  EXPECT_EQ(solved, 1);
  shell->viewport().onAstrometry();
  EXPECT_FALSE(shell->astrometryVisible());
  EXPECT_EQ(shown, 1);
  shell->viewport().onAstrometry();
  content.onClose();
  EXPECT_FALSE(shell->astrometryVisible());
}

TEST_F(ShellTest, BorderUnlessMaximized) {
  Canvas recorder(test::gpu(), context.font());
  recorder.begin();
  shell->drawOverlay(recorder);
  const auto& v = recorder.vertices();
  ASSERT_EQ(v.size(), 24u);  // four quads
  const vec2 topLefts[] = {{0, 0}, {0, 999}, {0, 1}, {1399, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i * 6].position, topLefts[i]) << i;
    EXPECT_TRUE(same(v[i * 6].color, kBorderColor));
  }
  shell->setMaximized(true);
  recorder.begin();
  shell->drawOverlay(recorder);
  EXPECT_TRUE(recorder.vertices().empty());
}

TEST(AboutPanelTest, RowsFollowTheWrappedText) {
  const Font font = test::syntheticFont();
  bool closed = false;
  AboutPanel panel([&] { closed = true; });
  panel.size = {360, 0};
  panel.layout(font);
  EXPECT_EQ(panel.closeButton->pos, (vec2{334, 6}));
  EXPECT_EQ(panel.title->pos, (vec2{14, 9}));
  EXPECT_EQ(panel.title->size, (vec2{332, 14}));
  EXPECT_EQ(panel.title->text, "Kelvo v2.0.0");
  // 332 points hold 41 characters: the description wraps to one line, the credits
  // to several.
  EXPECT_EQ(panel.description->pos, (vec2{14, 36}));
  EXPECT_EQ(panel.description->size.y, 14);
  EXPECT_EQ(panel.credits->pos.y, 58);
  EXPECT_GT(panel.credits->size.y, 14);
  EXPECT_EQ(panel.size.y, panel.credits->pos.y + panel.credits->size.y + 14);
  panel.closeButton->click();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace kelvo::ui
