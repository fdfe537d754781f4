/*
 * Reads its value, switch state, label and range through optional bound functions whenever it
 * draws or handles input, else from its plain fields. press copies the value into dragValue and
 * notes whether the switch was hit. drag adds scaled deltas to dragValue, clamps it, may snap the
 * result to a detent and reports it. click toggles the switch only when press and release both
 * fall in its zone, and release ends the gesture. dragValue keeps the unsnapped position, so a
 * detent never holds the drag in place.
 */
#include "ui/controls/slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/platform.h"
#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kRadius = 4;
constexpr float kTextInset = 8;
// The switch drawn without its icons.
constexpr vec2 kSwitchTrack{18, 10};
constexpr float kSwitchKnobRadius = 3.5f;

}  // namespace

Slider::Slider() { interactive = true; }

vec2 Slider::measure(const Font& font, float width) {
  refreshRange();
  return {width, font.lineHeight() + 4};
}

void Slider::refreshRange() {
  if (maxOf) max = maxOf();
}

void Slider::bind(std::function<float()> getter, std::function<void(float)> setter) {
  get = std::move(getter);
  onChange = std::move(setter);
}

float Slider::shownValue() const {
  // While held, value is shown rather than get(), so what the owner reports back does not fight
  // the drag.
  const float v = get && !pressed && !dragging ? get() : value;
  if (std::isfinite(v)) return v;
  // +inf shows as max; -inf and NaN show as min.
  if (std::isinf(v) && v > 0) return max;
  return min;
}

bool Slider::shownOn() const { return getOn ? getOn() : switchOn; }

std::string Slider::shownLabel() const { return labelOf ? labelOf() : label; }

std::string Slider::valueText() const {
  const float v = shownValue();
  // A first snprintf only measures; the second writes into the string, whose size + 1 counts the
  // terminating NUL the string already stores.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, v);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, v);
  return text + suffix;
}

void Slider::draw(Canvas& canvas) {
  if (gradient) {
    canvas.gradient({0, 0}, size, gradientFrom, gradientTo, kRadius);
  } else {
    canvas.rect({0, 0}, size, kControlFace, kRadius);
  }
  const Font& font = canvas.font();
  const float textY = (size.y - font.lineHeight()) / 2;
  if (hasSwitch) {
    if (const Icon* icon = Icons::instance().get(shownOn() ? "On" : "Off")) {
      canvas.icon({3, (size.y - std::min(size.y, 20.0f)) / 2}, *icon);
    } else {
      canvas.rect({3, (size.y - kSwitchTrack.y) / 2}, kSwitchTrack, shownOn() ? kSwitchOnColor : kSwitchOffColor,
                  kSwitchTrack.y / 2);
      // The track starts at x 3 and is 18 wide; the knob sits at x 16 when on and x 8 when off.
      canvas.disc({shownOn() ? 16.0f : 8.0f, size.y / 2}, kSwitchKnobRadius, kSwitchKnobColor);
    }
  }
  canvas.text({hasSwitch ? kSwitchZone + 3 : kTextInset, textY}, kLabelText, shownLabel());
  const std::string text = valueText();
  canvas.text({std::max(size.x - kTextInset - font.textWidth(text), 0.0f), textY}, kSliderValueText, text);
}

void Slider::press() {
  refreshRange();
  switchPressed = inSwitchZone();
  // Syncs value from the getter, so drag compares its result with the bound value.
  if (get) value = get();
  dragValue = shownValue();
  // Set even for a switch press, so release still sends onRelease.
  dragging = true;
  callHook(onPress);
}

void Slider::drag(vec2 delta) {
  if (switchPressed) return;
  const float range = max - min;
  const float track = size.x - (hasSwitch ? kSwitchZone : 0);
  if (range == 0 || !(track > 0)) return;
  // With a range of 1, a 200-point track and sensitivity 1, a 50-point delta moves the value by
  // 0.25.
  const float moved = dragValue + range * (delta.x / track) * sensitivity;
  // A non-finite step (an unusable range or sensitivity) leaves the value alone.
  if (!std::isfinite(moved)) return;
  dragValue = std::min(std::max(moved, min), max);
  float result = dragValue;
  if (!keyDown(Key::Option) && !detents.empty()) {
    // detentRadius turned into value units: range 1, track 200 and radius 5 give 0.025; the first
    // listed detent within that distance wins.
    const float snap = range * detentRadius * sensitivity / track;
    const auto detent =
        std::find_if(detents.begin(), detents.end(), [&](float d) { return std::fabs(d - dragValue) <= snap; });
    if (detent != detents.end()) result = *detent;
  }
  // An unchanged result, such as one held on a detent, sends no onChange.
  if (result == value) return;
  value = result;
  callHook(onChange, result);
}

void Slider::click() {
  if (!switchPressed || !inSwitchZone()) return;
  // Flipped from the shown state, so a bound switch toggles what getOn() reports rather than a
  // stale switchOn.
  switchOn = !shownOn();
  callHook(onToggle, switchOn);
}

void Slider::release() {
  switchPressed = false;
  if (!dragging) return;
  dragging = false;
  callHook(onRelease);
}

CursorStyle Slider::cursorStyle() const { return switchPressed || inSwitchZone() ? CursorStyle::arrow : CursorStyle::sliderMove; }

}  // namespace kelvo::ui
