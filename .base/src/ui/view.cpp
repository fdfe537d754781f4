/*
 * Supplies the default behaviour every view inherits: hooks that refresh hidden, enabled and
 * tooltip state, and empty handlers for pointer and popup events. It also holds the recursive
 * walks over the child list. pick, interactiveAt and tooltipAt each go through the children from
 * last to first and shift the point by each child's pos, so the topmost sibling answers first.
 * remove and toFront edit the list, and viewOrigin sums positions down to a given view.
 */
#include "ui/view.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"

namespace kelvo::ui {

View::~View() = default;

// With no content of its own, a plain view takes the offered width and no height; subclasses
// override this to report real content.
vec2 View::measure(const Font& /*font*/, float width) { return {width, 0}; }

bool View::refreshHidden() {
  if (hiddenOf) hidden = hiddenOf();
  return hidden;
}

bool View::refreshEnabled() {
  if (enabledOf) enabled = enabledOf();
  return enabled;
}

// Hidden children are still laid out; refreshHidden only updates their flag for drawing and hit
// tests.
void View::layout(const Font& font) {
  // By index: a view may add children while it lays out.
  for (size_t i = 0; i < children.size(); ++i) {
    children[i]->refreshHidden();
    children[i]->layout(font);
  }
}

void View::draw(Canvas& canvas) {
  // The w component is taken as alpha, so a fully transparent background costs no draw call.
  if (background.w > 0) canvas.rect({0, 0}, size, background);
}

void View::drawOverlay(Canvas& /*canvas*/) {}
void View::press() {}
void View::release() {}
void View::click() {}
void View::doubleClick() {}
void View::secondaryClick() {}
void View::drag(vec2 /*delta*/) {}
bool View::popupOpen() const { return false; }
void View::dismissPopup() {}
void View::placePopup(vec2 /*origin*/, vec2 /*viewport*/) {}
bool View::popupContains(vec2 /*local*/) const { return false; }
void View::drawPopup(Canvas& /*canvas*/) {}
CursorStyle View::cursorStyle() const { return CursorStyle::arrow; }
const std::string& View::tooltipText() {
  if (tooltipOf) tooltip = tooltipOf();
  return tooltip;
}

bool View::contains(vec2 p) const { return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y; }

View* View::pick(const vec2& p) {
  // A hidden view also hides its whole subtree from the pointer, because the children are never
  // visited.
  if (hidden || !contains(p)) return nullptr;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (View* hit = (*it)->pick(p - (*it)->pos)) return hit;
  }
  // A non-interactive parent stays transparent to the pointer even when the point is inside it,
  // unless a child took it above.
  if (!interactive || !enabled) return nullptr;
  // Only the view that is returned gets its pointer written; the ancestors walked through keep
  // their old values.
  pointer = p;
  return this;
}

bool View::interactiveAt(const vec2& p) const {
  if (hidden || !contains(p)) return false;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if ((*it)->interactiveAt(p - (*it)->pos)) return true;
  }
  return interactive && enabled;
}

View* View::tooltipAt(const vec2& p) {
  if (hidden || !contains(p)) return nullptr;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (View* hit = (*it)->tooltipAt(p - (*it)->pos)) return hit;
  }
  // A view with an empty tooltip lets the search fall through to its parent's own check.
  return tooltipText().empty() ? nullptr : this;
}

void View::remove(View& child) {
  const auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == &child; });
  if (it == children.end()) return;
  // Taken out of the list first, so that its destructor sees a consistent parent.
  std::unique_ptr<View> removed = std::move(*it);
  // The moved-out pointer dies at the end of the function, after erase, so the child is destroyed
  // once it is no longer in the list.
  children.erase(it);
}

void View::toFront(View& child) {
  const auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == &child; });
  // A child already last is left in place. Otherwise, for [a, b, c, d] and child b, rotate gives
  // [a, c, d, b].
  if (it == children.end() || it + 1 == children.end()) return;
  std::rotate(it, it + 1, children.end());
}

bool viewOrigin(const View& view, const View* target, vec2 origin, vec2& out) {
  // The origin includes the target's own pos, so the result is the target's top-left in the
  // coordinates of whatever `origin` was measured in; `out` is left untouched when nothing
  // matches.
  const vec2 here = origin + view.pos;
  if (&view == target) {
    out = here;
    return true;
  }
  for (const auto& child : view.children) {
    if (viewOrigin(*child, target, here, out)) return true;
  }
  return false;
}

float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace kelvo::ui
