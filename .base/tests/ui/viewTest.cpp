// The view tree on its own: ownership and order of children, hit testing at the
// edges, hidden and disabled views, tooltips and origins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/view.h"

namespace kelvo::ui {
namespace {

// This helper adds a child to the parent with the given rectangle. Passing false makes the child a
// plain container that is not interactive.
View& box(View& parent, vec2 pos, vec2 size, bool interactive = true) {
  View& v = parent.add<View>();
  v.pos = pos;
  v.size = size;
  v.interactive = interactive;
  return v;
}

TEST(View, AddRemoveAndToFront) {
  View root;
  View& a = root.add<View>();
  View& b = root.add<View>();
  View& c = root.add<View>();
  EXPECT_EQ(a.parent, &root);
  ASSERT_EQ(root.children.size(), 3u);

  // toFront moves a child to the end of the list. Later children are drawn over and hit before
  // earlier ones.
  root.toFront(a);
  EXPECT_EQ(root.children.back().get(), &a);
  // Moving the last child again keeps the order b, c, a.
  root.toFront(a);  // already last
  EXPECT_EQ(root.children[0].get(), &b);

  View other;
  // Removing a view that is not a child changes nothing.
  root.remove(other);  // not a child: nothing
  c.add<View>();
  // Removing c also drops the child added to it just before.
  root.remove(c);  // with its subtree
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].get(), &b);
  EXPECT_EQ(root.children[1].get(), &a);

  // A grandchild is not a direct child.
  View& grandchild = b.add<View>();
  // remove searches only direct children, so b keeps its grandchild.
  root.remove(grandchild);
  EXPECT_EQ(b.children.size(), 1u);
}

TEST(View, LivenessExpiresWithTheView) {
  View root;
  View& child = root.add<View>();
  const ViewRef ref(&child);
  EXPECT_EQ(ref.get(), &child);
  // Once its view is removed, the ref reads null instead of pointing at a destroyed view.
  root.remove(child);
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(ViewRef().get(), nullptr);
}

TEST(View, PickExcludesTheRightAndBottomEdges) {
  View root;
  root.size = {100, 100};
  View& v = box(root, {10, 10}, {20, 10});
  struct Case {
    vec2 p;
    bool hit;
  } cases[] = {
      {{10, 10}, true},    {{29.9f, 19.9f}, true}, {{30, 15}, false}, {{15, 20}, false},
      {{9.9f, 15}, false}, {{15, 9.9f}, false},
  };
  // The box covers x in [10, 30) and y in [10, 20). So 30 and 20 miss, 9.9 misses, and 29.9 and
  // 19.9 hit.
  for (const Case& c : cases) {
    EXPECT_EQ(root.pick(c.p), c.hit ? &v : nullptr) << c.p.x << ", " << c.p.y;
    EXPECT_EQ(root.interactiveAt(c.p), c.hit) << c.p.x << ", " << c.p.y;
  }
  // The view's own rectangle is [0, size) too; outside the root nothing is hit.
  EXPECT_EQ(root.pick({-1, 15}), nullptr);
  EXPECT_EQ(root.pick({100, 15}), nullptr);
  EXPECT_EQ(root.pick({15, 15}), &v);
  // pick stores the point relative to the hit view: (15, 15) minus its position (10, 10) gives (5,
  // 5).
  EXPECT_EQ(v.pointer.x, 5);
  EXPECT_EQ(v.pointer.y, 5);
}

TEST(View, LastChildIsHitFirst) {
  View root;
  root.size = {100, 100};
  View& under = box(root, {0, 0}, {50, 50});
  View& over = box(root, {10, 10}, {50, 50});
  // At (20, 20) both boxes overlap and the later one wins. Only under covers (5, 5).
  EXPECT_EQ(root.pick({20, 20}), &over);
  EXPECT_EQ(root.pick({5, 5}), &under);
  root.toFront(under);
  EXPECT_EQ(root.pick({20, 20}), &under);
}

TEST(View, HiddenAndDisabledViewsAreNotPicked) {
  View root;
  root.size = {100, 100};
  View& parent = box(root, {0, 0}, {100, 100});
  View& disabled = box(parent, {10, 10}, {20, 20});
  disabled.enabled = false;
  View& hiddenPanel = box(parent, {50, 50}, {40, 40});
  hiddenPanel.hidden = true;
  box(hiddenPanel, {0, 0}, {40, 40});

  // The press goes to the interactive ancestor instead.
  EXPECT_EQ(root.pick({15, 15}), &parent);
  EXPECT_EQ(root.pick({60, 60}), &parent);

  // A plain container is never picked, but what lies in it is.
  View container;
  container.size = {50, 50};
  box(container, {0, 0}, {50, 50}, false);
  // The non-interactive box is passed over, and the container itself is not interactive either, so
  // nothing is hit.
  EXPECT_EQ(container.pick({5, 5}), nullptr);
  EXPECT_FALSE(container.interactiveAt({5, 5}));
}

TEST(View, InteractiveAtChangesNothing) {
  View root;
  root.size = {100, 100};
  View& v = box(root, {0, 0}, {50, 50});
  // Unlike pick, interactiveAt leaves the view's pointer as it was.
  v.pointer = {-7, -7};
  EXPECT_TRUE(root.interactiveAt({5, 5}));
  EXPECT_EQ(v.pointer.x, -7);
}

TEST(View, NonFiniteSizeIsNeverHit) {
  View root;
  root.size = {100, 100};
  View& v = box(root, {0, 0}, {std::numeric_limits<float>::quiet_NaN(), 10});
  // A NaN width fails every comparison and is never hit, while an infinite width covers the point.
  EXPECT_EQ(root.pick({5, 5}), nullptr);
  v.size = {std::numeric_limits<float>::infinity(), 10};
  EXPECT_EQ(root.pick({5, 5}), &v);
}

TEST(View, TooltipAtIgnoresInteractivityButNotHiding) {
  View root;
  root.size = {100, 100};
  root.tooltip = "root";
  View& label = box(root, {0, 0}, {50, 50}, false);
  label.tooltip = "label";
  label.enabled = false;
  box(root, {50, 0}, {50, 50});
  View& hiddenTip = box(root, {0, 50}, {50, 50});
  hiddenTip.tooltip = "hidden";
  hiddenTip.hidden = true;

  // The label is returned even though it is disabled and not interactive, because it has tooltip
  // text.
  EXPECT_EQ(root.tooltipAt({10, 10}), &label);
  EXPECT_EQ(root.tooltipAt({60, 10}), &root);  // no text of its own: the ancestor's
  EXPECT_EQ(root.tooltipAt({10, 60}), &root);
  // x = 100 lies outside the root's [0, 100) rectangle.
  EXPECT_EQ(root.tooltipAt({100, 10}), nullptr);
}

TEST(View, OriginWalksTheTreeIncludingHiddenViews) {
  View root;
  root.pos = {1, 2};
  View& a = root.add<View>();
  a.pos = {10, 20};
  a.hidden = true;
  View& b = a.add<View>();
  b.pos = {100, 200};
  vec2 out{-1, -1};
  // The origin adds up every position on the path, hidden view a included: 1 + 10 + 100 = 111 and
  // 2 + 20 + 200 = 222.
  ASSERT_TRUE(viewOrigin(root, &b, {0, 0}, out));
  EXPECT_EQ(out.x, 111);
  EXPECT_EQ(out.y, 222);
  View stranger;
  // A view outside the tree, or null, returns false.
  EXPECT_FALSE(viewOrigin(root, &stranger, {0, 0}, out));
  EXPECT_FALSE(viewOrigin(root, nullptr, {0, 0}, out));
}

}  // namespace
}  // namespace kelvo::ui
