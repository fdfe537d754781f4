/*
 * Lays children out top to bottom for both Column and Stack in two passes. measureRows skips
 * hidden children and measures the rest at the inner width. placeRows then positions, sizes and
 * lays out each child in turn. A Column takes the content height as its own; a Stack keeps its
 * height and shifts the rows by a clamped scroll.
 */
#include "ui/controls/column.h"

#include <algorithm>
#include <vector>

#include "ui/theme.h"

namespace kelvo::ui {
namespace {

// The visible children of a vertical layout with their measured heights.
struct Rows {
  std::vector<std::pair<View*, float>> rows;
  float inner = 0;    // width of every row
  float content = 0;  // both margins, the rows and the spacing between them
};

Rows measureRows(View& view, const Font& font, float width, float margin, float spacing) {
  Rows r;
  margin = finiteOr(margin, 0);
  spacing = finiteOr(spacing, 0);
  r.inner = std::max(finiteOr(width - 2 * margin, 0), 0.0f);
  float sum = 0;
  for (auto& child : view.children) {
    if (child->refreshHidden()) continue;
    child->refreshEnabled();
    const float h = std::max(finiteOr(child->measure(font, r.inner).y, 0), 0.0f);
    r.rows.emplace_back(child.get(), h);
    sum += h + spacing;
  }
  // Each row added one spacing too many, and the last is taken back. Example: margin 12, spacing
  // 8, rows 20 and 30 give 12 + 28 + 38 - 8 + 12 = 82.
  r.content = r.rows.empty() ? margin : margin + sum - spacing + margin;
  return r;
}

void placeRows(const Rows& r, const Font& font, float margin, float top, float spacing) {
  float y = top;
  for (const auto& [child, h] : r.rows) {
    child->pos = {finiteOr(margin, 0), y};
    child->size = {r.inner, h};
    child->layout(font);
    y += h + finiteOr(spacing, 0);
  }
}

}  // namespace

Column::Column() { background = kColumnBackground; }

vec2 Column::measure(const Font& font, float width) {
  return {width, measureRows(*this, font, width, margin, spacing).content};
}

void Column::layout(const Font& font) {
  const Rows r = measureRows(*this, font, size.x, margin, spacing);
  placeRows(r, font, margin, finiteOr(margin, 0), spacing);
  size.y = r.content;
}

void Stack::layout(const Font& font) {
  const Rows r = measureRows(*this, font, size.x, margin, spacing);
  // Only content taller than the stack can scroll; shorter content pins scroll at 0.
  const float overflow = std::max(finiteOr(r.content - size.y, 0), 0.0f);
  scroll = std::clamp(finiteOr(scroll, 0), 0.0f, overflow);
  placeRows(r, font, margin, finiteOr(margin, 0) - scroll, spacing);
}

}  // namespace kelvo::ui
