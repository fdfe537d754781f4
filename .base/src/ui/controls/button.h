#pragma once
// ui::Button: a push button showing an icon or a centred text on a rounded face that
// follows the pointer (rest, hovered, pressed) and dims to half alpha when disabled.
// Its click calls onClick while enabled. Its text, icon and face at rest are either
// set or bound: a bound button reads them again whenever it is drawn. Owned by its parent;
// the icon is borrowed from the icon atlas. User-interface thread only.
#include <functional>
#include <string>

#include "ui/theme.h"
#include "ui/view.h"

namespace kelvo::ui {

struct Icon;

class Button : public View {
public:
  Button();

  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;
  void click() override;
  // The text, read again from `textOf` when it is bound.
  const std::string& shownText();
  // The face at rest (`background`), read again from `faceOf` when it is bound.
  const vec4& shownFace();
  // The icon, read again from `iconOf` when it is bound.
  const Icon* shownIcon();

  std::string text;
  std::function<std::string()> textOf;  // when set, the text shown
  std::function<vec4()> faceOf;         // when set, the face at rest
  const Icon* icon = nullptr;
  std::function<const Icon*()> iconOf;  // when set, the icon shown
  vec4 textColor = kControlText;
  vec4 hoverColor = kControlHoverFace;
  vec4 pressColor = kControlPressedFace;
  std::function<void()> onClick;
};

}  // namespace kelvo::ui
