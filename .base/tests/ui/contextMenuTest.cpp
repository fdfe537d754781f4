// The context menu on its own: building it, placing it and its submenu near every
// edge of the window, hit testing its rows, tracking and clicking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/controls/contextMenu.h"

namespace kelvo::ui {
namespace {

// "Open", a submenu "Recent" of three entries, a separator, "Close": 22 + 22 + 9 + 22.
ContextMenu sampleMenu(std::vector<std::string>& ran) {
  ContextMenu menu;
  menu.add("Open", [&] { ran.push_back("Open"); });
  menu.addSubmenu("Recent", {{"a", [&] { ran.push_back("a"); }},
                             {"b", [&] { ran.push_back("b"); }},
                             {"c", [&] { ran.push_back("c"); }}});
  menu.separator();
  menu.add("Close", [&] { ran.push_back("Close"); });
  return menu;
}

TEST(ContextMenu, SeparatorsNeverLeadOrRepeat) {
  ContextMenu menu;
  menu.separator();
  EXPECT_TRUE(menu.items.empty());
  menu.add("a", {});
  menu.separator();
  menu.separator();
  EXPECT_EQ(menu.items.size(), 2u);
  EXPECT_EQ(menu.height(), 22 + 9);
  menu.open({1, 2});
  EXPECT_TRUE(menu.isOpen);
  menu.clear();
  EXPECT_FALSE(menu.isOpen);
  menu.open({1, 2});  // nothing to show
  EXPECT_FALSE(menu.isOpen);
}

TEST(ContextMenu, PlacementKeepsTheMenuInsideTheWindow) {
  struct Case {
    const char* what;
    vec2 at;
    vec2 ownerOrigin;
    vec2 viewport;
    vec2 expected;
  } cases[] = {
      {"room all around", {10, 10}, {0, 0}, {800, 600}, {10, 10}},
      {"10 points from the right edge: ends 4 before it", {790, 100}, {0, 0}, {800, 600}, {600, 100}},
      {"left edge", {-50, 100}, {0, 0}, {800, 600}, {4, 100}},
      {"bottom edge", {100, 590}, {0, 0}, {800, 600}, {100, 521}},
      {"top edge", {100, -20}, {0, 0}, {800, 600}, {100, 4}},
      {"taller than the window: the top margin", {100, 10}, {0, 0}, {800, 50}, {100, 4}},
      {"owner coordinates", {0, 0}, {100, 50}, {800, 600}, {0, 0}},
      {"owner coordinates at the right edge", {700, 0}, {100, 50}, {800, 600}, {500, 0}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    ContextMenu menu = sampleMenu(ran);
    menu.open(c.at);
    menu.place(c.ownerOrigin, c.viewport);
    EXPECT_EQ(menu.origin.x, c.expected.x) << c.what;
    EXPECT_EQ(menu.origin.y, c.expected.y) << c.what;
    EXPECT_EQ(menu.viewport.x, c.viewport.x) << c.what;
  }
}

TEST(ContextMenu, SubmenuOpensBesideItsEntryAndStaysInTheWindow) {
  struct Case {
    const char* what;
    vec2 at;
    vec2 viewport;
    vec2 expected;
  } cases[] = {
      {"to the right, overlapping by 4", {10, 10}, {800, 600}, {202, 32}},
      {"near the right edge: to the left", {500, 10}, {800, 600}, {308, 32}},
      {"near the bottom: moved up", {10, 521}, {800, 600}, {202, 530}},
      {"a window too low: the top margin wins", {10, 4}, {800, 40}, {202, 4}},
      {"not placed yet: to the right, unmoved", {10, 10}, {0, 0}, {202, 32}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    ContextMenu menu = sampleMenu(ran);
    menu.open(c.at);
    if (c.viewport.x > 0) menu.place({0, 0}, c.viewport);
    menu.showSubmenu(1);
    ASSERT_EQ(menu.submenu, 1) << c.what;
    EXPECT_EQ(menu.submenuHeight(), 66) << c.what;
    EXPECT_EQ(menu.submenuOrigin().x, c.expected.x) << c.what;
    EXPECT_EQ(menu.submenuOrigin().y, c.expected.y) << c.what;
  }
}

TEST(ContextMenu, RowsAndTracking) {
  std::vector<std::string> ran;
  ContextMenu menu = sampleMenu(ran);
  menu.showSubmenu(0);  // no children: nothing
  EXPECT_EQ(menu.submenu, -1);
  EXPECT_EQ(menu.itemAt({5, 5}), -1);  // closed
  menu.open({0, 0});
  menu.place({10, 10}, {800, 600});  // room for the menu at the owner's origin
  struct Case {
    vec2 p;
    int item;
  } rows[] = {{{5, 0}, 0},  {{5, 21.9f}, 0}, {{5, 22}, 1}, {{5, 46}, -1}, {{5, 60}, 3},
              {{5, 75}, -1}, {{196, 5}, -1}, {{-1, 5}, -1}};
  for (const Case& r : rows) EXPECT_EQ(menu.itemAt(r.p), r.item) << r.p.x << ", " << r.p.y;

  menu.track({5, 30});  // over "Recent": its submenu shows, at (192, 22)
  EXPECT_EQ(menu.submenu, 1);
  EXPECT_TRUE(menu.submenuContains({200, 30}));
  EXPECT_EQ(menu.submenuAt({200, 22 + 44}), 2);
  menu.track({200, 60});  // inside the submenu: unchanged
  menu.track({5, 48});    // the separator: unchanged
  menu.track({500, 500});  // outside: unchanged
  EXPECT_EQ(menu.submenu, 1);
  menu.track({5, 60});  // another entry hides it
  EXPECT_EQ(menu.submenu, -1);
  EXPECT_FALSE(menu.submenuContains({200, 30}));
  EXPECT_EQ(menu.submenuAt({200, 30}), -1);
}

TEST(ContextMenu, ClicksCloseBeforeTheActionRuns) {
  std::vector<std::string> ran;
  ContextMenu menu = sampleMenu(ran);
  menu.open({0, 0});
  menu.place({10, 10}, {800, 600});

  // An entry with children keeps the menu open and shows its submenu.
  menu.click({5, 30});
  EXPECT_TRUE(menu.isOpen);
  EXPECT_EQ(menu.submenu, 1);
  // A submenu row runs its entry's action, the menu already closed.
  menu.items[1].children[1].action = [&] {
    ran.push_back(menu.isOpen ? "open" : "closed");
    menu.open({50, 50});  // an action may open menus again
  };
  menu.click({200, 22 + 30});
  EXPECT_EQ(ran, std::vector<std::string>{"closed"});
  EXPECT_TRUE(menu.isOpen);
  EXPECT_EQ(menu.origin.x, 50);

  // The separator closes without an action; so does a click outside.
  menu.open({0, 0});
  menu.click({5, 48});
  EXPECT_FALSE(menu.isOpen);
  menu.open({0, 0});
  menu.click({300, 300});
  EXPECT_FALSE(menu.isOpen);
  EXPECT_EQ(ran.size(), 1u);

  // An action that clears the whole menu while it runs.
  menu.items[3].action = [&] {
    menu.clear();
    ran.push_back("cleared");
  };
  menu.open({0, 0});
  menu.click({5, 60});
  EXPECT_EQ(ran.back(), "cleared");
  EXPECT_TRUE(menu.items.empty());
}

}  // namespace
}  // namespace kelvo::ui
