/*
 * A node card: a header that drags the card and may end in an icon button or an On/Off toggle, a
 * band of ports height under it, then a Column body. press records where the press landed and
 * reports it through onPress, drag forwards deltas only for header drags, and click runs onClick
 * after a short travel, then the header button's action when both the press and the click are on
 * the button. After a hook that may rebuild the editor, a ViewRef tells whether the card still
 * exists before any field is written.
 */
#include "ui/controls/nodeCard.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/textLayout.h"

namespace kelvo::ui {
namespace {

constexpr float kRadius = 6;
constexpr float kButtonWidth = 26;  // the header button's share of the header
constexpr float kClickTravel = 4;   // a press moved at most this far is still a click
constexpr float kTitleX = 12;
constexpr vec4 kCardColor{0.145f, 0.145f, 0.135f, 1};
constexpr vec4 kHeaderColor{0.22f, 0.20f, 0.18f, 1};
constexpr vec4 kHighlightedHeader{0.267f, 0.592f, 0.925f, 1};
constexpr vec4 kTitleColor{0.82f, 0.80f, 0.74f, 1};
constexpr vec4 kHighlightedTitle{1, 1, 1, 0.96f};

}  // namespace

NodeCard::NodeCard() {
  interactive = true;
  body = &add<Column>();
  body->background = {0, 0, 0, 0};
  body->margin = 6;
  body->spacing = 2;
}

// Never negative: a negative height, or one that finiteOr replaces, counts as 0.
float NodeCard::ports() const { return std::max(finiteOr(portsHeight, 0), 0.0f); }

bool NodeCard::headerButton(vec2 p) const {
  // The hit zone is the rightmost 26 px of the header, and it exists only for an icon with an
  // action or for a toggle.
  const bool hasButton = (iconName && onIcon) || hasToggle;
  return hasButton && p.y < kHeaderHeight && p.x >= size.x - kButtonWidth;
}

vec2 NodeCard::measure(const Font& font, float width) {
  const float bodyHeight = std::max(finiteOr(body->measure(font, width).y, 0), 0.0f);
  return {width, ports() + kHeaderHeight + bodyHeight};
}

void NodeCard::layout(const Font& font) {
  body->pos = {0, ports() + kHeaderHeight};
  body->size = {size.x, std::max(size.y - kHeaderHeight - ports(), 0.0f)};
  View::layout(font);
}

void NodeCard::draw(Canvas& canvas) {
  canvas.rect({0, 0}, size, kCardColor, kRadius);
  const vec4 header = highlighted ? kHighlightedHeader : kHeaderColor;
  canvas.rect({0, 0}, {size.x, kHeaderHeight}, header, kRadius);
  // Squares the header's bottom corners by covering the lower kRadius of its rounded rect with a
  // plain one.
  canvas.rect({0, kHeaderHeight - kRadius}, {size.x, kRadius}, header);
  const char* name = iconName ? iconName : hasToggle ? (toggleOn ? "On" : "Off") : nullptr;
  float reserve = 8;
  if (const Icon* icon = Icons::instance().get(name)) {
    canvas.icon({size.x - icon->size.x - 3, 0}, *icon);
    // Example: a 16 px icon on a 200 px card sits at x 181, and the title gets 200 - 12 - 22 = 166
    // px, so it ends 3 px before the icon.
    reserve = icon->size.x + 6;
  }
  const Font& font = canvas.font();
  const std::string shown = fittedText(font, title, std::max(size.x - kTitleX - reserve, 0.0f), Overflow::EllipsisEnd);
  canvas.text({kTitleX, (kHeaderHeight - font.lineHeight()) / 2}, highlighted ? kHighlightedTitle : kTitleColor,
              shown);
}

void NodeCard::press() {
  const ViewRef self(this);
  callHook(onPress, pressControl, pressShift);
  // onPress may have destroyed the card; then no field may be written.
  if (!self.get()) return;
  dragDistance = 0;
  headerPressed = headerButton(pointer);
  // Only a header press off the button, with a drag hook set, starts a drag.
  dragging = pointer.y < kHeaderHeight && !headerPressed && onDrag;
}

void NodeCard::drag(vec2 delta) {
  if (!dragging) return;
  // Path length, not net offset: 3 px out and 3 px back add 6, which is past the click travel.
  dragDistance += std::sqrt(delta.x * delta.x + delta.y * delta.y);
  callHook(onDrag, delta);
}

void NodeCard::release() { dragging = false; }

void NodeCard::click() {
  const bool onButton = headerPressed && headerButton(pointer);
  // A button press never starts a drag, so its travel stays 0 and it always passes this test.
  if (dragDistance <= kClickTravel && onClick) {
    const ViewRef self(this);
    callHook(onClick, pressControl, pressShift);
    // The click may have rebuilt the editor, and this card with it.
    if (!self.get()) return;
  }
  if (!onButton) return;
  if (iconName && onIcon) {
    callHook(onIcon);
    return;
  }
  // Reached only for a toggle, because a button hit without an icon action implies hasToggle.
  toggleOn = !toggleOn;
  callHook(onToggle, toggleOn);
}

CursorStyle NodeCard::cursorStyle() const {
  // Over the button the arrow wins, even in the middle of a drag.
  if (headerButton(pointer)) return CursorStyle::arrow;
  if (dragging || (pointer.y < kHeaderHeight && onDrag)) return CursorStyle::sizeAll;
  return CursorStyle::arrow;
}

}  // namespace kelvo::ui
