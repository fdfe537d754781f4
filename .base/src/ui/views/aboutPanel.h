#pragma once
// ui::AboutPanel: the content of the about panel: the product's name and version, a
// line on what it is for and the credits for the outside tools it can use, with a
// close button calling the callback given at construction. Its height follows its
// last row, so a floating panel fitted to it grows with the text.
//
// Owns its four views (children). User-interface thread only.
#include <functional>
#include <string>

#include "ui/view.h"

namespace kelvo::ui {

class Button;
class Label;

// "Kelvo v2.0.0": the application button's tooltip and the about panel's title.
std::string productTitle();

class AboutPanel : public View {
public:
  explicit AboutPanel(std::function<void()> onClose);

  void layout(const Font& font) override;

  Button* closeButton = nullptr;
  Label* title = nullptr;
  Label* description = nullptr;
  Label* credits = nullptr;
};

}  // namespace kelvo::ui
