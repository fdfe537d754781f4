#pragma once
// ui::Label: text on one line, fitted to the label's width by its overflow mode, or
// word-wrapped into lines (then its measured height follows the lines). Its text is
// either set or bound: a bound label reads its text again whenever it is measured or
// drawn. Not interactive. Owned by its parent; user-interface thread only.
#include <functional>
#include <string>

#include "ui/textLayout.h"
#include "ui/theme.h"
#include "ui/view.h"

namespace kelvo::ui {

class Label : public View {
public:
  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;
  // The text, read again from `textOf` when it is bound; what lays the label out
  // measures this.
  const std::string& shownText();

  std::string text;
  std::function<std::string()> textOf;  // when set, the text shown
  vec4 color = kLabelDefaultText;
  Overflow overflow = Overflow::Visible;
  int align = 0;  // 0 left, 1 centre, 2 right
};

}  // namespace kelvo::ui
