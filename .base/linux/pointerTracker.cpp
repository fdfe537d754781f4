/*
 * Sits between GLFW's callbacks and WindowInput: each event updates the tracker's state and
 * forwards what the interface should see. A primary press starts tracking, motion is withheld
 * until the pointer leaves the slop, and the release places a click at the press point. Left and
 * right modifier keys are kept apart and published through setKeyState.
 */
#include "pointerTracker.h"

#include <GLFW/glfw3.h>

#include "common/platform.h"
#include "keyState.h"

namespace kelvo {
namespace {

bool withinSlop(vec2 a, vec2 b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  // Squared distances avoid a square root. The test is strict, so dx 3, dy 4 (25 < 36) stays
  // inside, while exactly 6 points leaves.
  return dx * dx + dy * dy < PointerTracker::kClickSlop * PointerTracker::kClickSlop;
}

}  // namespace

void PointerTracker::move(vec2 pos) {
  position_ = pos;
  if (movingWindow_) return;
  if (tracking_ && !pastSlop_) {
    // Small motion after a primary press is swallowed, so the interface sees no drag until the
    // pointer is 6 points away.
    if (withinSlop(pos, pressPos_)) return;
    pastSlop_ = true;
  }
  input_.pointerMove(pos);
}

void PointerTracker::leave() {
  if (!movingWindow_) input_.pointerLeave();
}

PointerTracker::Press PointerTracker::press(int button, int mods, double time) {
  syncModifiers(mods);
  const vec2 pos = position_;
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: movingWindow_ = false; break;
    case GLFW_MOUSE_BUTTON_RIGHT: input_.pointerSecondary(pos); return Press::Interface;
    case GLFW_MOUSE_BUTTON_MIDDLE: input_.pointerMiddle(pos); return Press::Interface;
    default: return Press::Ignored;
  }
  // A press follows only the previous click: within 0.5 s, not earlier in time, and within the
  // slop of it. A third quick click counts 3 and still reaches pointerDouble.
  const bool follows = lastPressWasClick_ && time - lastPressTime_ <= kDoubleClickSeconds &&
                       time >= lastPressTime_ && withinSlop(pos, lastPressPos_);
  clickCount_ = follows ? clickCount_ + 1 : 1;
  lastPressTime_ = time;
  lastPressPos_ = pos;
  lastPressWasClick_ = true;  // until the pointer leaves the slop before the release
  if (clickCount_ >= 2) {
    input_.pointerDouble(pos);
    return Press::Interface;
  }
  if (input_.captionDrag(pos)) {
    movingWindow_ = true;
    // A caption press breaks the click chain, so the next press cannot make a double with it.
    lastPressWasClick_ = false;
    return Press::MoveWindow;
  }
  tracking_ = true;
  pastSlop_ = false;
  pressPos_ = pos;
  input_.pointerDown(pos, (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0);
  return Press::Interface;
}

void PointerTracker::release(int button, int mods) {
  syncModifiers(mods);
  const vec2 pos = position_;
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: break;
    case GLFW_MOUSE_BUTTON_MIDDLE: input_.pointerMiddleUp(pos); return;
    default: return;
  }
  if (movingWindow_) {
    movingWindow_ = false;
    return;
  }
  vec2 at = pos;
  if (tracking_ && !pastSlop_) at = pressPos_;  // a click does not drift
  // A drag that left the slop ends the click chain.
  if (tracking_ && pastSlop_) lastPressWasClick_ = false;
  tracking_ = false;
  input_.pointerUp(at);
}

void PointerTracker::scroll(double xOffset, double yOffset, int mods) {
  syncModifiers(mods);
  const vec2 pos = position_;
  vec2 pan{static_cast<float>(xOffset), 0};
  if (mods & GLFW_MOD_SHIFT) {
    // With Shift, the vertical offset joins the horizontal one and no wheel call is made: xOffset
    // 0 and yOffset -1 pan by -40 points.
    pan.x += static_cast<float>(yOffset);
  } else if (yOffset != 0) {
    input_.pointerWheel(pos, static_cast<float>(yOffset));
  }
  if (pan.x == 0) return;
  // A pan is sent as a short middle-button drag, so it only moves when the interface accepts
  // middle panning at pos.
  input_.pointerMiddle(pos);
  if (input_.middlePanning()) input_.pointerPanBy({pan.x * kWheelPanPoints, 0});
  input_.pointerMiddleUp(pos);
}

bool PointerTracker::key(int key, int action, int mods) {
  const bool down = action != GLFW_RELEASE;
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT: shift_[0] = down; break;
    case GLFW_KEY_RIGHT_SHIFT: shift_[1] = down; break;
    case GLFW_KEY_LEFT_CONTROL: control_[0] = down; break;
    case GLFW_KEY_RIGHT_CONTROL: control_[1] = down; break;
    case GLFW_KEY_LEFT_ALT: alt_[0] = down; break;
    case GLFW_KEY_RIGHT_ALT: alt_[1] = down; break;
    default: break;
  }
  setKeyState(Key::Shift, shift_[0] || shift_[1]);
  setKeyState(Key::Control, control_[0] || control_[1]);
  setKeyState(Key::Option, alt_[0] || alt_[1]);
  if (!down) return false;
  // down includes key repeats, but quitting needs a fresh press; the arrow, Home and End keys step
  // frames on repeats too.
  if (key == GLFW_KEY_Q && (mods & GLFW_MOD_CONTROL) && action == GLFW_PRESS) return true;
  switch (key) {
    case GLFW_KEY_LEFT: input_.frameKey(FrameKeyCode::Previous); break;
    case GLFW_KEY_RIGHT: input_.frameKey(FrameKeyCode::Next); break;
    case GLFW_KEY_HOME: input_.frameKey(FrameKeyCode::First); break;
    case GLFW_KEY_END: input_.frameKey(FrameKeyCode::Last); break;
    default: break;
  }
  return false;
}

void PointerTracker::focusLost() {
  shift_[0] = shift_[1] = control_[0] = control_[1] = alt_[0] = alt_[1] = false;
  syncModifiers(0);
}

// A button or wheel event carries the modifiers as they are now: what it says wins
// over key events the window may have missed while it had no focus.
void PointerTracker::syncModifiers(int mods) {
  if (!(mods & GLFW_MOD_SHIFT)) shift_[0] = shift_[1] = false;
  else if (!shift_[0] && !shift_[1]) shift_[0] = true;
  if (!(mods & GLFW_MOD_CONTROL)) control_[0] = control_[1] = false;
  else if (!control_[0] && !control_[1]) control_[0] = true;
  if (!(mods & GLFW_MOD_ALT)) alt_[0] = alt_[1] = false;
  else if (!alt_[0] && !alt_[1]) alt_[0] = true;
  setKeyState(Key::Shift, shift_[0] || shift_[1]);
  setKeyState(Key::Control, control_[0] || control_[1]);
  setKeyState(Key::Option, alt_[0] || alt_[1]);
}

}  // namespace kelvo
