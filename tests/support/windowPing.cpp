/*
 * Sends a _NET_WM_PING to a window as a window manager would, and reports whether an answer
 * carrying the same serial arrives within limit.
 */
#include "windowPing.h"

#include <poll.h>

#include <algorithm>
#include <atomic>

namespace kelvo::test {

bool windowAnswersPing(Display* display, Window window, std::chrono::milliseconds limit) {
  static std::atomic<long> serials{0};
  // Each call gets its own serial, so a late answer to an earlier ping is not taken for this one.
  const long serial = ++serials;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // A client answers a ping by sending it to the root window, so root substructure events are
  // selected to receive it.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(ping);
  event.xclient.data.l[1] = serial;
  event.xclient.data.l[2] = long(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (XPending(display)) {
      XEvent answer;
      XNextEvent(display, &answer);
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          Atom(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == serial)
        return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Waits on the connection's socket at most 50 ms at a time, never past the deadline.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, int(std::min<long long>(left.count(), 50)));
  }
}

}  // namespace kelvo::test
