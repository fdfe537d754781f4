/*
 * Holds a menu's entries and open state and answers geometry queries in the owner's coordinates.
 * Separator rows are shorter than entry rows, so main-menu positions are summed row by row, while
 * submenu rows are uniform and found by division. place clamps the menu and stores the owner
 * origin and window size, which submenuOrigin later reads. click and draw test the submenu before
 * the main menu, and track leaves the menu unchanged while the pointer is inside the submenu.
 */
#include "ui/controls/contextMenu.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kMargin = 4;    // menus keep this far inside the window
constexpr float kOverlap = 4;   // a submenu overlaps its menu by this much
constexpr float kLabelX = 8;
constexpr float kLabelWidth = 180;
constexpr float kLabelWidthWithChevron = 168;
constexpr float kChevronX = 182;
constexpr float kChevronWidth = 1.25f;

// v clamped into [low, high], or low when the range is empty.
float clampLow(float v, float low, float high) { return low > high ? low : std::clamp(v, low, high); }

bool inRect(vec2 p, vec2 pos, vec2 size) {
  return p.x >= pos.x && p.y >= pos.y && p.x < pos.x + size.x && p.y < pos.y + size.y;
}

void drawFace(Canvas& canvas, vec2 pos, vec2 size) {
  canvas.shadow(pos, size, kPopupRadius, kPopupShadowBlur, kPopupShadowAlpha);
  canvas.rect(pos, size, kControlFace, kPopupRadius);
}

void drawLabel(Canvas& canvas, const std::string& label, vec2 rowPos, float width) {
  const Font& font = canvas.font();
  canvas.text({rowPos.x + kLabelX, rowPos.y + (ContextMenu::kRowHeight - font.lineHeight()) / 2}, kControlText,
              fittedText(font, label, width, Overflow::EllipsisEnd));
}

}  // namespace

void ContextMenu::clear() {
  items.clear();
  close();
}

void ContextMenu::close() {
  isOpen = false;
  submenu = -1;
}

void ContextMenu::add(std::string label, std::function<void()> action) {
  items.push_back({std::move(label), std::move(action), false, {}});
}

void ContextMenu::addSubmenu(std::string label, std::vector<std::pair<std::string, std::function<void()>>> entries) {
  Item item{std::move(label), {}, false, {}};
  // Submenu entries become plain items with no separator and no children, which keeps submenus to
  // one level.
  for (auto& [childLabel, action] : entries) item.children.push_back({std::move(childLabel), std::move(action), false, {}});
  items.push_back(std::move(item));
}

void ContextMenu::separator() {
  // No separator at the top or straight after another one, so an empty group between two
  // separators collapses to one line.
  if (items.empty() || items.back().separator) return;
  items.push_back({{}, {}, true, {}});
}

void ContextMenu::open(vec2 pos) {
  if (items.empty()) return;
  origin = pos;
  isOpen = true;
  submenu = -1;
}

void ContextMenu::showSubmenu(int index) {
  if (index >= 0 && index < static_cast<int>(items.size()) && !items[static_cast<size_t>(index)].children.empty()) {
    submenu = index;
  }
}

const std::vector<ContextMenu::Item>* ContextMenu::shownSubmenu() const {
  // submenu may be -1 or out of range after items change; both read as no submenu, as does an
  // entry without children.
  if (submenu < 0 || submenu >= static_cast<int>(items.size())) return nullptr;
  const auto& children = items[static_cast<size_t>(submenu)].children;
  return children.empty() ? nullptr : &children;
}

float ContextMenu::height() const {
  float h = 0;
  for (const Item& item : items) h += rowHeight(item);
  return h;
}

float ContextMenu::submenuHeight() const {
  const auto* children = shownSubmenu();
  return children ? kRowHeight * static_cast<float>(children->size()) : 0;
}

float ContextMenu::rowTop(int index) const {
  float y = origin.y;
  for (int i = 0; i < index && i < static_cast<int>(items.size()); ++i) y += rowHeight(items[static_cast<size_t>(i)]);
  return y;
}

vec2 ContextMenu::submenuOrigin() const {
  vec2 o{origin.x + kWidth - kOverlap, rowTop(submenu)};
  // Opened to the right, the submenu would reach 2 widths past the menu's left edge.
  if (viewport.x > 0 && ownerOrigin.x + origin.x + 2 * kWidth > viewport.x - kMargin) {
    // Flipped to the left, it still overlaps the menu by kOverlap. For example, with the owner at
    // 0, a menu at x 500 and a window 800 wide: 892 > 796, so the submenu opens at 308.
    o.x = origin.x - (kWidth - kOverlap);
  }
  // A zero viewport means place has not run, and no clamping happens then. The top clamp comes
  // last, so a submenu taller than the window starts at the top margin.
  if (viewport.y > 0) {
    o.y = std::min(o.y, viewport.y - kMargin - ownerOrigin.y - submenuHeight());
    o.y = std::max(o.y, kMargin - ownerOrigin.y);
  }
  return o;
}

void ContextMenu::place(vec2 owner, vec2 window) {
  if (!isOpen) return;
  ownerOrigin = owner;
  viewport = window;
  // When the menu is wider or taller than the window, clampLow lets the top-left margin win. With
  // the owner at 0, a menu at x 700 in a window 800 wide is bounded by 800 - 4 - 196 = 600.
  origin.x = clampLow(origin.x, kMargin - owner.x, window.x - kMargin - owner.x - kWidth);
  origin.y = clampLow(origin.y, kMargin - owner.y, window.y - kMargin - owner.y - height());
}

bool ContextMenu::mainContains(vec2 p) const { return isOpen && inRect(p, origin, {kWidth, height()}); }

bool ContextMenu::submenuContains(vec2 p) const {
  return isOpen && shownSubmenu() && inRect(p, submenuOrigin(), {kWidth, submenuHeight()});
}

int ContextMenu::itemAt(vec2 p) const {
  if (!mainContains(p)) return -1;
  float top = origin.y;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const Item& item = items[static_cast<size_t>(i)];
    const float bottom = top + rowHeight(item);
    // A separator's row answers -1: click then closes the menu, and track changes nothing.
    if (p.y >= top && p.y < bottom) return item.separator ? -1 : i;
    top = bottom;
  }
  return -1;
}

int ContextMenu::submenuAt(vec2 p) const {
  if (!submenuContains(p)) return -1;
  const int row = static_cast<int>(std::floor((p.y - submenuOrigin().y) / kRowHeight));
  return std::clamp(row, 0, static_cast<int>(shownSubmenu()->size()) - 1);
}

void ContextMenu::track(vec2 p) {
  if (!isOpen) {
    submenu = -1;
    return;
  }
  // Inside the shown submenu it stays open, even where the submenu overlaps other entries of the
  // main menu.
  if (submenuContains(p)) return;
  const int index = itemAt(p);
  if (index < 0) return;
  submenu = items[static_cast<size_t>(index)].children.empty() ? -1 : index;
}

void ContextMenu::click(vec2 p) {
  std::function<void()> action;
  // The submenu is tested first because it can lie over rows of the main menu.
  if (const int row = submenuAt(p); row >= 0) {
    action = (*shownSubmenu())[static_cast<size_t>(row)].action;
  } else if (const int index = itemAt(p); index < 0) {
    close();
    return;
  } else if (!items[static_cast<size_t>(index)].children.empty()) {
    // An entry with a submenu only shows it; the menu stays open and runs no action.
    submenu = index;
    return;
  } else {
    action = items[static_cast<size_t>(index)].action;
  }
  // Closed first, so that the action may open menus again; the action runs from the
  // copy, as it may clear or destroy this menu.
  close();
  if (action) action();
}

void ContextMenu::draw(Canvas& canvas, vec2 pointer, bool pointerInside) const {
  if (!isOpen) return;
  drawFace(canvas, origin, {kWidth, height()});
  // Over the submenu the pointer belongs to the submenu, as for clicks.
  const bool inSubmenu = pointerInside && submenuContains(pointer);
  const int under = pointerInside && !inSubmenu ? itemAt(pointer) : -1;
  float top = origin.y;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const Item& item = items[static_cast<size_t>(i)];
    const vec2 row{origin.x, top};
    top += rowHeight(item);
    if (item.separator) {
      canvas.rect({row.x + 7, row.y + 4}, {kWidth - 14, 1}, kMenuSeparator);
      continue;
    }
    // The entry whose submenu is shown stays highlighted while the pointer is inside the submenu.
    if (i == under || i == submenu) canvas.rect(row, {kWidth, kRowHeight}, kControlHoverFace);
    const bool hasChildren = !item.children.empty();
    drawLabel(canvas, item.label, row, hasChildren ? kLabelWidthWithChevron : kLabelWidth);
    if (hasChildren) {
      const vec2 c{row.x + kChevronX, row.y + kRowHeight / 2};
      // A right-pointing chevron: two points 3 left of the centre, above and below it, meeting 1.5
      // right of it.
      const vec2 chevron[3] = {{c.x - 3, c.y - 3.5f}, c + vec2{1.5f, 0}, {c.x - 3, c.y + 3.5f}};
      canvas.lineStrip(chevron, 3, kControlText, 0, 0, kChevronWidth);
    }
  }
  const auto* children = shownSubmenu();
  if (!children) return;
  const vec2 sub = submenuOrigin();
  // Drawn after the main rows, so the submenu paints over any rows it overlaps.
  drawFace(canvas, sub, {kWidth, submenuHeight()});
  const int subUnder = inSubmenu ? submenuAt(pointer) : -1;
  for (int j = 0; j < static_cast<int>(children->size()); ++j) {
    const vec2 row{sub.x, sub.y + kRowHeight * static_cast<float>(j)};
    if (j == subUnder) canvas.rect(row, {kWidth, kRowHeight}, kControlHoverFace);
    drawLabel(canvas, (*children)[static_cast<size_t>(j)].label, row, kLabelWidth);
  }
}

}  // namespace kelvo::ui
