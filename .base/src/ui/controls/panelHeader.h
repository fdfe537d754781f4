#pragma once
// A floating panel's header row: its title at the left and a close button at the
// right end, 20 points high. The panel sets the close button's onClick. UI thread.
#include <string>

#include "common/vecmath.h"
#include "ui/controls/button.h"
#include "ui/controls/label.h"
#include "ui/view.h"

namespace kelvo::ui {

class PanelHeader : public View {
public:
  static constexpr float kHeight = 20;

  PanelHeader(std::string text, vec4 titleColor);
  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;

  Label* title = nullptr;
  Button* close = nullptr;
};

}  // namespace kelvo::ui
