#pragma once
// A GLFW window for windowed GPU tests (under Xvfb in scripts/test): the surface the
// context draws into, and its pixels read back through X11 as the screen shows them.
// Pixels read back are the window's own only while no other window covers it, so a
// test window holds a lock on its X display while it lives: windowed tests running at
// once (ctest -j) take turns. One thread (the test's); the window and GLFW end with
// the object.
#include <functional>
#include <string>

#include "gpu/gpuContext.h"

struct GLFWwindow;

namespace kelvo::test {

struct Rgb {
  int r, g, b;
};

// The context's clear color (0.08, 0.07, 0.05) in 8-bit UNORM, give or take one.
bool isClearColor(Rgb color);

class TestWindow {
public:
  // How long a wait for the window or the screen lasts at most. Presentation runs
  // behind the GPU, so a frame reaches the screen some time after its fence.
  static constexpr double kWaitSeconds = 10.0;

  // False when there is no X display; the caller skips then. Waits for the display's
  // lock; throws std::runtime_error when the lock cannot be taken.
  TestWindow(int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  explicit operator bool() const { return initialised_; }
  GLFWwindow* get() const { return window_; }
  GpuWindowSurface surface() const;
  void framebufferSize(int& width, int& height) const;
  // Resizes and waits until the framebuffer has that size; false when it has not
  // within kWaitSeconds.
  bool resize(int width, int height);
  // Handles window events until condition holds; false when it still does not after
  // kWaitSeconds.
  bool waitUntil(const std::function<bool()>& condition);
  void pollEvents();
  // One pixel of the window as shown; -1s when it cannot be read.
  Rgb pixelAt(int x, int y) const;

private:
  int lock_ = -1;  // the display's lock file, locked
  GLFWwindow* window_ = nullptr;
  bool initialised_ = false;
};

}  // namespace kelvo::test
