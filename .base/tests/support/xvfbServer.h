#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd, so tests running at once never collide), with DISPLAY pointing at it
// for the object's life. Owns the server process, ended and reaped by the destructor.
// The test's thread only.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace kelvo::test {

class XvfbServer {
public:
  // Screen size in pixels. When Xvfb is missing or does not start within a few
  // seconds, the object is false and DISPLAY is left alone.
  XvfbServer(int width = 3000, int height = 2200);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  explicit operator bool() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string savedDisplay_;
  bool hadDisplay_ = false;
};

// Polls `condition` every few milliseconds until it holds or `limit` has passed;
// whether it held.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kelvo::test
