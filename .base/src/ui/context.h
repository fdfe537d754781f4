#pragma once
// ui::Context: the interface of one window. Owns the bitmap font (built first), the
// canvas drawn with it and the root view (a plain view the application adds its shell
// to). Takes the window's pointer events in window points, lays the tree out for the
// window size at every event and every frame, decides which view is hovered, pressed,
// showing a popup or asking for a tooltip, and draws the tree, then the popup above
// everything, then the tooltip.
//
// The tracked views are references that do not own their view and read as null once
// it is destroyed: a handler may remove or rebuild its own view (a button whose click
// removes it), and the context never calls a view that is gone. Whoever removes views
// still calls dropInside or clearInteraction first, so that nothing keeps a flag.
//
// Destroyed root first, then canvas, then font. A context built without a GPU context
// has no canvas: it lays out and dispatches but never draws. The clock (seconds of the
// steady clock) may be replaced by tests. User-interface thread only.
#include <vulkan/vulkan.h>

#include <memory>
#include <optional>

#include "common/vecmath.h"
#include "ui/clock.h"
#include "ui/font.h"
#include "ui/view.h"

namespace kelvo {
class GpuContext;
}

namespace kelvo::ui {

class Canvas;

class Context {
public:
  // The tooltip waits this long on one view before it shows.
  static constexpr double kTooltipDelay = 0.4;

  // The font resources and a canvas on the context. Throws what the font and the
  // canvas throw.
  explicit Context(GpuContext& gpu);
  // A given font and a canvas on the context (tests draw with a synthetic font).
  Context(GpuContext& gpu, Font font);
  // A given font and no canvas: layout and pointer dispatch only.
  explicit Context(Font font);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  View* root() { return root_.get(); }
  const Font& font() const { return font_; }
  Canvas* canvas() { return canvas_.get(); }

  // The window size in points; layoutFor also lays the tree out at once.
  void resize(int width, int height);
  void layoutFor(int width, int height);

  // Pointer events in window points.
  void pointerMove(vec2 p);
  void pointerLeave();
  void pointerDown(vec2 p, bool control, bool shift);
  void pointerUp(vec2 p);
  void pointerDouble(vec2 p);
  void pointerSecondary(vec2 p);

  // Makes the view the popup owner; a different current owner is told dismissPopup.
  void setPopup(View* view);
  // Dismisses the popup and forgets the hovered, pressed, popup and tooltip views.
  void clearInteraction();
  // Forgets every tracked view that is `view` or lies inside it.
  void dropInside(View& view);

  // The cursor the window should show: the pressed view's when not the arrow, else
  // the hovered view's.
  CursorStyle cursorStyle() const;

  // Records the frame (tree, popup, tooltip) into the canvas and the canvas into the
  // command buffer, inside the render pass already begun; width and height are the
  // drawable in device pixels. Nothing for an empty drawable or without a canvas.
  void render(VkCommandBuffer commandBuffer, unsigned width, unsigned height, unsigned frameSlot);
  // The CPU half of render: the frame recorded into the canvas, nothing uploaded.
  void drawFrame();
  // Records the frame as render would (which then draws it without recording it
  // again) and answers the canvas's content revision for that drawable: the same
  // value as before means the same pixels. 0 for an empty drawable or without a canvas.
  uint64_t paint(unsigned width, unsigned height);

  // The tooltip's box in window points (x, y, width, height) when one shows now.
  std::optional<vec4> tooltipBox();

  View* hovered() const { return hovered_.get(); }
  View* pressed() const { return pressed_.get(); }
  View* popup() const { return popup_.get(); }
  View* tooltipView() const { return tooltipView_.get(); }
  double tooltipSince() const { return tooltipSince_; }
  vec2 pointer() const { return pointer_; }
  int width() const { return width_; }
  int height() const { return height_; }

  Clock clock = steadySeconds;

private:
  void ensureLayout();
  void updateHover();
  // The popup owner when its popup is open and the owner is in the tree, with its
  // origin in window points.
  View* shownPopup(vec2& origin);
  // Dismisses and forgets the popup owner unless it is `keep`; hover follows.
  void dismissPopupUnless(const View* keep);
  void setHovered(View* view);
  void drawView(View& view);
  void drawTooltip();
  bool hasSize() const { return width_ > 0 && height_ > 0; }

  Font font_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<View> root_;
  ViewRef hovered_;
  ViewRef pressed_;
  ViewRef popup_;
  ViewRef tooltipView_;
  double tooltipSince_ = 0;
  vec2 pointer_;
  int width_ = 0;
  int height_ = 0;
  // The drawable `paint` recorded for, until render draws it; 0 when none.
  unsigned paintedWidth_ = 0;
  unsigned paintedHeight_ = 0;
};

}  // namespace kelvo::ui
