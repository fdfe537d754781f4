#pragma once
// ui::Column and ui::Stack: vertical layout. The visible children (a bound visibility
// and enabled state read again at each measure and layout) are measured at the
// inner width (the width less a margin on each side) and placed one under the other
// with `spacing` between them. A column's height follows its content; a stack keeps
// the size its parent gives it and scrolls its content by `scroll` points, clamped to
// the content at each layout. A child measuring a non-finite or negative height gets 0.
// Not interactive. Owned by their parent; user-interface thread only.
#include "ui/view.h"

namespace kelvo::ui {

class Column : public View {
public:
  Column();

  // (width, the content height with both margins), or (width, margin) when empty.
  vec2 measure(const Font& font, float width) override;
  // Places the children and sets the column's own height to the content height.
  void layout(const Font& font) override;

  float margin = 12;
  float spacing = 8;
};

class Stack : public View {
public:
  void layout(const Font& font) override;
  // Scrolls the content up by dy points (down for a negative dy).
  void scrollBy(float dy) { scroll -= dy; }

  float margin = 0;
  float spacing = 0;
  float scroll = 0;  // points scrolled down from the top
};

}  // namespace kelvo::ui
