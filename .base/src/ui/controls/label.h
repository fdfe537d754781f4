#pragma once
// ui::Label: text on one line, fitted to the label's width by its overflow mode, or
// word-wrapped into lines (then its measured height follows the lines). Its text is
// either set or bound: a bound label reads its text again whenever it is measured or
// drawn. Not interactive; it may show its whole text as its tooltip while it is cut. Owned by its parent; user-interface thread only.
#include <functional>
#include <string>

#include "ui/textLayout.h"
#include "ui/theme.h"
#include "ui/view.h"

namespace kelvo::ui {

class Label : public View {
public:
  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;
  // The text, read again from `textOf` when it is bound; what lays the label out
  // measures this.
  const std::string& shownText();
  // With `tooltipWhenCut`, the whole text while it is cut at the label's width.
  const std::string& tooltipText() override;

  std::string text;
  std::function<std::string()> textOf;  // when set, the text shown
  vec4 color = kLabelDefaultText;
  Overflow overflow = Overflow::Visible;
  int align = 0;  // 0 left, 1 centre, 2 right
  bool tooltipWhenCut = false;

private:
  bool cut_ = false;  // as last laid out
};

}  // namespace kelvo::ui
