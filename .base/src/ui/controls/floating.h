#pragma once
// ui::Floating: a movable, resizable panel floating above the interface. Its content is
// its child, laid out 3 points inside its edges; with `fitHeight` the panel's height
// follows the child's. Dragging moves it (it may leave the window); dragging from the
// bottom-right 14 x 14 corner resizes it, never below 160 x 100. Position and size
// snap to half points. A non-finite position counts as 0 and a non-finite size as the
// minimum. Owned by its parent; user-interface thread only.
#include "ui/view.h"

namespace kelvo::ui {

class Floating : public View {
public:
  static constexpr vec2 kMinimumSize{160, 100};

  struct Snapshot {
    vec2 pos;
    vec2 size;
  };

  Floating();

  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;
  void press() override;
  void drag(vec2 delta) override;
  void release() override;
  CursorStyle cursorStyle() const override;

  bool fitHeight = false;
  Snapshot pressSnapshot;  // pos and size at the last press
  bool resizing = false;

private:
  bool inResizeCorner() const;
};

}  // namespace kelvo::ui
