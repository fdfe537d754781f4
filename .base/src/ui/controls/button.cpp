/*
 * Draws a push button and forwards its click. The face colour comes from the view's pressed and
 * hovered flags, or else the resting face, and is halved in alpha when the button is disabled.
 * When an icon is shown it is centred and takes the place of the text. The shown* accessors write
 * the bound values back into text, icon and background, so each draw shows what the bindings
 * return at that moment.
 */
#include "ui/controls/button.h"

#include <algorithm>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"

namespace kelvo::ui {
namespace {

constexpr float kHeight = 20;
constexpr float kRadius = 4;

vec4 dimmedUnless(bool enabled, vec4 color) {
  if (!enabled) color.w *= 0.5f;
  return color;
}

}  // namespace

Button::Button() {
  interactive = true;
  background = kControlFace;
}

vec2 Button::measure(const Font& /*font*/, float width) { return {width, kHeight}; }

void Button::draw(Canvas& canvas) {
  const vec4 face = pressed ? pressColor : hovered ? hoverColor : shownFace();
  canvas.rect({0, 0}, size, dimmedUnless(enabled, face), kRadius);
  if (const Icon* glyph = shownIcon()) {
    canvas.icon({std::max((size.x - glyph->size.x) / 2, 0.0f), std::max((size.y - glyph->size.y) / 2, 0.0f)}, *glyph);
    return;
  }
  const Font& font = canvas.font();
  const std::string& shown = shownText();
  // Centred, but pinned to the left edge (x 0) once the text is wider than the button.
  const float x = std::max((size.x - font.textWidth(shown)) / 2, 0.0f);
  canvas.text({x, (size.y - font.lineHeight()) / 2}, dimmedUnless(enabled, textColor), shown);
}

const std::string& Button::shownText() {
  if (textOf) text = textOf();
  return text;
}

const Icon* Button::shownIcon() {
  if (iconOf) icon = iconOf();
  return icon;
}

const vec4& Button::shownFace() {
  if (faceOf) background = faceOf();
  return background;
}

void Button::click() {
  if (enabled) callHook(onClick);
}

}  // namespace kelvo::ui
