/*
 * Builds the about panel's content: a close button, a centred title and two wrapped, centred
 * labels. Layout stacks them with a 14-point side margin and sets the panel's own height from the
 * last label, so the height is only known after layout runs.
 */
#include "ui/views/aboutPanel.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ui/controls/button.h"
#include "ui/controls/label.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr int kVersion[3] = {2, 0, 0};

}  // namespace

std::string productTitle() {
  // Three small ints in "v%d.%d.%d" fit easily in 48 bytes, and snprintf truncates rather than
  // overruns if they ever grew.
  char version[48];
  std::snprintf(version, sizeof version, "v%d.%d.%d", kVersion[0], kVersion[1], kVersion[2]);
  return std::string("Kelvo ") + version;
}

AboutPanel::AboutPanel(std::function<void()> onClose) {
  // Children are added in this order, so the close button is drawn first and is hit last among its
  // siblings.
  closeButton = &add<Button>();
  closeButton->icon = Icons::instance().get("Close");
  closeButton->tooltip = "Close";
  closeButton->background = kTransparent;
  closeButton->onClick = std::move(onClose);

  title = &add<Label>();
  title->text = productTitle();
  title->color = kTitleText;
  title->align = 1;

  description = &add<Label>();
  description->text = "Image processing for astrophotography.";
  credits = &add<Label>();
  credits->text =
      "Can use the ASTAP star database, StarNet and GraXpert when they are installed; each is used under its own "
      "licence.";
  for (Label* label : {description, credits}) {
    label->color = kLabelText;
    label->overflow = Overflow::Wrap;
    label->align = 1;
  }
}

void AboutPanel::layout(const Font& font) {
  const float lineHeight = font.lineHeight();
  // Clamped at zero, so a panel narrower than its two margins gives the labels no width instead of
  // a negative one.
  const float width = std::max(size.x - 28, 0.0f);
  closeButton->pos = {size.x - 26, 6};
  closeButton->size = {20, 20};
  // Centres the title's line in the close button's 20-point row: with a 16-point line height, y =
  // 6 + 2 = 8.
  title->pos = {14, 6 + (20 - lineHeight) / 2};
  title->size = {width, lineHeight};
  description->pos = {14, 36};
  description->size = {width, description->measure(font, width).y};
  credits->pos = {14, description->pos.y + description->size.y + 8};
  credits->size = {width, credits->measure(font, width).y};
  // With description at y 36 and height 32, credits start at 76; with a credits height of 48 the
  // panel becomes 76 + 48 + 14 = 138 tall.
  size.y = credits->pos.y + credits->size.y + 14;
  // Children are laid out after their sizes are set here, so each label wraps at the width just
  // given.
  View::layout(font);
}

}  // namespace kelvo::ui
