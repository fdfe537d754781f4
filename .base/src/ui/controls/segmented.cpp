/*
 * Splits its width into equal segments, one per label. indexAt maps an x to a segment and is
 * shared by click and the tooltip lookup. draw paints the face, the selected segment's highlight
 * and the centred labels. tooltipAt stores the hovered segment in tooltipSegment for the
 * tooltipText call that follows, so the two run in that order.
 */
#include "ui/controls/segmented.h"

#include <algorithm>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kHeight = 20;
constexpr float kRadius = 4;

}  // namespace

Segmented::Segmented() { interactive = true; }

void Segmented::add(std::string label, std::string tip) {
  labels.push_back(std::move(label));
  tooltips.push_back(std::move(tip));
}

int Segmented::indexAt(float x) const {
  const int count = static_cast<int>(labels.size());
  // The negated test also catches a NaN width.
  if (count == 0 || !(size.x > 0)) return -1;
  // On a 300-wide view with 3 segments, x 150 gives 1.5, so segment 1; x 300 gives 3, clamped to
  // 2.
  const float share = x / size.x * static_cast<float>(count);
  // A negative or NaN share falls to the first segment.
  if (!(share >= 0)) return 0;
  // The float min keeps huge shares in range before the cast to int.
  return std::min(static_cast<int>(std::min(share, static_cast<float>(count))), count - 1);
}

vec2 Segmented::measure(const Font& /*font*/, float width) { return {width, kHeight}; }

void Segmented::draw(Canvas& canvas) {
  canvas.rect({0, 0}, size, kControlFace, kRadius);
  const int count = static_cast<int>(labels.size());
  if (count == 0) return;
  const float s = size.x / static_cast<float>(count);
  // An out-of-range selection draws no highlight and leaves every label in the other colour.
  if (selected >= 0 && selected < count) {
    const float x = s * static_cast<float>(selected);
    canvas.rect({x, 0}, {s, size.y}, kControlSelectedFace, kRadius);
    // Square off the inner edges, so the selection meets its neighbours flush.
    if (selected > 0) canvas.rect({x, 0}, {kRadius, size.y}, kControlSelectedFace);
    if (selected < count - 1) canvas.rect({x + s - kRadius, 0}, {kRadius, size.y}, kControlSelectedFace);
  }
  const Font& font = canvas.font();
  for (int i = 0; i < count; ++i) {
    const std::string& label = labels[static_cast<size_t>(i)];
    // A label wider than its segment starts left of the segment's edge.
    const float x = static_cast<float>(i) * s + (s - font.textWidth(label)) / 2;
    canvas.text({x, (size.y - font.lineHeight()) / 2}, i == selected ? kControlSelectedText : kControlOtherText, label);
  }
}

void Segmented::click() {
  const int index = indexAt(pointer.x);
  // Clicking the selected segment, or a view with no segments, fires nothing.
  if (index < 0 || index == selected) return;
  selected = index;
  callHook(onChange, index);
}

View* Segmented::tooltipAt(const vec2& p) {
  // Reset first, so a segment from an earlier hover cannot answer.
  tooltipSegment = -1;
  if (hidden || !contains(p)) return nullptr;
  View* found = View::tooltipAt(p);
  // A child's tooltip wins over the segments.
  if (found && found != this) return found;
  const int index = indexAt(p.x);
  if (index >= 0 && static_cast<size_t>(index) < tooltips.size() && !tooltips[static_cast<size_t>(index)].empty()) {
    tooltipSegment = index;
    return this;
  }
  return found;
}

const std::string& Segmented::tooltipText() {
  if (tooltipSegment >= 0 && static_cast<size_t>(tooltipSegment) < tooltips.size()) {
    return tooltips[static_cast<size_t>(tooltipSegment)];
  }
  return View::tooltipText();
}

}  // namespace kelvo::ui
