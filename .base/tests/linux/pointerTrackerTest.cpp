/*
 * Drives PointerTracker with synthetic GLFW events and records what reaches the interface through
 * a WindowInput that logs each call as text. The tests pin down click slop, double-click timing
 * and distance, and window dragging from the caption. They also cover middle-button and wheel
 * handling, frame-stepping keys and Ctrl+Q. Finally, they check how modifiers from keys, buttons
 * and wheel events update the shared keyDown state. The fixture's teardown drops focus so modifier
 * state does not carry into the next test.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "keyState.h"
#include "pointerTracker.h"

namespace kelvo {
namespace {

// Records each call as one line, positions in points.
class RecordingInput : public WindowInput {
public:
  std::vector<std::string> calls;
  bool caption = false;
  bool panning = false;

  // captionDrag and middlePanning answer from the flags, so each case chooses whether a press
  // lands on the caption and whether there is anything to pan.
  bool captionDrag(vec2) override { return caption; }
  bool middlePanning() override { return panning; }
  int cursorStyle() override { return 0; }
  void pointerMove(vec2 p) override { add("move", p); }
  void pointerLeave() override { calls.push_back("leave"); }
  void pointerDown(vec2 p, bool control, bool shift) override {
    add(std::string("down") + (control ? " control" : "") + (shift ? " shift" : ""), p);
  }
  void pointerUp(vec2 p) override { add("up", p); }
  void pointerDouble(vec2 p) override { add("double", p); }
  void pointerSecondary(vec2 p) override { add("secondary", p); }
  void pointerMiddle(vec2 p) override { add("middle", p); }
  void pointerMiddleUp(vec2 p) override { add("middleUp", p); }
  void pointerWheel(vec2 p, float steps) override {
    std::ostringstream s;
    s << "wheel " << steps;
    add(s.str(), p);
  }
  void pointerPanBy(vec2 d) override { add("pan", d); }
  void frameKey(FrameKeyCode key) override { calls.push_back("frameKey " + std::to_string(int(key))); }
  void openFiles(const std::vector<std::string>& paths) override {
    calls.push_back("open " + std::to_string(paths.size()));
  }

private:
  // Writes the call name, then x,y. Floats print in their shortest form, so 30.5 stays 30.5 and
  // 100 prints as 100.
  void add(const std::string& what, vec2 p) {
    std::ostringstream s;
    s << what << " " << p.x << "," << p.y;
    calls.push_back(s.str());
  }
};

class PointerTrackerTest : public ::testing::Test {
protected:
  // Drops focus after each test so modifier state held by keyDown does not leak into the next
  // test.
  void TearDown() override { tracker.focusLost(); }

  RecordingInput input;
  // Built from input, which is declared first and so already exists when the tracker is
  // constructed.
  PointerTracker tracker{input};
};

TEST_F(PointerTrackerTest, ClickStaysAtThePressPositionWithinTheSlop) {
  struct Case {
    float moveBy;
    std::vector<std::string> calls;
  };
  // Motion under 6 points from the press is swallowed, and the release reports the press position.
  // A move of 6 points or more is reported, and the release follows it. For example, 5.99 gives
  // "up 100,100" while 6.0 gives "move 106,100" and then "up 106,100".
  const std::vector<Case> cases = {
      {5.0f, {"down 100,100", "up 100,100"}},
      {5.99f, {"down 100,100", "up 100,100"}},
      {6.0f, {"down 100,100", "move 106,100", "up 106,100"}},
      {20.0f, {"down 100,100", "move 120,100", "up 120,100"}},
  };
  double time = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moveBy);
    // Each case sets the position first, then clears the log so only the press onward is compared.
    tracker.move({100, 100});
    input.calls.clear();
    tracker.press(GLFW_MOUSE_BUTTON_LEFT, 0, time);
    tracker.move({100 + c.moveBy, 100});
    tracker.release(GLFW_MOUSE_BUTTON_LEFT, 0);
    EXPECT_EQ(input.calls, c.calls);
    time += 10;  // far apart: no double clicks
  }
}

TEST_F(PointerTrackerTest, PressUsesThePositionOfTheLastMotion) {
  tracker.move({10, 20});
  tracker.move({30.5f, 40.25f});
  input.calls.clear();
  tracker.press(GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, 1);
  // The right button reports secondary at the last motion position as soon as it is pressed.
  tracker.press(GLFW_MOUSE_BUTTON_RIGHT, 0, 5);
  tracker.release(GLFW_MOUSE_BUTTON_RIGHT, 0);  // a secondary release does nothing
  EXPECT_EQ(input.calls, (std::vector<std::string>{"down control shift 30.5,40.25", "secondary 30.5,40.25"}));
}

TEST_F(PointerTrackerTest, DoubleClicks) {
  struct Case {
    const char* name;
    double secondAfter;
    float secondMovedBy;
    bool firstDragged;
    bool isDouble;
  };
  // A second press counts as a double when it comes within 0.5 s of the first press and within 6
  // points of it, and the first click was not a drag. Coming 0.51 s later, moving 6 points, or
  // dragging out and back each make it a plain down.
  const std::vector<Case> cases = {
      {"quick and close", 0.3, 2, false, true},
      {"at the interval", 0.5, 0, false, true},
      {"too late", 0.51, 0, false, false},
      {"too far", 0.2, 6, false, false},
      {"after a drag", 0.2, 0, true, false},
  };
  double time = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.move({50, 50});
    input.calls.clear();
    tracker.press(GLFW_MOUSE_BUTTON_LEFT, 0, time);
    if (c.firstDragged) {
      tracker.move({80, 50});
      tracker.move({50, 50});
    }
    tracker.release(GLFW_MOUSE_BUTTON_LEFT, 0);
    tracker.move({50 + c.secondMovedBy, 50});
    input.calls.clear();
    tracker.press(GLFW_MOUSE_BUTTON_LEFT, 0, time + c.secondAfter);
    ASSERT_FALSE(input.calls.empty());
    // Only the first call of the second press is checked: it must start with "double" for a double
    // and "down" otherwise.
    EXPECT_EQ(input.calls[0].rfind(c.isDouble ? "double" : "down", 0), 0u) << input.calls[0];
    tracker.release(GLFW_MOUSE_BUTTON_LEFT, 0);
    time += 100;
  }
  // A third quick press is a double again; a fourth too.
  tracker.move({10, 10});
  input.calls.clear();
  for (int i = 0; i < 4; ++i) {
    tracker.press(GLFW_MOUSE_BUTTON_LEFT, 0, time + 0.1 * i);
    tracker.release(GLFW_MOUSE_BUTTON_LEFT, 0);
  }
  // A double does not end the chain: each press after the first, 0.1 s apart at the same spot, is
  // again a double.
  EXPECT_EQ(input.calls, (std::vector<std::string>{"down 10,10", "up 10,10", "double 10,10", "up 10,10",
                                                   "double 10,10", "up 10,10", "double 10,10", "up 10,10"}));
}

TEST_F(PointerTrackerTest, CaptionPressMovesTheWindowAndReachesNothing) {
  input.caption = true;
  tracker.move({300, 10});
  input.calls.clear();
  // A left press where captionDrag answers true starts a window move. The press, the motion during
  // it and the release all stay away from the interface.
  EXPECT_EQ(tracker.press(GLFW_MOUSE_BUTTON_LEFT, 0, 1), PointerTracker::Press::MoveWindow);
  EXPECT_TRUE(tracker.movingWindow());
  tracker.move({340, 30});
  tracker.release(GLFW_MOUSE_BUTTON_LEFT, 0);
  EXPECT_TRUE(input.calls.empty());
  // After the move the pointer reaches the interface again.
  input.caption = false;
  tracker.move({20, 20});
  EXPECT_EQ(input.calls, std::vector<std::string>{"move 20,20"});
  // Handed to a window manager, which keeps the release: the next motion arrives.
  input.caption = true;
  input.calls.clear();
  tracker.press(GLFW_MOUSE_BUTTON_LEFT, 0, 10);
  // After the move is handed over the tracker never gets a release, yet the next motion is passed
  // on as though the move had ended.
  tracker.windowMoveHandedOver();
  tracker.move({25, 25});
  EXPECT_EQ(input.calls, std::vector<std::string>{"move 25,25"});
}

TEST_F(PointerTrackerTest, MiddleButtonAndOthers) {
  tracker.move({5, 6});
  input.calls.clear();
  // The middle button reaches the interface as middle and middleUp, with motion in between. Button
  // 4 and its release are ignored entirely.
  EXPECT_EQ(tracker.press(GLFW_MOUSE_BUTTON_MIDDLE, 0, 1), PointerTracker::Press::Interface);
  tracker.move({7, 8});
  tracker.release(GLFW_MOUSE_BUTTON_MIDDLE, 0);
  EXPECT_EQ(tracker.press(GLFW_MOUSE_BUTTON_4, 0, 2), PointerTracker::Press::Ignored);
  tracker.release(GLFW_MOUSE_BUTTON_4, 0);
  EXPECT_EQ(input.calls, (std::vector<std::string>{"middle 5,6", "move 7,8", "middleUp 7,8"}));
}

TEST_F(PointerTrackerTest, WheelZoomsOrPans) {
  struct Case {
    const char* name;
    double x, y;
    int mods;
    bool panning;
    std::vector<std::string> calls;
  };
  // Vertical steps go to pointerWheel. A horizontal step, or a vertical one with Shift, becomes a
  // pan wrapped in middle and middleUp, at 40 points per step. x=-1 gives "pan -40,0", and with
  // Shift the vertical y=-1 turns horizontal to give the same. When middlePanning says no, the
  // wrapping calls come without a pan, and zero movement gives no calls at all.
  const std::vector<Case> cases = {
      {"notch up", 0, 1, 0, false, {"wheel 1 8,9"}},
      {"notch down", 0, -1, 0, false, {"wheel -1 8,9"}},
      {"nothing", 0, 0, 0, false, {}},
      {"horizontal wheel pans", -1, 0, 0, true, {"middle 8,9", "pan -40,0", "middleUp 8,9"}},
      {"shift wheel pans", 0, -1, GLFW_MOD_SHIFT, true, {"middle 8,9", "pan -40,0", "middleUp 8,9"}},
      {"no pan where nothing pans", 1, 0, 0, false, {"middle 8,9", "middleUp 8,9"}},
  };
  tracker.move({8, 9});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input.panning = c.panning;
    input.calls.clear();
    tracker.scroll(c.x, c.y, c.mods);
    EXPECT_EQ(input.calls, c.calls);
  }
}

TEST_F(PointerTrackerTest, FourKeysStepFramesAndCtrlQQuits) {
  struct Case {
    int key, action, mods;
    std::vector<std::string> calls;
    bool quits;
  };
  // Left, Right, Home and End give frame keys 0 to 3, and a repeat steps again. Releases and other
  // keys do nothing. Only Q with Control returns true.
  const std::vector<Case> cases = {
      {GLFW_KEY_LEFT, GLFW_PRESS, 0, {"frameKey 0"}, false},
      {GLFW_KEY_RIGHT, GLFW_PRESS, 0, {"frameKey 1"}, false},
      {GLFW_KEY_HOME, GLFW_PRESS, 0, {"frameKey 2"}, false},
      {GLFW_KEY_END, GLFW_PRESS, 0, {"frameKey 3"}, false},
      {GLFW_KEY_RIGHT, GLFW_REPEAT, 0, {"frameKey 1"}, false},
      {GLFW_KEY_RIGHT, GLFW_RELEASE, 0, {}, false},
      {GLFW_KEY_UP, GLFW_PRESS, 0, {}, false},
      {GLFW_KEY_Q, GLFW_PRESS, 0, {}, false},
      {GLFW_KEY_Q, GLFW_PRESS, GLFW_MOD_CONTROL, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    input.calls.clear();
    EXPECT_EQ(tracker.key(c.key, c.action, c.mods), c.quits);
    EXPECT_EQ(input.calls, c.calls);
  }
}

TEST_F(PointerTrackerTest, ModifierKeysReachKeyDown) {
  tracker.key(GLFW_KEY_LEFT_ALT, GLFW_PRESS, 0);  // GLFW gives the state before the press
  EXPECT_TRUE(keyDown(Key::Option));
  tracker.key(GLFW_KEY_RIGHT_SHIFT, GLFW_PRESS, GLFW_MOD_ALT);
  tracker.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, GLFW_MOD_ALT | GLFW_MOD_SHIFT);
  tracker.key(GLFW_KEY_RIGHT_SHIFT, GLFW_RELEASE, GLFW_MOD_ALT | GLFW_MOD_SHIFT);
  EXPECT_TRUE(keyDown(Key::Shift));  // the left one is still held
  EXPECT_FALSE(keyDown(Key::Control));
  tracker.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, GLFW_MOD_ALT | GLFW_MOD_SHIFT);
  EXPECT_FALSE(keyDown(Key::Shift));
  // A press with Control held but never seen as a key event (focus came later).
  tracker.press(GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOD_CONTROL | GLFW_MOD_ALT, 1);
  EXPECT_TRUE(keyDown(Key::Control));
  // A wheel event without Alt: Alt was released where we could not see it.
  tracker.scroll(0, 1, GLFW_MOD_CONTROL);
  EXPECT_FALSE(keyDown(Key::Option));
  EXPECT_TRUE(keyDown(Key::Control));
  // Losing focus clears Control even though no release was seen.
  tracker.focusLost();
  EXPECT_FALSE(keyDown(Key::Control));
}

}  // namespace
}  // namespace kelvo
