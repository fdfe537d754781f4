#include "testWindow.h"

#include <dlfcn.h>

#include <cstdlib>

#include "gpu/vkResult.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// Xlib last: it defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvo::test {

TestWindow::TestWindow(int width, int height) {
  if (!std::getenv("DISPLAY") || !glfwInit()) return;
  // lavapipe keeps what its first draw sets up in globals it never frees, and the
  // Vulkan loader unloads the driver when the instance goes: LeakSanitizer would
  // report that memory as lost. Kept loaded, the driver keeps it reachable.
  static void* const driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  (void)driver;
  initialised_ = true;
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  window_ = glfwCreateWindow(width, height, "kelvo test", nullptr, nullptr);
}

TestWindow::~TestWindow() {
  if (window_) glfwDestroyWindow(window_);
  if (initialised_) glfwTerminate();
}

GpuWindowSurface TestWindow::surface() const {
  GpuWindowSurface surface;
  uint32_t count = 0;
  const char** extensions = glfwGetRequiredInstanceExtensions(&count);
  for (uint32_t i = 0; extensions && i < count; ++i) surface.instanceExtensions.emplace_back(extensions[i]);
  GLFWwindow* window = window_;
  surface.createSurface = [window](VkInstance instance) {
    VkSurfaceKHR made = VK_NULL_HANDLE;
    vkCheck(glfwCreateWindowSurface(instance, window, nullptr, &made), "glfwCreateWindowSurface");
    return made;
  };
  return surface;
}

void TestWindow::framebufferSize(int& width, int& height) const { glfwGetFramebufferSize(window_, &width, &height); }

void TestWindow::resize(int width, int height) {
  glfwSetWindowSize(window_, width, height);
  for (int i = 0; i < 200; ++i) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    if (w == width && h == height) return;
    glfwWaitEventsTimeout(0.01);
  }
}

void TestWindow::pollEvents() { glfwPollEvents(); }

Rgb TestWindow::pixelAt(int x, int y) const {
  Display* display = glfwGetX11Display();
  XSync(display, False);
  XImage* image = XGetImage(display, glfwGetX11Window(window_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {-1, -1, -1};
  const unsigned long pixel = XGetPixel(image, 0, 0);
  auto channel = [&](unsigned long mask) {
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
