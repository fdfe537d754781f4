/*
 * Opens a GLFW window with no GL context for Vulkan tests and reads single pixels back through
 * Xlib. It first takes an exclusive flock on a temporary-folder file named after the X display,
 * and the lock holds until the destructor closes that file.
 */
#include "testWindow.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "gpu/vkResult.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// Xlib last: it defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvo::test {

bool isClearColor(Rgb c) {
  // 0.08, 0.07 and 0.05 times 255 round to 20, 18 and 13.
  return std::abs(c.r - 20) <= 1 && std::abs(c.g - 18) <= 1 && std::abs(c.b - 13) <= 1;
}

TestWindow::TestWindow(int width, int height) {
  const char* display = std::getenv("DISPLAY");
  if (!display) return;
  // Slashes in DISPLAY are replaced so the name stays one file in the temporary folder.
  std::string name = std::string("kelvo-test-window-") + display + ".lock";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  lock_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  int locked = -1;
  if (lock_ >= 0) {
    // flock blocks until the window holding the lock closes it; a signal interrupting the wait
    // makes it retry.
    do {
      locked = flock(lock_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) {
    if (lock_ >= 0) close(lock_);
    throw std::runtime_error("cannot lock " + path);
  }
  // When GLFW fails, initialised_ stays false but the lock is kept until the destructor closes it.
  if (!glfwInit()) return;
  // lavapipe keeps what its first draw sets up in globals it never frees, and the
  // Vulkan loader unloads the driver when the instance goes: LeakSanitizer would
  // report that memory as lost. Kept loaded, the driver keeps it reachable.
  static void* const driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  (void)driver;
  initialised_ = true;
  // No client API: drawing goes through the Vulkan surface, so the window needs no GL context.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  window_ = glfwCreateWindow(width, height, "kelvo test", nullptr, nullptr);
}

TestWindow::~TestWindow() {
  if (window_) glfwDestroyWindow(window_);
  if (initialised_) glfwTerminate();
  if (lock_ >= 0) close(lock_);  // releases the lock
}

GpuWindowSurface TestWindow::surface() const {
  GpuWindowSurface surface;
  uint32_t count = 0;
  const char** extensions = glfwGetRequiredInstanceExtensions(&count);
  for (uint32_t i = 0; extensions && i < count; ++i) surface.instanceExtensions.emplace_back(extensions[i]);
  // The lambda holds the window pointer rather than this, and the window must still exist when the
  // surface is made.
  GLFWwindow* window = window_;
  surface.createSurface = [window](VkInstance instance) {
    VkSurfaceKHR made = VK_NULL_HANDLE;
    vkCheck(glfwCreateWindowSurface(instance, window, nullptr, &made), "glfwCreateWindowSurface");
    return made;
  };
  return surface;
}

void TestWindow::framebufferSize(int& width, int& height) const { glfwGetFramebufferSize(window_, &width, &height); }

bool TestWindow::resize(int width, int height) {
  glfwSetWindowSize(window_, width, height);
  return waitUntil([&] {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return w == width && h == height;
  });
}

bool TestWindow::waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(kWaitSeconds));
  // Events are handled before each check, and between checks the loop waits for events at most 10
  // ms.
  for (;;) {
    glfwPollEvents();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    glfwWaitEventsTimeout(0.01);
  }
}

void TestWindow::pollEvents() { glfwPollEvents(); }

Rgb TestWindow::pixelAt(int x, int y) const {
  Display* display = glfwGetX11Display();
  // XSync first, so the server has finished every request sent before the image is read.
  XSync(display, False);
  XImage* image = XGetImage(display, glfwGetX11Window(window_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {-1, -1, -1};
  const unsigned long pixel = XGetPixel(image, 0, 0);
  auto channel = [&](unsigned long mask) {
    // Each mask is shifted down to its low bit: a red_mask of 0xff0000 gives shift 16 and (pixel
    // >> 16) & 0xff.
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<int>((pixel >> shift) & mask);
  };
  const Rgb rgb{channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
  XDestroyImage(image);
  return rgb;
}

}  // namespace kelvo::test
