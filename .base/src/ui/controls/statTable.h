#pragma once
// ui::StatTable: a two-column table of names and values, one row per line. Each row
// is a pair of labels, both children of the table (the rows list points at them and
// must not outlive them: rows are added, never removed); a long value is cut with
// "…" so that it never reaches the name plus a 6-point gap. Not interactive. Owned by
// its parent; user-interface thread only.
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/label.h"
#include "ui/view.h"

namespace kelvo::ui {

class StatTable : public View {
public:
  using View::add;
  // Appends a row named `name`; returns its value label, which the caller fills.
  Label& add(std::string name);

  // (width, the rows' height with rowSpacing between them), 0 high without rows.
  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;

  float rowSpacing = 2;
  std::vector<std::pair<Label*, Label*>> rows;  // (name, value)
};

}  // namespace kelvo::ui
