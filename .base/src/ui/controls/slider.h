#pragma once
// ui::Slider: a labelled number changed by dragging horizontally anywhere on it (there
// is no thumb); one track width of drag covers `sensitivity` times the range. The value
// snaps to the detents within 5 points of pointer travel unless Option is held. An
// optional on/off switch takes the leftmost 26 points: a press there toggles it on
// release and never changes the value.
//
// A gesture runs from press (onPress) through any number of onChange to release
// (onRelease). The owner sets `value` directly (no callback) except during a gesture,
// or binds the slider to its parameter (bind): unless held, a bound slider shows get()
// and, bound to a switch state, its switch shows getOn().
// A non-finite value is drawn and dragged from as its nearest value in [min, max] (NaN
// as min). The upper end may be bound too (maxOf), read at each measure and press.
// Owned by its parent; user-interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "ui/view.h"

namespace kelvo::ui {

class Slider : public View {
public:
  // The switch's width at the left end.
  static constexpr float kSwitchZone = 26;

  Slider();

  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;
  void press() override;
  void drag(vec2 delta) override;
  void click() override;
  void release() override;
  CursorStyle cursorStyle() const override;

  // `get` and `onChange` in one: the slider shows what get() returns and a drag calls set.
  void bind(std::function<float()> getter, std::function<void(float)> setter);

  // The value as drawn: get() when bound and not held, else `value`; its nearest value
  // in range when not finite.
  float shownValue() const;
  // The switch as drawn: getOn() when bound, else `switchOn`.
  bool shownOn() const;
  // The label as drawn: labelOf() when set, else `label`.
  std::string shownLabel() const;
  // The value's text: `decimals` decimals, then the suffix.
  std::string valueText() const;
  // `max`, read again from `maxOf` when it is bound.
  void refreshRange();

  std::string label;
  std::string suffix;
  float value = 0;
  float min = 0;
  float max = 1;
  int decimals = 2;
  bool gradient = false;
  vec4 gradientFrom;
  vec4 gradientTo;
  std::vector<float> detents;
  float detentRadius = 5;  // points of pointer travel
  float sensitivity = 1;
  bool hasSwitch = false;
  bool switchOn = true;
  std::function<void()> onPress;
  std::function<void(float)> onChange;
  std::function<void()> onRelease;
  std::function<void(bool)> onToggle;
  std::function<float()> get;
  std::function<float()> maxOf;
  std::function<bool()> getOn;
  std::function<std::string()> labelOf;
  float dragValue = 0;
  bool switchPressed = false;
  bool dragging = false;

private:
  bool inSwitchZone() const { return hasSwitch && pointer.x < kSwitchZone; }
};

}  // namespace kelvo::ui
