#pragma once
// What the window layer delivers to the program, in window points with the origin at
// the top-left of the window. The entry point forwards each call to the application;
// tests record them. Called on the main thread only.
#include <string>
#include <vector>

#include "common/vecmath.h"

namespace kelvo {

// Frame-strip navigation keys, in the order the application numbers them.
enum class FrameKeyCode : int { Previous = 0, Next = 1, First = 2, Last = 3 };

class WindowInput {
public:
  virtual ~WindowInput() = default;

  // Whether a press there lands on an empty part of the interface's caption row,
  // which moves the window instead of reaching the interface.
  virtual bool captionDrag(vec2 pos) = 0;
  // Whether the interface is panning (a middle-button or wheel pan it accepted).
  virtual bool middlePanning() = 0;
  // The interface's cursor style (0 arrow ... 6 slider move).
  virtual int cursorStyle() = 0;

  virtual void pointerMove(vec2 pos) = 0;
  virtual void pointerLeave() = 0;
  virtual void pointerDown(vec2 pos, bool control, bool shift) = 0;
  virtual void pointerUp(vec2 pos) = 0;
  virtual void pointerDouble(vec2 pos) = 0;
  virtual void pointerSecondary(vec2 pos) = 0;
  virtual void pointerMiddle(vec2 pos) = 0;
  virtual void pointerMiddleUp(vec2 pos) = 0;
  virtual void pointerWheel(vec2 pos, float steps) = 0;
  virtual void pointerPanBy(vec2 delta) = 0;
  virtual void frameKey(FrameKeyCode key) = 0;
  // Files and folders dropped on the window, in the order given.
  virtual void openFiles(const std::vector<std::string>& paths) = 0;
};

}  // namespace kelvo
