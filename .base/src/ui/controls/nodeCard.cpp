/*
 * Stacks a header, a gap of ports() for the port rows and the body column; measure and layout both
 * start the body at ports() plus the header height. refreshHeader pulls a bound header before each
 * layout and draw. press decides whether the gesture drags the card or aims at the header button,
 * drag adds up the travel, and click uses that travel and the press flags to choose between
 * onClick, the icon action and the toggle. Hooks may destroy the card, so press and click check a
 * ViewRef after calling them.
 */
#include "ui/controls/nodeCard.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kRadius = 6;
constexpr float kButtonWidth = 26;  // the header button's share of the header
constexpr float kClickTravel = 4;   // a press moved at most this far is still a click
constexpr float kTitleX = 12;

}  // namespace

NodeCard::NodeCard() {
  interactive = true;
  body = &add<Column>();
  body->background = kTransparent;
  body->margin = 6;
  body->spacing = 2;
}

// A NaN or negative portsHeight counts as 0.
float NodeCard::ports() const { return std::max(finiteOr(portsHeight, 0), 0.0f); }

bool NodeCard::headerButton(vec2 p) const {
  // A button exists for an icon that has an action, or for a toggle; on a 200-wide card it covers
  // x >= 174 with y < 20.
  const bool hasButton = (iconName && onIcon) || hasToggle;
  return hasButton && p.y < kHeaderHeight && p.x >= size.x - kButtonWidth;
}

void NodeCard::refreshHeader() {
  if (!headerOf) return;
  CardHeader header = headerOf();
  title = std::move(header.title);
  tooltip = std::move(header.tooltip);
  iconName = header.iconName;
}

vec2 NodeCard::measure(const Font& font, float width) {
  const float bodyHeight = std::max(finiteOr(body->measure(font, width).y, 0), 0.0f);
  return {width, ports() + kHeaderHeight + bodyHeight};
}

void NodeCard::layout(const Font& font) {
  refreshHeader();
  body->pos = {0, ports() + kHeaderHeight};
  // The body gets what is left; a 120-high card with 30 points of ports leaves 70.
  body->size = {size.x, std::max(size.y - kHeaderHeight - ports(), 0.0f)};
  View::layout(font);
}

void NodeCard::draw(Canvas& canvas) {
  refreshHeader();
  canvas.rect({0, 0}, size, kCardFace, kRadius);
  const vec4 header = highlighted ? kCardHighlightedHeader : kCardHeader;
  // The header is drawn rounded, and a square strip of kRadius over its lower edge then squares
  // its bottom corners so it meets the face flush.
  canvas.rect({0, 0}, {size.x, kHeaderHeight}, header, kRadius);
  canvas.rect({0, kHeaderHeight - kRadius}, {size.x, kRadius}, header);
  const char* name = iconName ? iconName : hasToggle ? (toggleOn ? "On" : "Off") : nullptr;
  // The default keeps the title 8 points off the right edge; an icon reserves its own width plus
  // 6.
  float reserve = 8;
  if (const Icon* icon = Icons::instance().get(name)) {
    canvas.icon({size.x - icon->size.x - 3, 0}, *icon);
    reserve = icon->size.x + 6;
  }
  const Font& font = canvas.font();
  // On a 200-wide card with a 20-wide icon, reserve is 26 and the title gets 162 points.
  const std::string shown = fittedText(font, title, std::max(size.x - kTitleX - reserve, 0.0f), Overflow::EllipsisEnd);
  canvas.text({kTitleX, (kHeaderHeight - font.lineHeight()) / 2}, highlighted ? kCardHighlightedTitle : kCardTitle,
              shown);
}

void NodeCard::press() {
  const ViewRef self(this);
  callHook(onPress, pressControl, pressShift);
  // onPress may have destroyed the card; no field is touched after that.
  if (!self.get()) return;
  dragDistance = 0;
  headerPressed = headerButton(pointer);
  // Only a header press off the button, with onDrag set, drags; presses on the body never do.
  dragging = pointer.y < kHeaderHeight && !headerPressed && onDrag;
}

void NodeCard::drag(vec2 delta) {
  if (!dragging) return;
  // Path length, not net displacement: 3 points right and 3 back add up to 6, which is past
  // kClickTravel, so the release is no click.
  dragDistance += std::sqrt(delta.x * delta.x + delta.y * delta.y);
  callHook(onDrag, delta);
}

void NodeCard::release() { dragging = false; }

void NodeCard::click() {
  // Taken before onClick runs, because the card may not survive it; it also needs both the press
  // and the release on the button.
  const bool onButton = headerPressed && headerButton(pointer);
  // onClick fires for any short press, button or not; the button's own action follows it.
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
  // Flipped locally before onToggle, and only when there is no icon action.
  toggleOn = !toggleOn;
  callHook(onToggle, toggleOn);
}

CursorStyle NodeCard::cursorStyle() const {
  if (headerButton(pointer)) return CursorStyle::arrow;
  if (dragging || (pointer.y < kHeaderHeight && onDrag)) return CursorStyle::sizeAll;
  return CursorStyle::arrow;
}

}  // namespace kelvo::ui
