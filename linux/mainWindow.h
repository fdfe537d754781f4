#pragma once
// MainWindow: GLFW (initialised and terminated with the object) and the program's one
// window, borderless: the interface draws its own caption, which moves the window, and
// the window's edges resize it, through the window manager (_NET_WM_MOVERESIZE) or,
// when none runs, by moving and sizing the window ourselves. It turns GLFW's callbacks
// into WindowInput calls through a PointerTracker (primary presses timed by the X
// server's clock, so that a busy frame cannot split a double click), shows the
// interface's cursor styles, and runs the idle-aware loop; while a dialog is open it
// reads the window's events without taking the user's input. No callback lets an
// exception out: a failure is logged at error level and shown by the failure handler
// (an alert by default).
// SIGINT and SIGTERM quit; Ctrl+Q and closing the window ask to, and the quit check
// (unsaved work) may keep the program running. Main thread only; one at a time.
#include <vulkan/vulkan.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "cursors.h"
#include "framePacer.h"
#include "pointerTracker.h"
#include "windowFrame.h"
#include "windowInput.h"

struct GLFWwindow;

namespace kelvo {

class PressTimes;
class QuitSignals;

class MainWindow {
public:
  // A window of widthPoints x heightPoints points (2 pixels each), cut to the work
  // area and centred in it. Throws error_t "no X display" or "failed to create the
  // window". Installs the SIGINT and SIGTERM handlers.
  MainWindow(const std::string& title, int widthPoints, int heightPoints);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Where events go; null (the default) consumes and ignores them.
  void setInput(WindowInput* input);
  // Shows a failure caught in a callback; by default an alert.
  void setFailureHandler(std::function<void(const std::string&)> handler) { onFailure_ = std::move(handler); }
  // Called when the window's pixels were exposed and must be drawn again.
  void setExposeHook(std::function<void()> hook) { onExpose_ = std::move(hook); }

  GLFWwindow* handle() const { return window_; }
  // What the GPU context needs for a surface on this window.
  std::vector<std::string> vulkanInstanceExtensions() const;
  // Throws error_t "glfwCreateWindowSurface failed (%d)".
  VkSurfaceKHR createSurface(VkInstance instance) const;

  // The drawable in pixels, and the interface's size in points (floor of half).
  void framebufferSize(int& width, int& height) const;
  void sizeInPoints(int& width, int& height) const;
  PixelRect workArea() const;

  void setTitle(const std::string& title);
  void show();
  void minimize();
  // Maximises or restores (by hand when no window manager would).
  void toggleZoom();
  bool zoomed() const;
  // The frame in points, as projects keep it.
  void frame(int& x, int& y, int& width, int& height, bool& zoomed) const;
  void setFrame(int x, int y, int width, int height, bool zoomed, bool hasPosition);

  // Whether the loop ends: a signal came, or the user's request passed the check.
  bool quitRequested() const;
  // The user asks to quit; the check runs at the next wait for events.
  void requestQuit();
  // Asked on the main thread, outside GLFW's callbacks, when the user asks to quit;
  // false keeps the program running. Without one every request quits.
  void setQuitCheck(std::function<bool()> check) { quitCheck_ = std::move(check); }

  FramePacer& pacer() { return pacer_; }
  // Until quit: waits for events as the pacer allows, and calls `pass` when it says
  // to draw; `pass` answers whether the program is still changing. An exception from
  // `pass` ends the loop and reaches the caller.
  void run(const std::function<bool()>& pass);
  // Handles pending events, waiting at most `seconds` for the first (none: 0; as long
  // as it takes: a negative value); their input reaches the program once GLFW has
  // handled them, outside its callbacks. Then settles a request to quit.
  void waitEvents(double seconds);
  // Inside a pass (a long frame waiting for the GPU): reads the window's events now.
  // Presses are timed and window moves carried out at once; what they ask of the
  // program is queued and delivered, in order, when the pass has ended. Nothing
  // outside a pass.
  void readEventsDuringPass();
  // Program input read during the running pass and not yet delivered.
  size_t queuedInput() const;
  // While a dialog of ours is open: reads the window's events now, so that it answers
  // the desktop's pings and notes exposures and size changes; what the user does to the
  // window meanwhile (pointer, wheel, keys, drops, closing it) is refused, as a modal
  // dialog's parent refuses it, but for the release of a button pressed before the
  // dialog opened, which the program gets after it. False, reading nothing, when
  // called from inside the window's own event handling (an alert about a failed event).
  bool readEventsUnderDialog();
  // The X connection whose events readEventsUnderDialog reads.
  int connectionFd() const;

  // Shows the cursor for the pointer's place: a resize shape on the window's edges,
  // else the interface's style. Done after every pointer event; the loop may call it
  // after a frame that changed the style.
  void refreshCursor();

  // Whether a window manager that moves windows for us runs (_NET_WM_MOVERESIZE).
  bool windowManagerMoves() const;

private:
  struct Drag;
  class InputRelay;
  void installCallbacks();
  void startDrag(int direction);
  void continueDrag();
  void pointerOnScreen(int& x, int& y) const;
  // The time of the primary press being handled, in seconds: the X server's.
  double pressTime();
  void fail(const char* where, const char* what);
  void settleQuit();
  // Runs `pass` with the program's input queued, then delivers the queue.
  bool deferringInput(const std::function<bool()>& pass);
  // The program's input queued so far, in order (outside GLFW's callbacks).
  void deliverInput();
  template <typename F>
  void guarded(const char* where, F&& body);
  // Whether a release of `button` ends a press that began before a dialog opened.
  bool pressOutlastsDialog(int button) const;
  // guarded, for what the user does to the window: nothing while a dialog is open.
  template <typename F>
  void userInput(const char* where, F&& body);
  // Runs GLFW's event handling, which its own callbacks must not enter again.
  template <typename F>
  void dispatching(F&& handle);

  static MainWindow* self(GLFWwindow* window);

  GLFWwindow* window_ = nullptr;
  std::function<void(const std::string&)> onFailure_;
  std::function<void()> onExpose_;
  std::unique_ptr<InputRelay> relay_;  // forwards to the input, or ignores without one
  bool passRunning_ = false;
  bool readingDuringPass_ = false;
  bool dispatching_ = false;  // inside GLFW's event handling
  bool dialogOpen_ = false;   // reading events under a dialog
  std::unique_ptr<PointerTracker> tracker_;
  std::unique_ptr<PressTimes> pressTimes_;
  std::unique_ptr<CursorSet> cursors_;
  GLFWcursor* shownCursor_ = nullptr;
  FramePacer pacer_;
  std::unique_ptr<QuitSignals> quitSignals_;
  std::function<bool()> quitCheck_;
  bool quitAsked_ = false;  // by the user, not yet checked
  bool quitting_ = false;   // the check let the user's request through
  std::unique_ptr<Drag> drag_;  // a move or resize we carry out ourselves
  bool manuallyZoomed_ = false;
  PixelRect unzoomedFrame_;
};

}  // namespace kelvo
