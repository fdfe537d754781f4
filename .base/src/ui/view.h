#pragma once
// ui::View: the base of every element of the interface, a rectangle in points placed
// relative to its parent, with an ordered list of children it owns. Views are plain
// objects: the owner configures them through their public members and hooks
// (std::function members; an unset hook does nothing), and the virtual operations
// below are how the context measures, lays out, draws and dispatches the pointer.
//
// Owns its children (destroyed with it) and a liveness token that expires when the
// view is destroyed, so that whoever tracks a view without owning it (the context's
// hovered, pressed and popup views, a handler that may remove its own view) can tell
// it is gone. `parent` is a plain pointer kept by add. User-interface thread only.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/vecmath.h"
#include "ui/cursorStyle.h"

namespace kelvo::ui {

class Canvas;
class Font;

class View {
public:
  View() = default;
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Measures the view for a given width: (width, 0).
  virtual vec2 measure(const Font& font, float width);
  // Lays out every child in order, reading its bound visibility first (refreshHidden);
  // positions nothing.
  virtual void layout(const Font& font);
  // Fills the rectangle with `background` when its alpha is above 0.
  virtual void draw(Canvas& canvas);
  // Drawn after the children, inside the view's clip.
  virtual void drawOverlay(Canvas& canvas);
  virtual void press();
  virtual void release();
  virtual void click();
  virtual void doubleClick();
  virtual void secondaryClick();
  // Pointer movement in points since the last call while the primary button is held.
  virtual void drag(vec2 delta);
  // The popup protocol: a view showing a popup (a list, a menu) answers popupOpen,
  // places it for its origin in window points and the window size, hit-tests it in
  // its own coordinates and draws it above everything.
  virtual bool popupOpen() const;
  virtual void dismissPopup();
  virtual void placePopup(vec2 origin, vec2 viewport);
  virtual bool popupContains(vec2 local) const;
  virtual void drawPopup(Canvas& canvas);
  // 0 arrow, 1 horizontal resize, 2 diagonal resize (top-left to bottom-right),
  // 3 vertical resize, 4 move, 5 diagonal resize (top-right to bottom-left), 6 slider.
  virtual CursorStyle cursorStyle() const;
  // The `tooltip` member, read again from `tooltipOf` when it is bound.
  virtual const std::string& tooltipText();
  // The deepest view under p (own coordinates) with a tooltip text; see pick.
  virtual View* tooltipAt(const vec2& p);

  // Creates a child of type T from the arguments, appends it (drawn last, hit first
  // among its siblings) and returns it; the caller keeps at most a plain pointer.
  template <class T, class... Args>
  T& add(Args&&... args) {
    auto child = std::make_unique<T>(std::forward<Args>(args)...);
    T& added = *child;
    child->parent = this;
    children.push_back(std::move(child));
    return added;
  }
  // Destroys a direct child with its subtree; nothing for any other view. Callers
  // first let the context drop what it tracks inside it (Context::dropInside).
  void remove(View& child);
  // Moves a direct child to the end of the list: drawn above its siblings, hit first.
  void toFront(View& child);

  // The view under p (own coordinates) that takes the pointer: null for a hidden view
  // or a point outside [0, size) on either axis; else the first hit among the children,
  // last to first; else this view when it is interactive and enabled, its `pointer`
  // then set to p.
  View* pick(const vec2& p);
  // Whether pick would find a view at p; changes nothing.
  bool interactiveAt(const vec2& p) const;
  // Whether p (own coordinates) lies in [0, size); false for a non-finite size.
  bool contains(vec2 p) const;
  // `hidden`, read again from `hiddenOf` when it is bound. Every parent calls it for
  // each child as it lays out; those that lay out by visibility (column, stack) call it
  // before measuring the child.
  bool refreshHidden();
  // `enabled`, read again from `enabledOf` when it is bound; the same parents call it
  // for each shown child.
  bool refreshEnabled();

  // Expires when the view is destroyed.
  std::weak_ptr<const void> liveness() const { return alive_; }

  vec2 pos;
  vec2 size;
  vec4 background;
  bool hidden = false;
  std::function<bool()> hiddenOf;  // when set, whether the view is hidden
  bool enabled = true;
  std::function<bool()> enabledOf;  // when set, whether the view takes the pointer
  bool clip = false;
  bool shadow = false;
  float shadowRadius = 0;
  float shadowBlur = 14;
  float shadowAlpha = 0.4f;
  std::string tooltip;
  std::function<std::string()> tooltipOf;  // when set, the tooltip shown
  std::vector<std::unique_ptr<View>> children;
  bool interactive = false;
  bool hovered = false;
  bool pressed = false;
  View* parent = nullptr;
  bool pressControl = false;
  bool pressShift = false;
  // The pointer in this view's coordinates, written when the view is picked, when its
  // popup holds the pointer and before its secondaryClick.
  vec2 pointer;

private:
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

// A reference to a view that does not own it and reads as null once the view is
// destroyed (a freed view's address may be taken by a new one; the token is not).
class ViewRef {
public:
  ViewRef() = default;
  explicit ViewRef(View* view) : view_(view), alive_(view ? view->liveness() : std::weak_ptr<const void>()) {}

  View* get() const { return alive_.expired() ? nullptr : view_; }
  void reset() { *this = ViewRef(); }

private:
  View* view_ = nullptr;
  std::weak_ptr<const void> alive_;
};

// Walks the tree under `view` depth-first, children in order, adding each view's
// `pos` to `origin`; when it meets `target` writes the target's origin to `out` and
// answers true. False when the target is not in the tree.
bool viewOrigin(const View& view, const View* target, vec2 origin, vec2& out);

// Calls a hook when it is set, through a copy: a handler may destroy the view that
// holds the hook, and with it the hook itself. The caller must not touch the view
// afterwards unless it checked its liveness.
template <class Hook, class... Args>
void callHook(const Hook& hook, Args&&... args) {
  if (!hook) return;
  Hook copy = hook;
  copy(std::forward<Args>(args)...);
}

// A value for layout: `value` when it is finite, else `fallback`.
float finiteOr(float value, float fallback);

}  // namespace kelvo::ui
