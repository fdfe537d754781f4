/*
 * Connects the view tree to pointer input and the canvas. Each pointer event stores the position
 * and reruns updateHover. That lays the tree out, hit-tests any open popup before the tree, and
 * restarts the tooltip timer when the candidate changes; the event then goes to the hovered or
 * pressed view. Hovered, pressed, popup and tooltip views are held as ViewRef, and `get()` is
 * checked after handlers that may destroy their view. `paint` draws a frame and notes its size,
 * and `render` records it, redrawing first if the size differs. The Font-only constructor leaves
 * no canvas, so drawing returns early.
 */
#include "ui/context.h"

#include <algorithm>

#include "ui/canvas.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

// The tooltip box: its text's padding, its offset from the pointer, its distance
// above the pointer when flipped, and the margin it keeps from the window's edges.
constexpr vec2 kTooltipPadding{8, 5};
constexpr vec2 kTooltipOffset{14, 18};
constexpr float kTooltipFlipGap = 10;
constexpr float kTooltipMargin = 4;

// Walks the parent chain from the view itself, so the ancestor counts as inside itself.
bool isInside(const View* view, const View& ancestor) {
  for (const View* v = view; v; v = v->parent) {
    if (v == &ancestor) return true;
  }
  return false;
}

}  // namespace

Context::Context(GpuContext& gpu) : Context(gpu, Font()) {}

Context::Context(GpuContext& gpu, Font font)
    : font_(std::move(font)), canvas_(std::make_unique<Canvas>(gpu, font_)), root_(std::make_unique<View>()) {}

Context::Context(Font font) : font_(std::move(font)), root_(std::make_unique<View>()) {}

Context::~Context() = default;

void Context::resize(int width, int height) {
  width_ = width;
  height_ = height;
}

void Context::layoutFor(int width, int height) {
  resize(width, height);
  ensureLayout();
}

void Context::ensureLayout() {
  // Every direct child of the root is stretched to fill the window. Nothing happens while either
  // side is below 1.
  if (!root_ || width_ < 1 || height_ < 1) return;
  root_->size = {static_cast<float>(width_), static_cast<float>(height_)};
  for (auto& child : root_->children) {
    child->pos = {0, 0};
    child->size = root_->size;
  }
  root_->layout(font_);
}

View* Context::shownPopup(vec2& origin) {
  View* owner = popup_.get();
  // The owner must still report an open popup and be reachable from the root to yield `origin`.
  if (!owner || !owner->popupOpen() || !viewOrigin(*root_, owner, {0, 0}, origin)) return nullptr;
  return owner;
}

void Context::setHovered(View* view) {
  View* old = hovered_.get();
  if (view == old) return;
  if (old) old->hovered = false;
  hovered_ = ViewRef(view);
  if (view) view->hovered = true;
}

void Context::updateHover() {
  ensureLayout();
  View* target = nullptr;
  vec2 origin;
  // The popup draws above the tree, so it gets the pointer first, in its own coordinates.
  if (View* owner = shownPopup(origin)) {
    owner->placePopup(origin, {static_cast<float>(width_), static_cast<float>(height_)});
    const vec2 local = pointer_ - origin;
    if (owner->popupContains(local)) {
      owner->pointer = local;
      target = owner;
    }
  }
  if (!target && hasSize()) target = root_->pick(pointer_);

  View* candidate = nullptr;
  // While the pointer is over the popup owner, no tooltip is chosen. Any change of candidate,
  // including to none, restarts the delay.
  if (hasSize() && !(target && target == popup_.get())) candidate = root_->tooltipAt(pointer_);
  if (candidate != tooltipView_.get()) {
    tooltipView_ = ViewRef(candidate);
    tooltipSince_ = clock();
  }
  setHovered(target);
}

void Context::dismissPopupUnless(const View* keep) {
  View* owner = popup_.get();
  if (!owner || owner == keep) return;
  owner->dismissPopup();
  popup_.reset();
  updateHover();
}

void Context::pointerMove(vec2 p) {
  // Once a size is known, a position outside the window counts as leaving it.
  if (hasSize() && !(p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_)) {
    pointerLeave();
    return;
  }
  const vec2 previous = pointer_;
  pointer_ = p;
  updateHover();
  // The drag gets the delta: a move from (10, 10) to (13, 8) passes (3, -2).
  if (View* view = pressed_.get()) view->drag(p - previous);
}

void Context::pointerLeave() {
  // Leaving releases the press without a click.
  if (View* view = pressed_.get()) {
    view->pressed = false;
    pressed_.reset();
    view->release();
  }
  pointer_ = {-1, -1};
  updateHover();
}

void Context::pointerDown(vec2 p, bool control, bool shift) {
  pointer_ = p;
  updateHover();
  // Pressing the popup's owner keeps the popup; pressing anything else dismisses it.
  dismissPopupUnless(hovered_.get());
  if (View* old = pressed_.get()) old->pressed = false;
  pressed_.reset();
  View* view = hovered_.get();
  if (!view) return;
  pressed_ = ViewRef(view);
  view->pressed = true;
  view->pressControl = control;
  view->pressShift = shift;
  view->press();
}

void Context::pointerUp(vec2 p) {
  pointer_ = p;
  updateHover();
  View* view = pressed_.get();
  if (!view) return;
  view->pressed = false;
  pressed_.reset();
  // Each call may destroy the view (a handler rebuilding its own panel): check
  // before the next.
  const ViewRef self(view);
  // The click fires only if the release lands on the view that was pressed.
  if (view == hovered_.get()) view->click();
  if (!self.get()) return;
  // A click that opened the view's popup registers it; one that closed it forgets it.
  if (view->popupOpen()) {
    setPopup(view);
  } else if (view == popup_.get()) {
    popup_.reset();
  }
  if (!self.get()) return;
  view->release();
}

void Context::pointerDouble(vec2 p) {
  pointer_ = p;
  updateHover();
  dismissPopupUnless(hovered_.get());
  if (View* view = hovered_.get()) view->doubleClick();
}

// Offers the click to the hovered view, then to each parent in turn, each with the pointer in its
// own coordinates, until one opens a popup.
void Context::pointerSecondary(vec2 p) {
  pointer_ = p;
  updateHover();
  dismissPopupUnless(nullptr);
  View* view = hovered_.get();
  while (view) {
    vec2 origin;
    if (!viewOrigin(*root_, view, {0, 0}, origin)) return;
    view->pointer = pointer_ - origin;
    const ViewRef self(view);
    view->secondaryClick();
    // A handler that removed its own view has answered the click.
    if (!self.get()) return;
    if (view->popupOpen()) {
      setPopup(view);
      updateHover();
      return;
    }
    view = view->parent;
  }
}

void Context::setPopup(View* view) {
  View* current = popup_.get();
  // At most one popup is kept: opening another dismisses the current one.
  if (current && current != view) current->dismissPopup();
  popup_ = ViewRef(view);
}

void Context::clearInteraction() {
  if (View* owner = popup_.get()) owner->dismissPopup();
  if (View* view = hovered_.get()) view->hovered = false;
  if (View* view = pressed_.get()) view->pressed = false;
  hovered_.reset();
  pressed_.reset();
  popup_.reset();
  tooltipView_.reset();
}

// Forgets hover, press, popup and tooltip held by `view` or its descendants. Flags are cleared,
// but the popup is dropped without dismissPopup.
void Context::dropInside(View& view) {
  if (View* v = hovered_.get(); v && isInside(v, view)) {
    v->hovered = false;
    hovered_.reset();
  }
  if (View* v = pressed_.get(); v && isInside(v, view)) {
    v->pressed = false;
    pressed_.reset();
  }
  if (View* v = popup_.get(); v && isInside(v, view)) popup_.reset();
  if (View* v = tooltipView_.get(); v && isInside(v, view)) tooltipView_.reset();
}

CursorStyle Context::cursorStyle() const {
  if (const View* view = pressed_.get()) {
    // A pressed view's own cursor wins over hover, even after the pointer leaves it.
    if (const CursorStyle style = view->cursorStyle(); style != CursorStyle::arrow) return style;
  }
  if (const View* view = hovered_.get()) return view->cursorStyle();
  return CursorStyle::arrow;
}

void Context::render(VkCommandBuffer commandBuffer, unsigned width, unsigned height, unsigned frameSlot) {
  if (width == 0 || height == 0 || !canvas_) return;
  if (width != paintedWidth_ || height != paintedHeight_) drawFrame();
  // The painted size is good for one render only. After paint(800, 600), the first render at 800
  // by 600 reuses the frame and a second one redraws.
  paintedWidth_ = paintedHeight_ = 0;
  canvas_->record(commandBuffer, frameSlot, width, height);
}

uint64_t Context::paint(unsigned width, unsigned height) {
  paintedWidth_ = paintedHeight_ = 0;
  if (width == 0 || height == 0 || !canvas_) return 0;
  drawFrame();
  paintedWidth_ = width;
  paintedHeight_ = height;
  return canvas_->contentRevision(width, height);
}

// The tree draws first, then the popup, then the tooltip, so each later one lies on top.
void Context::drawFrame() {
  if (!canvas_) return;
  updateHover();
  canvas_->begin();
  drawView(*root_);
  vec2 origin;
  if (View* owner = shownPopup(origin)) {
    owner->placePopup(origin, {static_cast<float>(width_), static_cast<float>(height_)});
    canvas_->push(origin);
    owner->drawPopup(*canvas_);
    canvas_->pop();
  }
  drawTooltip();
}

void Context::drawView(View& view) {
  if (view.hidden) return;
  Canvas& canvas = *canvas_;
  canvas.push(view.pos);
  // The shadow goes under the view's own drawing. The clip is pushed after `draw`, so it cuts the
  // children and overlay but not the view itself.
  if (view.shadow) canvas.shadow({0, 0}, view.size, view.shadowRadius, view.shadowBlur, view.shadowAlpha);
  view.draw(canvas);
  if (view.clip) canvas.pushClip({0, 0}, view.size);
  // By index: a view may add children while it draws.
  for (size_t i = 0; i < view.children.size(); ++i) drawView(*view.children[i]);
  view.drawOverlay(canvas);
  if (view.clip) canvas.popClip();
  canvas.pop();
}

std::optional<vec4> Context::tooltipBox() {
  View* view = tooltipView_.get();
  if (!view || pressed_.get() || view->tooltipText().empty()) return std::nullopt;
  if (clock() - tooltipSince_ < kTooltipDelay) return std::nullopt;
  const vec2 size{font_.textWidth(view->tooltipText()) + 2 * kTooltipPadding.x,
                  font_.lineHeight() + 2 * kTooltipPadding.y};
  // Placed below-right of the pointer. If it overflows the right edge it moves left; if it
  // overflows the bottom it flips above the pointer; then it is held off the left and top edges.
  // With width 800, pointer x 790 and box width 120, x becomes 800 - 4 - 120 = 676.
  vec2 box = pointer_ + kTooltipOffset;
  if (box.x + size.x > width_ - kTooltipMargin) box.x = width_ - kTooltipMargin - size.x;
  if (box.y + size.y > height_ - kTooltipMargin) box.y = pointer_.y - kTooltipFlipGap - size.y;
  box.x = std::max(box.x, kTooltipMargin);
  box.y = std::max(box.y, kTooltipMargin);
  return vec4{box.x, box.y, size.x, size.y};
}

void Context::drawTooltip() {
  const std::optional<vec4> box = tooltipBox();
  if (!box) return;
  const vec2 pos{box->x, box->y};
  const vec2 size{box->z, box->w};
  // Shadow, face and text are drawn in that order, each over the previous.
  canvas_->shadow(pos, size, kPopupRadius, kPopupShadowBlur, kPopupShadowAlpha);
  canvas_->rect(pos, size, kTooltipFace, kPopupRadius);
  canvas_->text(pos + kTooltipPadding, kTooltipText, tooltipView_.get()->tooltipText());
}

}  // namespace kelvo::ui
