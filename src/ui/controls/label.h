#pragma once
// ui::Label: text on one line, fitted to the label's width by its overflow mode, or
// word-wrapped into lines (then its measured height follows the lines). Not
// interactive. Owned by its parent; user-interface thread only.
#include <string>

#include "ui/textLayout.h"
#include "ui/theme.h"
#include "ui/view.h"

namespace kelvo::ui {

class Label : public View {
public:
  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;

  std::string text;
  vec4 color = kLabelDefaultText;
  Overflow overflow = Overflow::Visible;
  int align = 0;  // 0 left, 1 centre, 2 right
};

}  // namespace kelvo::ui
