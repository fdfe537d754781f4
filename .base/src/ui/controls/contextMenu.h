#pragma once
// ui::ContextMenu: a pop-up menu with one level of submenus. Not a view: the view that
// shows it holds it as a member and wires it into the popup protocol (popupOpen returns
// isOpen; dismissPopup closes it; placePopup calls place; popupContains calls contains;
// drawPopup calls track while hovered, then draw with the owner's pointer and hovered
// flag; click calls click with the owner's pointer). The owner fills and opens it in
// its secondaryClick or click, so the context makes the owner the popup owner.
//
// Every point is in the owner's coordinates. Menus and submenus are 196 points wide,
// an entry row 22 high, a separator 9. A chosen entry closes the menu before its action
// runs (through a copy: the action may rebuild the owner and the menu with it). Owned
// by its owner view; user-interface thread only.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/vecmath.h"

namespace kelvo::ui {

class Canvas;

class ContextMenu {
public:
  static constexpr float kWidth = 196;
  static constexpr float kRowHeight = 22;
  static constexpr float kSeparatorHeight = 9;

  struct Item {
    std::string label;
    std::function<void()> action;
    bool separator = false;
    std::vector<Item> children;  // the submenu's entries; one level only
  };

  // Removes every item and closes.
  void clear();
  void add(std::string label, std::function<void()> action);
  // An entry without action of its own whose submenu holds the given entries.
  void addSubmenu(std::string label, std::vector<std::pair<std::string, std::function<void()>>> entries);
  // A separator, unless the list is empty or already ends with one.
  void separator();
  // Opens at pos when there are items, no submenu shown.
  void open(vec2 pos);
  // Shows the submenu of that entry when it exists and has entries.
  void showSubmenu(int index);

  float height() const;
  float submenuHeight() const;
  // The shown submenu's top-left: beside its entry, on the right unless that would
  // pass the window's right edge, kept 4 points inside the window's height.
  vec2 submenuOrigin() const;

  // While open: stores the owner's origin in the window and the window size, and keeps
  // the menu 4 points inside the window (the top-left wins when it cannot fit).
  void place(vec2 ownerOrigin, vec2 viewport);
  bool mainContains(vec2 p) const;
  bool submenuContains(vec2 p) const;
  bool contains(vec2 p) const { return mainContains(p) || submenuContains(p); }
  // The entry whose row holds p, or -1 outside the menu or on a separator.
  int itemAt(vec2 p) const;
  // The row of the shown submenu under p, or -1.
  int submenuAt(vec2 p) const;
  // Follows the pointer: an entry with a submenu shows it, another entry hides it;
  // inside the shown submenu, over a separator or outside, nothing changes.
  void track(vec2 p);
  void draw(Canvas& canvas, vec2 pointer, bool pointerInside) const;
  // A submenu row runs its action; an entry with a submenu shows it; another entry
  // runs its action; outside or on a separator the menu closes.
  void click(vec2 p);
  void close();

  std::vector<Item> items;
  vec2 origin;       // the menu's top-left
  vec2 ownerOrigin;  // the owner's origin in window points
  vec2 viewport;     // the window size
  bool isOpen = false;
  int submenu = -1;

private:
  float rowHeight(const Item& item) const { return item.separator ? kSeparatorHeight : kRowHeight; }
  // The top of an entry's row, in the owner's coordinates.
  float rowTop(int index) const;
  const std::vector<Item>* shownSubmenu() const;
};

}  // namespace kelvo::ui
