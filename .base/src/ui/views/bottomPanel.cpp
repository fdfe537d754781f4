#include "ui/views/bottomPanel.h"

#include <algorithm>

#include "ui/canvas.h"
#include "ui/views/nodeEditor.h"
#include "ui/theme.h"

namespace kelvo::ui {

BottomPanel::BottomPanel() {
  interactive = true;
  clip = true;
  background = kBottomPanelBackground;
  editor = &add<NodeEditor>();
}

void BottomPanel::layout(const Font& font) {
  editor->pos = {0, kToolbarHeight};
  editor->size = {size.x, std::max(size.y - kToolbarHeight, 0.0f)};
  View::layout(font);
}

void BottomPanel::drawOverlay(Canvas& canvas) { canvas.rect({0, 0}, {size.x, 1}, kBorderColor); }

// Presses on the toolbar's buttons go to the buttons; what reaches the panel above the
// editor is the row's empty space.
void BottomPanel::press() { resizing = !collapsed && pointer.y < kToolbarHeight; }

void BottomPanel::release() { resizing = false; }

void BottomPanel::drag(vec2 delta) {
  if (!resizing) return;
  preferredHeight = std::max(std::min(preferredHeight - delta.y, std::max(maxHeight, kMinHeight)), kMinHeight);
}

CursorStyle BottomPanel::cursorStyle() const {
  return !collapsed && (resizing || pointer.y < kToolbarHeight) ? CursorStyle::sizeNS : CursorStyle::arrow;
}

}  // namespace kelvo::ui
