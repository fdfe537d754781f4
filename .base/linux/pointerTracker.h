#pragma once
// Turns the window system's raw pointer, wheel and key events (GLFW's button, key,
// action and modifier codes) into the program's pointer calls. It keeps what X11
// does not: the pointer position as the last motion reported it (a press is placed
// there, not where the pointer is by the time the press is read), the click slop
// (a primary press that moves less than 6 points before its release is a click at
// the press position), our own double-click count, and the modifier keys, which it
// reports to setKeyState. Main thread only; times come from the caller.
#include "common/vecmath.h"
#include "windowInput.h"

namespace kelvo {

class PointerTracker {
public:
  // A primary press moving less than this far (in points) stays a click.
  static constexpr float kClickSlop = 6.0f;
  // A second press this soon after the previous one, within the slop of it, is a double.
  static constexpr double kDoubleClickSeconds = 0.5;
  // Points a horizontal or Shift+wheel notch pans by.
  static constexpr float kWheelPanPoints = 40.0f;

  enum class Press { Interface, MoveWindow, Ignored };

  explicit PointerTracker(WindowInput& input) : input_(input) {}

  // The pointer moved to pos (points).
  void move(vec2 pos);
  void leave();
  // A GLFW button press at the last known position, `time` in seconds. MoveWindow:
  // the press is on the caption and the window layer moves the window; nothing reached
  // the interface, and the matching release will not either.
  Press press(int button, int mods, double time);
  void release(int button, int mods);
  // A GLFW scroll: a plain vertical wheel zooms or steps; a horizontal wheel, or a
  // vertical one with Shift, pans where the interface allows it.
  void scroll(double xOffset, double yOffset, int mods);
  // A GLFW key event; true when it asks to quit (Ctrl+Q).
  bool key(int key, int action, int mods);
  // The window layer handed the move to the window manager, which keeps the rest of
  // the drag (its release included) to itself.
  void windowMoveHandedOver() { movingWindow_ = false; }
  bool movingWindow() const { return movingWindow_; }
  // The window lost the keyboard: no modifier is held any more as far as we know.
  void focusLost();

  vec2 position() const { return position_; }
  bool tracking() const { return tracking_; }

private:
  void syncModifiers(int mods);

  WindowInput& input_;
  vec2 position_;
  bool tracking_ = false;   // a primary press reached the interface and is not released
  bool pastSlop_ = false;   // since that press the pointer left the slop
  bool movingWindow_ = false;
  vec2 pressPos_;
  // The previous primary press, for double clicks.
  bool lastPressWasClick_ = false;
  double lastPressTime_ = -1e9;
  vec2 lastPressPos_;
  int clickCount_ = 0;
  // Modifier keys held, left and right apart (GLFW reports a modifier's own press
  // with the state from before it).
  bool shift_[2] = {false, false};
  bool control_[2] = {false, false};
  bool alt_[2] = {false, false};
};

}  // namespace kelvo
