// The UI context without a GPU: hover, press, click and release order, popups and
// their dismissal, secondary clicks bubbling to a menu, the tooltip's delay and
// placement with an injected clock, leaving the window, and handlers that destroy
// their own views (run under AddressSanitizer by scripts/check).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "syntheticFont.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/contextMenu.h"

namespace kelvo::ui {
namespace {

using Log = std::vector<std::string>;

// An interactive view that writes every call it gets to a log; a hook may act on it.
struct Probe : View {
  Probe(Log& log, std::string name) : log(log), name(std::move(name)) { interactive = true; }

  void press() override { note("press"); }
  void release() override { note("release"); }
  void click() override {
    note("click");
    callHook(onClick);
  }
  void doubleClick() override { note("double"); }
  void secondaryClick() override {
    note("secondary");
    callHook(onSecondary);
  }
  void drag(vec2 d) override { note("drag " + std::to_string(int(d.x)) + "," + std::to_string(int(d.y))); }
  CursorStyle cursorStyle() const override { return style; }
  void note(const std::string& event) { log.push_back(name + ":" + event); }

  Log& log;
  std::string name;
  CursorStyle style = CursorStyle::arrow;
  std::function<void()> onClick;
  std::function<void()> onSecondary;
};

// A view that shows a context menu at the pointer on a secondary click.
struct MenuOwner : View {
  MenuOwner() { interactive = true; }
  void secondaryClick() override {
    menu.clear();
    menu.add("First", [this] { chosen = "First"; });
    menu.separator();
    menu.add("Second", [this] { chosen = "Second"; });
    menu.open(pointer);
  }
  void click() override { menu.click(pointer); }
  bool popupOpen() const override { return menu.isOpen; }
  void dismissPopup() override { menu.close(); }
  void placePopup(vec2 origin, vec2 viewport) override { menu.place(origin, viewport); }
  bool popupContains(vec2 p) const override { return menu.contains(p); }

  ContextMenu menu;
  std::string chosen;
};

class ContextTest : public ::testing::Test {
protected:
  ContextTest() : context(test::syntheticFont()) {
    context.clock = [this] { return now; };
    context.resize(200, 100);
    panel = &context.root()->add<View>();
  }

  Probe& probe(View& parent, const std::string& name, vec2 pos, vec2 size) {
    Probe& p = parent.add<Probe>(log, name);
    p.pos = pos;
    p.size = size;
    return p;
  }
  void clickAt(vec2 p) {
    context.pointerDown(p, false, false);
    context.pointerUp(p);
  }

  double now = 0;
  Context context;
  View* panel = nullptr;
  Log log;
};

TEST_F(ContextTest, LayoutGivesTheRootsChildrenTheWindow) {
  context.layoutFor(300, 150);
  EXPECT_EQ(panel->size.x, 300);
  EXPECT_EQ(panel->size.y, 150);
  EXPECT_EQ(context.width(), 300);

  // Without a size nothing is hovered.
  Probe& a = probe(*panel, "a", {0, 0}, {50, 50});
  context.resize(0, 0);
  context.pointerMove({10, 10});
  EXPECT_EQ(context.hovered(), nullptr);
  context.resize(300, 150);
  context.pointerMove({10, 10});
  EXPECT_EQ(context.hovered(), &a);
  EXPECT_TRUE(a.hovered);
}

TEST_F(ContextTest, HoverFollowsThePointerExcludingRightAndBottomEdges) {
  Probe& a = probe(*panel, "a", {10, 10}, {20, 10});
  struct Case {
    vec2 p;
    bool over;
  } cases[] = {{{10, 10}, true}, {{29.5f, 19.5f}, true}, {{30, 15}, false}, {{15, 20}, false}, {{20, 15}, true}};
  for (const Case& c : cases) {
    context.pointerMove(c.p);
    EXPECT_EQ(context.hovered(), c.over ? &a : nullptr) << c.p.x << ", " << c.p.y;
    EXPECT_EQ(a.hovered, c.over);
  }
}

TEST_F(ContextTest, DisabledAndHiddenViewsAreNotHoveredOrPressed) {
  Probe& parent = probe(*panel, "parent", {0, 0}, {100, 100});
  Probe& disabled = probe(parent, "disabled", {10, 10}, {20, 20});
  disabled.enabled = false;
  Probe& hidden = probe(parent, "hidden", {50, 10}, {20, 20});
  hidden.hidden = true;

  clickAt({15, 15});
  clickAt({55, 15});
  EXPECT_EQ(log, (Log{"parent:press", "parent:click", "parent:release", "parent:press", "parent:click",
                      "parent:release"}));
  EXPECT_FALSE(disabled.hovered);
}

TEST_F(ContextTest, ClickOnlyWhenReleasedOverThePressedViewAndBeforeRelease) {
  Probe& a = probe(*panel, "a", {10, 10}, {20, 20});
  probe(*panel, "b", {50, 10}, {20, 20});

  context.pointerDown({15, 15}, true, false);
  EXPECT_EQ(context.pressed(), &a);
  EXPECT_TRUE(a.pressed);
  EXPECT_TRUE(a.pressControl);
  EXPECT_FALSE(a.pressShift);
  context.pointerUp({16, 16});
  EXPECT_EQ(log, (Log{"a:press", "a:click", "a:release"}));
  EXPECT_FALSE(a.pressed);
  EXPECT_EQ(context.pressed(), nullptr);

  // Released over another view: released, never clicked; the other view gets nothing.
  log.clear();
  context.pointerDown({15, 15}, false, true);
  EXPECT_TRUE(a.pressShift);
  context.pointerMove({55, 15});
  context.pointerUp({55, 15});
  EXPECT_EQ(log, (Log{"a:press", "a:drag 40,0", "a:release"}));

  // Released over nothing.
  log.clear();
  context.pointerDown({15, 15}, false, false);
  context.pointerUp({150, 80});
  EXPECT_EQ(log, (Log{"a:press", "a:release"}));
}

TEST_F(ContextTest, DragReportsMovementToThePressedViewAnywhereInTheWindow) {
  probe(*panel, "a", {10, 10}, {20, 20});
  context.pointerDown({15, 15}, false, false);
  context.pointerMove({100, 50});
  context.pointerMove({90, 55});
  context.pointerUp({90, 55});
  EXPECT_EQ(log, (Log{"a:press", "a:drag 85,35", "a:drag -10,5", "a:release"}));
}

TEST_F(ContextTest, DoubleClickIsNeitherPressNorClick) {
  probe(*panel, "a", {10, 10}, {20, 20});
  context.pointerDouble({15, 15});
  EXPECT_EQ(log, (Log{"a:double"}));
  EXPECT_EQ(context.pressed(), nullptr);
}

TEST_F(ContextTest, LeavingTheWindowReleasesAndClearsHover) {
  Probe& a = probe(*panel, "a", {0, 10}, {20, 20});
  context.pointerDown({5, 15}, false, false);
  context.pointerMove({-3, 15});  // outside the window: a leave
  EXPECT_EQ(log, (Log{"a:press", "a:release"}));
  EXPECT_EQ(context.pressed(), nullptr);
  EXPECT_EQ(context.hovered(), nullptr);
  EXPECT_FALSE(a.pressed);
  EXPECT_FALSE(a.hovered);
  EXPECT_EQ(context.pointer().x, -1);
  EXPECT_EQ(context.pointer().y, -1);

  // The window's right and bottom edges are outside too; the leave alone does it.
  context.pointerMove({5, 15});
  EXPECT_TRUE(a.hovered);
  context.pointerMove({200, 15});
  EXPECT_FALSE(a.hovered);
  context.pointerMove({5, 15});
  context.pointerLeave();
  EXPECT_EQ(context.hovered(), nullptr);
}

TEST_F(ContextTest, CursorStyleOfThePressedViewFirst) {
  Probe& a = probe(*panel, "a", {10, 10}, {20, 20});
  Probe& b = probe(*panel, "b", {50, 10}, {20, 20});
  a.style = CursorStyle::sizeAll;
  b.style = CursorStyle::sizeNWSE;
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
  context.pointerMove({55, 15});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeNWSE);
  context.pointerDown({15, 15}, false, false);
  context.pointerMove({55, 15});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeAll);
  a.style = CursorStyle::arrow;  // an arrow while pressed: the hovered view decides
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeNWSE);
}

TEST_F(ContextTest, AButtonWhoseClickRemovesItIsNeverReleased) {
  Button& button = panel->add<Button>();
  button.pos = {10, 10};
  button.size = {40, 20};
  int clicks = 0;
  button.onClick = [&] {
    ++clicks;
    panel->remove(button);  // without dropInside: the context must notice on its own
  };
  clickAt({15, 15});
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(panel->children.empty());
  EXPECT_EQ(context.pressed(), nullptr);
  EXPECT_EQ(context.hovered(), nullptr);
  context.pointerMove({16, 16});
  clickAt({16, 16});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
}

TEST_F(ContextTest, HandlersThatDestroyTheirViewStopTheDispatch) {
  // Click: no release and no popup check on the freed view.
  Probe& a = probe(*panel, "a", {10, 10}, {20, 20});
  a.onClick = [&] { panel->remove(a); };
  clickAt({15, 15});
  EXPECT_EQ(log, (Log{"a:press", "a:click"}));

  // Secondary click: the walk stops, the parent is not asked.
  log.clear();
  Probe& parent = probe(*panel, "parent", {0, 0}, {100, 100});
  Probe& child = probe(parent, "child", {10, 10}, {20, 20});
  child.onSecondary = [&] { parent.remove(child); };
  context.pointerSecondary({15, 15});
  EXPECT_EQ(log, (Log{"child:secondary"}));

  // A rebuild of everything from a click: the old pointers are all stale.
  log.clear();
  Probe& b = probe(parent, "b", {40, 40}, {20, 20});
  b.onClick = [&] { context.root()->remove(*panel); };
  context.pointerMove({45, 45});
  clickAt({45, 45});
  EXPECT_EQ(log, (Log{"b:press", "b:click"}));
  EXPECT_TRUE(context.root()->children.empty());
  context.pointerMove({46, 46});
  context.pointerSecondary({46, 46});
  EXPECT_EQ(context.hovered(), nullptr);
}

TEST_F(ContextTest, ComboOwnsItsPopupUntilAPressElsewhere) {
  Combo& combo = panel->add<Combo>();
  combo.pos = {10, 10};
  combo.size = {100, 20};
  combo.setItems({"a", "b", "c"});
  std::vector<int> changes;
  combo.onChange = [&](int i) { changes.push_back(i); };
  Probe& other = probe(*panel, "other", {150, 10}, {20, 20});

  clickAt({20, 15});
  EXPECT_TRUE(combo.isOpen);
  EXPECT_EQ(context.popup(), &combo);

  // A press on the list below the combo goes to the combo; the click selects.
  context.pointerMove({50, 45});
  EXPECT_EQ(context.hovered(), &combo);
  EXPECT_EQ(combo.pointer.y, 35);
  clickAt({50, 45});
  EXPECT_FALSE(combo.isOpen);
  EXPECT_EQ(combo.index, 1);
  EXPECT_EQ(changes, std::vector<int>{1});
  EXPECT_EQ(context.popup(), nullptr);

  // A press elsewhere dismisses the list, and still presses what it is on.
  clickAt({20, 15});
  ASSERT_EQ(context.popup(), &combo);
  context.pointerDown({155, 15}, false, false);
  EXPECT_FALSE(combo.isOpen);
  EXPECT_EQ(context.popup(), nullptr);
  EXPECT_EQ(context.pressed(), &other);
  context.pointerUp({155, 15});

  // A press where nothing is still dismisses; so does a secondary click.
  clickAt({20, 15});
  context.pointerDown({150, 80}, false, false);
  EXPECT_FALSE(combo.isOpen);
  context.pointerUp({150, 80});
  clickAt({20, 15});
  context.pointerSecondary({20, 15});
  EXPECT_FALSE(combo.isOpen);
  EXPECT_EQ(changes, std::vector<int>{1});
}

TEST_F(ContextTest, SetPopupDismissesTheFormerOwner) {
  Combo& first = panel->add<Combo>();
  first.setItems({"a"});
  first.isOpen = true;
  Combo& second = panel->add<Combo>();
  context.setPopup(&first);
  context.setPopup(&first);  // the same owner: kept open
  EXPECT_TRUE(first.isOpen);
  context.setPopup(&second);
  EXPECT_FALSE(first.isOpen);
  EXPECT_EQ(context.popup(), &second);
}

TEST_F(ContextTest, APopupWhoseOwnerIsDestroyedIsForgotten) {
  View& container = panel->add<View>();
  container.size = {200, 100};
  Combo& combo = container.add<Combo>();
  combo.pos = {10, 10};
  combo.size = {100, 20};
  combo.setItems({"a", "b"});
  clickAt({20, 15});
  ASSERT_EQ(context.popup(), &combo);

  panel->remove(container);  // while open, without dropInside
  EXPECT_EQ(context.popup(), nullptr);
  context.pointerMove({20, 25});
  clickAt({20, 25});
  context.pointerDouble({20, 25});
  context.pointerSecondary({20, 25});
  context.clearInteraction();
  EXPECT_EQ(context.hovered(), nullptr);
}

TEST_F(ContextTest, SecondaryClickBubblesToTheNearestMenuOwner) {
  context.resize(400, 200);  // room for the menu where it opens
  Probe& outer = probe(*panel, "outer", {0, 0}, {200, 100});
  MenuOwner& owner = outer.add<MenuOwner>();
  owner.pos = {20, 10};
  owner.size = {150, 80};
  Probe& middle = probe(owner, "middle", {10, 10}, {100, 50});
  Probe& inner = probe(middle, "inner", {5, 5}, {20, 20});

  context.pointerSecondary({40, 30});
  // Every view on the way is told, each with the pointer in its own coordinates.
  EXPECT_EQ(log, (Log{"inner:secondary", "middle:secondary"}));
  EXPECT_EQ(inner.pointer.x, 5);
  EXPECT_EQ(middle.pointer.x, 10);
  EXPECT_EQ(owner.pointer.x, 20);
  EXPECT_EQ(owner.pointer.y, 20);
  EXPECT_EQ(context.popup(), &owner);
  ASSERT_TRUE(owner.menu.isOpen);
  EXPECT_EQ(owner.menu.origin.x, 20);

  // The menu's rows: "First" at y 20..42, the separator to 51, "Second" to 73 (owner
  // coordinates). A click on "Second" runs its action and closes the menu.
  context.pointerMove({60, 10 + 60});
  EXPECT_EQ(context.hovered(), &owner);
  clickAt({60, 70});
  EXPECT_EQ(owner.chosen, "Second");
  EXPECT_FALSE(owner.menu.isOpen);
  EXPECT_EQ(context.popup(), nullptr);

  // A click on the separator closes it without an action.
  owner.chosen.clear();
  context.pointerSecondary({40, 30});
  clickAt({60, 10 + 45});
  EXPECT_FALSE(owner.menu.isOpen);
  EXPECT_EQ(owner.chosen, "");

  // Without an owner on the way, the walk reaches the root and nothing opens.
  log.clear();
  context.pointerSecondary({190, 95});
  EXPECT_EQ(log, (Log{"outer:secondary"}));
  EXPECT_EQ(context.popup(), nullptr);
}

TEST_F(ContextTest, TooltipAfterFourTenthsOfASecondOnOneView) {
  panel->tooltip = "tip";  // 24 points wide: a box of 40 x 24
  Probe& a = probe(*panel, "a", {100, 0}, {50, 50});
  a.tooltip = "other";

  now = 10;
  context.pointerMove({20, 20});
  EXPECT_EQ(context.tooltipView(), panel);
  EXPECT_EQ(context.tooltipSince(), 10);
  now = 10.39;
  EXPECT_FALSE(context.tooltipBox());
  now = 10.4;
  const std::optional<vec4> box = context.tooltipBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x, 34);
  EXPECT_EQ(box->y, 38);
  EXPECT_EQ(box->z, 40);
  EXPECT_EQ(box->w, 24);

  // Moving on the same view keeps the wait; another view starts it again.
  context.pointerMove({30, 25});
  EXPECT_EQ(context.tooltipSince(), 10);
  now = 11;
  context.pointerMove({110, 10});
  EXPECT_EQ(context.tooltipView(), &a);
  EXPECT_EQ(context.tooltipSince(), 11);
  now = 11.39;
  EXPECT_FALSE(context.tooltipBox());

  // Never while a view is pressed.
  now = 12;
  context.pointerDown({110, 10}, false, false);
  EXPECT_FALSE(context.tooltipBox());
  context.pointerUp({110, 10});
  EXPECT_TRUE(context.tooltipBox());
}

TEST_F(ContextTest, TooltipFlipsNearTheCornerAndStaysInTheWindow) {
  panel->tooltip = "tip";
  context.pointerMove({190, 90});
  now = 1;
  std::optional<vec4> box = context.tooltipBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x, 200 - 4 - 40);  // ends 4 points before the right edge
  EXPECT_EQ(box->y, 90 - 10 - 24);  // above the pointer

  // A window too small for the box: both corners at least 4.
  context.resize(30, 30);
  context.pointerMove({10, 10});
  now = 2;
  box = context.tooltipBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x, 4);
  EXPECT_EQ(box->y, 4);
}

TEST_F(ContextTest, NoTooltipOverAnOpenPopup) {
  panel->tooltip = "tip";
  Combo& combo = panel->add<Combo>();
  combo.pos = {10, 10};
  combo.size = {100, 20};
  combo.setItems({"a", "b", "c"});
  clickAt({20, 15});
  context.pointerMove({20, 45});
  EXPECT_EQ(context.hovered(), &combo);
  EXPECT_EQ(context.tooltipView(), nullptr);
  now = 5;
  EXPECT_FALSE(context.tooltipBox());
}

TEST_F(ContextTest, DropInsideAndClearInteractionForgetTrackedViews) {
  View& subtree = panel->add<View>();
  subtree.size = {100, 100};
  Probe& inside = probe(subtree, "inside", {10, 10}, {20, 20});
  inside.tooltip = "in";
  Probe& outside = probe(*panel, "outside", {150, 10}, {20, 20});

  context.pointerDown({15, 15}, false, false);
  ASSERT_EQ(context.pressed(), &inside);
  context.dropInside(subtree);
  EXPECT_EQ(context.pressed(), nullptr);
  EXPECT_EQ(context.hovered(), nullptr);
  EXPECT_EQ(context.tooltipView(), nullptr);
  EXPECT_FALSE(inside.pressed);
  EXPECT_FALSE(inside.hovered);

  context.pointerMove({155, 15});
  context.dropInside(subtree);  // the hovered view lies elsewhere: kept
  EXPECT_EQ(context.hovered(), &outside);

  Combo& combo = panel->add<Combo>();
  combo.setItems({"a"});
  combo.isOpen = true;
  context.setPopup(&combo);
  context.clearInteraction();
  EXPECT_FALSE(combo.isOpen);
  EXPECT_EQ(context.popup(), nullptr);
  EXPECT_EQ(context.hovered(), nullptr);
  EXPECT_FALSE(outside.hovered);
}

}  // namespace
}  // namespace kelvo::ui
