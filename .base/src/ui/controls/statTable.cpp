/*
 * Builds a two-column table out of pairs of labels. `add` creates a name label and a value label
 * as children and records the pair in `rows`. `measure` stacks the rows, and `layout` puts each
 * name at the left and its value right-aligned on the same line. `layout` reads the table's own
 * `size`, so it needs the size set before it runs.
 */
#include "ui/controls/statTable.h"

#include <algorithm>

#include "ui/font.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kGap = 6;  // between a name and its value

}  // namespace

Label& StatTable::add(std::string name) {
  Label& nameLabel = View::add<Label>();
  nameLabel.text = std::move(name);
  Label& valueLabel = View::add<Label>();
  for (Label* label : {&nameLabel, &valueLabel}) {
    label->color = kLabelText;
    label->overflow = Overflow::EllipsisEnd;
  }
  rows.emplace_back(&nameLabel, &valueLabel);
  return valueLabel;
}

vec2 StatTable::measure(const Font& font, float width) {
  if (rows.empty()) return {width, 0};
  const auto n = static_cast<float>(rows.size());
  return {width, n * font.lineHeight() + (n - 1) * rowSpacing};
}

void StatTable::layout(const Font& font) {
  const float line = font.lineHeight();
  float y = 0;
  for (auto& [name, value] : rows) {
    const float nameWidth = font.textWidth(name->shownText());
    name->pos = {0, y};
    name->size = {std::min(nameWidth, size.x), line};
    // The value gets at most the width left after the full name and the gap, and never less than
    // zero. For example, with `size.x` 100 and a name 60 wide, the value gets at most 34 points,
    // so any longer value is left to the `EllipsisEnd` set in `add`.
    const float valueWidth = std::min(font.textWidth(value->shownText()), std::max(size.x - nameWidth - kGap, 0.0f));
    value->pos = {size.x - valueWidth, y};
    value->size = {valueWidth, line};
    name->layout(font);
    value->layout(font);
    y += line + rowSpacing;
  }
}

}  // namespace kelvo::ui
