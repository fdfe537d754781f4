/*
 * Builds a title label and a close button once; layout centres the title in the 20-point row, cut
 * with an ellipsis, and puts the button as a 20-point square at the right end.
 */
#include "ui/controls/panelHeader.h"

#include <algorithm>
#include <utility>

#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {

PanelHeader::PanelHeader(std::string text, vec4 titleColor) {
  title = &add<Label>();
  title->text = std::move(text);
  title->color = titleColor;
  title->overflow = Overflow::EllipsisEnd;
  close = &add<Button>();
  close->icon = Icons::instance().get("Close");
  close->tooltip = "Close";
  close->background = kTransparent;
}

vec2 PanelHeader::measure(const Font& /*font*/, float width) { return {width, kHeight}; }

void PanelHeader::layout(const Font& font) {
  title->pos = {0, (kHeight - font.lineHeight()) / 2};
  // The title leaves 28 points for the button and a gap: a 200-wide header gives a 172-wide title
  // and a button at x 180.
  title->size = {std::max(size.x - 28, 0.0f), font.lineHeight()};
  close->pos = {size.x - kHeight, 0};
  close->size = {kHeight, kHeight};
  View::layout(font);
}

}  // namespace kelvo::ui
