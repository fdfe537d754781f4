#pragma once
// Pings a window as a desktop does to learn whether it still answers (_NET_WM_PING in
// WM_PROTOCOLS, sent to the window; the window sends it back to the root window). On a
// connection of the caller's own, whose other events meanwhile are read and dropped.
// The thread that owns the connection only.
#include <X11/Xlib.h>

#include <chrono>

namespace kelvo::test {

// Whether the window answered one ping within `limit`.
bool windowAnswersPing(Display* display, Window window, std::chrono::milliseconds limit);

}  // namespace kelvo::test
