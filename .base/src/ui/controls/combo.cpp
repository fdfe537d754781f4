/*
 * Implements the drop-down selector. The face shows the label on the left and the selected item
 * right-aligned before the arrow icon. The open list is a popup of rows kRowHeight tall.
 * placePopup stores popupOrigin, and rowAt, popupContains and drawPopup all measure rows from it.
 * Bound items and a bound index are read again at each draw and click through setItems and
 * setIndex.
 */
#include "ui/controls/combo.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kRadius = 4;
constexpr float kMargin = 4;  // the list keeps this far inside the window
constexpr float kLabelGap = 6;  // between the label and the value

}  // namespace

Combo::Combo() { interactive = true; }

void Combo::setItems(std::vector<std::string> list) {
  items = std::move(list);
  const int count = static_cast<int>(items.size());
  if (count == 0) {
    index = -1;
  } else {
    // An index that is in range survives the new list; index 5 with three items becomes 2, and -1
    // becomes 0.
    index = std::clamp(index, 0, count - 1);
  }
}

void Combo::setIndex(int i) {
  const int count = static_cast<int>(items.size());
  index = count == 0 ? -1 : std::clamp(i, 0, count - 1);
}

int Combo::shownIndex() {
  if (itemsOf) setItems(itemsOf());
  if (indexOf) setIndex(indexOf());
  return index;
}

bool Combo::listShown() const { return isOpen && !items.empty() && index >= 0 && index < static_cast<int>(items.size()); }

int Combo::rowAt(vec2 local) const {
  // floor, not truncation, so a point 10 above the list gives row -1 rather than 0, and that row
  // is rejected.
  const float row = std::floor((local.y - popupOrigin.y) / kRowHeight);
  return row >= 0 && row < static_cast<float>(items.size()) ? static_cast<int>(row) : -1;
}

vec2 Combo::measure(const Font& /*font*/, float width) { return {width, kRowHeight}; }

void Combo::draw(Canvas& canvas) {
  shownIndex();
  const vec2 face{size.x, kRowHeight};
  if (pressed) {
    canvas.rect({0, 0}, face, kControlPressedFace, kRadius);
  } else if (hovered) {
    canvas.rect({0, 0}, face, framed && isOpen ? kControlFace : kControlHoverFace, kRadius);
  } else if (framed) {
    canvas.rect({0, 0}, face, kControlFace, kRadius);
  }
  const Font& font = canvas.font();
  const float textY = (kRowHeight - font.lineHeight()) / 2;
  // The value keeps its room; the label gives way to it, so the two never overlap.
  std::string value;
  if (index >= 0 && index < static_cast<int>(items.size())) {
    // The value leaves 32 points (24 at the right for the arrow, 8 at the left), or 42 with a
    // label, and is cut at its start.
    const float room = std::max(size.x - (label.empty() ? 32 : 42), 0.0f);
    value = fittedText(font, items[static_cast<size_t>(index)], room, Overflow::EllipsisStart);
  }
  const float valueLeft = size.x - 24 - font.textWidth(value);
  if (!label.empty()) {
    // The label must end 14 points before the value and never past size.x - 48; width 200 with a
    // 60-point value puts the value at 116 and gives the label 102.
    const float room = std::max(std::min(size.x - 48, valueLeft - kLabelGap - 8), 0.0f);
    canvas.text({8, textY}, kControlText, fittedText(font, label, room, Overflow::EllipsisEnd));
  }
  if (const Icon* arrow = Icons::instance().get("DownArrow_2")) {
    canvas.icon({size.x - 22, (kRowHeight - arrow->size.y) / 2}, *arrow);
  }
  if (!value.empty()) canvas.text({valueLeft, textY}, kControlText, value);
}

void Combo::click() {
  shownIndex();
  if (items.empty()) return;
  if (!isOpen) {
    isOpen = true;
    return;
  }
  // The second click closes the list and reads pointer as a local point. A click off the list or
  // on the current row calls no onChange.
  isOpen = false;
  const int row = rowAt(pointer);
  if (row < 0 || row == index) return;
  index = row;
  callHook(onChange, row);
}

void Combo::placePopup(vec2 origin, vec2 viewport) {
  if (!listShown()) return;
  const float width = size.x;
  const float height = kRowHeight * static_cast<float>(items.size());
  const float lowX = kMargin - origin.x;
  const float highX = viewport.x - kMargin - origin.x - width;
  // The list starts at the combo's left (0) when it fits. Otherwise it moves left just enough to
  // end 4 points inside the window. When it cannot fit, or the combo lies left of the margin, the
  // left margin wins.
  popupOrigin.x = lowX > 0 || lowX > highX ? lowX : std::min(highX, 0.0f);
  const float lowY = kMargin - origin.y;
  const float highY = viewport.y - kMargin - origin.y - height;
  // The list rises index rows so that the selected row covers the combo, but stays above the
  // bottom margin, and the top margin wins over that. Index 3 asks for -60, but a combo at y 30
  // gets -26.
  popupOrigin.y = std::max(lowY, std::min(-static_cast<float>(index) * kRowHeight, highY));
}

bool Combo::popupContains(vec2 p) const {
  if (!listShown()) return false;
  return p.x >= popupOrigin.x && p.x < popupOrigin.x + size.x && p.y >= popupOrigin.y &&
         p.y < popupOrigin.y + kRowHeight * static_cast<float>(items.size());
}

void Combo::drawPopup(Canvas& canvas) {
  if (!listShown()) return;
  const float width = size.x;
  const vec2 list{width, kRowHeight * static_cast<float>(items.size())};
  canvas.shadow(popupOrigin, list, kPopupRadius, kPopupShadowBlur, kPopupShadowAlpha);
  canvas.rect(popupOrigin, list, kControlFace, kPopupRadius);
  const Font& font = canvas.font();
  const int under = hovered && popupContains(pointer) ? rowAt(pointer) : -1;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const vec2 row{popupOrigin.x, popupOrigin.y + kRowHeight * static_cast<float>(i)};
    if (i == index) {
      canvas.rect(row, {width, kRowHeight}, kListSelectedRow, kRadius);
    } else if (i == under) {
      canvas.rect(row, {width, kRowHeight}, kControlHoverFace);
    }
    const std::string shown =
        fittedText(font, items[static_cast<size_t>(i)], std::max(width - 16, 0.0f), Overflow::EllipsisStart);
    canvas.text({row.x + width - 8 - font.textWidth(shown), row.y + (kRowHeight - font.lineHeight()) / 2},
                kControlText, shown);
  }
}

}  // namespace kelvo::ui
