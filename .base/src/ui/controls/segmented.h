#pragma once
// ui::Segmented: a row of mutually exclusive segments of equal width; a click selects
// the segment under the pointer and reports it through onChange. Each segment may
// carry a tooltip of its own. `labels` and `tooltips` always have the same length
// (add keeps them so). Owned by its parent; user-interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "ui/view.h"

namespace kelvo::ui {

class Segmented : public View {
public:
  Segmented();

  using View::add;
  // Appends a segment.
  void add(std::string label, std::string tooltip);
  // The segment under a local x: -1 without segments or width, else x's share of the
  // width, clamped to the segments.
  int indexAt(float x) const;

  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;
  void click() override;
  // The segment under p with a tooltip makes the view the answer, that segment
  // pending, unless a child or the view's own tooltip answers first.
  View* tooltipAt(const vec2& p) override;
  // The pending segment's tooltip, else the view's own.
  const std::string& tooltipText() override;

  int selected = 0;
  std::function<void(int)> onChange;
  std::vector<std::string> labels;
  std::vector<std::string> tooltips;
  int tooltipSegment = -1;
};

}  // namespace kelvo::ui
