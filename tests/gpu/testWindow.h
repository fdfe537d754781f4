#pragma once
// A GLFW window for windowed GPU tests (under Xvfb in scripts/test): the surface the
// context draws into, and its pixels read back through X11 as the screen shows them.
// One thread (the test's); the window and GLFW end with the object.
#include <string>

#include "gpu/gpuContext.h"

struct GLFWwindow;

namespace kelvo::test {

struct Rgb {
  int r, g, b;
};

class TestWindow {
public:
  // False when there is no X display; the caller skips then.
  TestWindow(int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  explicit operator bool() const { return initialised_; }
  GLFWwindow* get() const { return window_; }
  GpuWindowSurface surface() const;
  void framebufferSize(int& width, int& height) const;
  // Resizes and waits (up to 2 s) until the framebuffer has that size.
  void resize(int width, int height);
  void pollEvents();
  // One pixel of the window as shown; -1s when it cannot be read.
  Rgb pixelAt(int x, int y) const;

private:
  GLFWwindow* window_ = nullptr;
  bool initialised_ = false;
};

}  // namespace kelvo::test
