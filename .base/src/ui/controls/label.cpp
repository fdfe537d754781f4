/*
 * Resolves its text through shownText before each measure, layout and draw, so a bound textOf is
 * read again at every pass and stored in text. layout records whether the fitted line differs from
 * the full text, tooltipText relies on that flag, and draw lays out wrapped lines or one fitted
 * line and aligns each one.
 */
#include "ui/controls/label.h"

#include <algorithm>
#include <vector>

#include "ui/canvas.h"
#include "ui/font.h"

namespace kelvo::ui {

const std::string& Label::shownText() {
  if (textOf) text = textOf();
  return text;
}

vec2 Label::measure(const Font& font, float width) {
  shownText();
  // A width of 0 or less falls back to a single line height, even in wrap mode.
  if (overflow == Overflow::Wrap && width > 0) {
    const auto lines = wrapLines(font, text, width);
    return {width, static_cast<float>(lines.size()) * font.lineHeight()};
  }
  return {width, font.lineHeight()};
}

void Label::layout(const Font& font) {
  View::layout(font);
  // Wrapped text is never counted as cut; only a fitted line that differs from the full text is.
  cut_ = overflow != Overflow::Wrap && fittedText(font, shownText(), size.x, overflow) != text;
}

const std::string& Label::tooltipText() {
  if (!tooltipWhenCut) return View::tooltipText();
  // Cleared when not cut, so a whole text from an earlier cut layout does not linger.
  tooltip = cut_ ? shownText() : std::string();
  return tooltip;
}

void Label::draw(Canvas& canvas) {
  View::draw(canvas);
  shownText();
  const Font& font = canvas.font();
  const std::vector<std::string> lines = overflow == Overflow::Wrap
                                             ? wrapLines(font, text, size.x)
                                             : std::vector<std::string>{fittedText(font, text, size.x, overflow)};
  float y = 0;
  for (const std::string& line : lines) {
    const float free = size.x - font.textWidth(line);
    // With a width of 100 and a 60-point line, free is 40: centre puts the line at 20 and right at
    // 40; a line wider than the label gives a negative free, clamped to 0 below.
    const float x = align == 1 ? free / 2 : align == 2 ? free : 0;
    canvas.text({std::max(x, 0.0f), y}, color, line);
    y += font.lineHeight();
  }
}

}  // namespace kelvo::ui
