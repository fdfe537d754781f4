#pragma once
// PressTimes: the X server's time stamp of each primary-button press on one window,
// noted as Xlib reads the press off the connection. GLFW hands presses on without
// their time, and timing them when the program gets round to them lets a slow frame
// between the two presses of a double click split it; the server's stamps keep the
// interval the user made. Installs itself as the display's ButtonPress converter
// (calling the one before it) and puts that back when it goes; one at a time per
// process. The thread that reads the display's events (the main thread).
#include <X11/Xlib.h>

#include <cstdint>
#include <deque>
#include <optional>

namespace kelvo {

class PressTimes {
public:
  // Presses kept for the program to take; older ones are dropped beyond this.
  static constexpr size_t kKept = 64;

  PressTimes(Display* display, Window window);
  ~PressTimes();
  PressTimes(const PressTimes&) = delete;
  PressTimes& operator=(const PressTimes&) = delete;

  // Seconds on the server's clock of the oldest primary press not taken yet, or of
  // the latest press when every one was taken; none before the first press.
  std::optional<double> take();
  // A press as Xlib read it; presses of other windows and buttons are left out.
  void note(const XButtonEvent& press);

  Display* display() const { return display_; }

private:
  Display* display_;
  Window window_;
  std::deque<double> waiting_;
  std::optional<double> latest_;
  uint32_t lastStamp_ = 0;  // the server's 32-bit milliseconds, which wrap
};

}  // namespace kelvo
