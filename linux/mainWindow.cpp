#include "mainWindow.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// Xlib last: it defines macros such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "common/pixelScale.h"
#include "dialogs.h"
#include "pressTimes.h"
#include "quitSignals.h"
#include "windowEdges.h"

namespace kelvo {
namespace {

// A frame this long that read events while it ran is logged.
constexpr double kLongPassMs = 100;

vec2 toPoints(double x, double y) {
  return {static_cast<float>(x / kDevicePixelsPerPoint), static_cast<float>(y / kDevicePixelsPerPoint)};
}

void logGlfwError(int code, const char* description) {
  log_file::global().warning("[window] GLFW error %d: %s", code, description ? description : "");
}

// Xlib's default error handler ends the process. Around our own requests on GLFW's
// connection a failure (a window manager's window that just went away) is noted instead.
int xErrors = 0;
int countXError(Display*, XErrorEvent*) {
  ++xErrors;
  return 0;
}

class XErrorTrap {
public:
  explicit XErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    xErrors = 0;
    previous_ = XSetErrorHandler(countXError);
  }
  ~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool failed() {
    XSync(display_, False);
    return xErrors != 0;
  }

private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// A window property of 32-bit items (atoms, windows); empty when absent.
std::vector<unsigned long> windowProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data && format == 32 && actualType == type) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

// GLFW's wheel events carry no modifiers: read them from the keys' state.
int heldModifiers(GLFWwindow* window) {
  const auto held = [window](int left, int right) {
    return glfwGetKey(window, left) == GLFW_PRESS || glfwGetKey(window, right) == GLFW_PRESS;
  };
  int mods = 0;
  if (held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT)) mods |= GLFW_MOD_SHIFT;
  if (held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL)) mods |= GLFW_MOD_CONTROL;
  if (held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT)) mods |= GLFW_MOD_ALT;
  return mods;
}

}  // namespace

// Forwards to the program's input, or drops everything while there is none. While
// deferring (a pass is running, or GLFW is handling events: what the program does then,
// such as a dialog, must happen outside GLFW's callbacks), the events wait in a queue for
// `deliver`; the questions (caption, panning, cursor) are answered at once.
class MainWindow::InputRelay : public WindowInput {
public:
  WindowInput* target = nullptr;
  bool deferring = false;
  // The callback events come from now, named in a failure's report.
  const char* source = "input";

  // Defers for the object's life.
  class Deferring {
  public:
    explicit Deferring(InputRelay& relay) : relay_(relay), before_(relay.deferring) { relay_.deferring = true; }
    ~Deferring() { relay_.deferring = before_; }
    Deferring(const Deferring&) = delete;
    Deferring& operator=(const Deferring&) = delete;

  private:
    InputRelay& relay_;
    bool before_;
  };

  // The queued events, oldest first; `failed` gets the source and what one of them
  // threw, and the rest still follow.
  void deliver(const std::function<void(const char*, const char*)>& failed) {
    std::vector<Queued> queued = std::move(queue_);
    queue_.clear();
    for (Queued& event : queued) {
      if (!target) return;
      try {
        event.call(*target);
      } catch (const std::exception& e) {
        failed(event.source, e.what());
      } catch (...) {
        failed(event.source, "unknown failure");
      }
    }
  }

  size_t queued() const { return queue_.size(); }

  bool captionDrag(vec2 pos) override { return target && target->captionDrag(pos); }
  bool middlePanning() override { return target && target->middlePanning(); }
  int cursorStyle() override { return target ? target->cursorStyle() : 0; }
  void pointerMove(vec2 pos) override {
    forward([=](WindowInput& in) { in.pointerMove(pos); });
  }
  void pointerLeave() override {
    forward([](WindowInput& in) { in.pointerLeave(); });
  }
  void pointerDown(vec2 pos, bool control, bool shift) override {
    forward([=](WindowInput& in) { in.pointerDown(pos, control, shift); });
  }
  void pointerUp(vec2 pos) override {
    forward([=](WindowInput& in) { in.pointerUp(pos); });
  }
  void pointerDouble(vec2 pos) override {
    forward([=](WindowInput& in) { in.pointerDouble(pos); });
  }
  void pointerSecondary(vec2 pos) override {
    forward([=](WindowInput& in) { in.pointerSecondary(pos); });
  }
  void pointerMiddle(vec2 pos) override {
    forward([=](WindowInput& in) { in.pointerMiddle(pos); });
  }
  void pointerMiddleUp(vec2 pos) override {
    forward([=](WindowInput& in) { in.pointerMiddleUp(pos); });
  }
  void pointerWheel(vec2 pos, float steps) override {
    forward([=](WindowInput& in) { in.pointerWheel(pos, steps); });
  }
  void pointerPanBy(vec2 delta) override {
    forward([=](WindowInput& in) { in.pointerPanBy(delta); });
  }
  void frameKey(FrameKeyCode key) override {
    forward([=](WindowInput& in) { in.frameKey(key); });
  }
  void openFiles(const std::vector<std::string>& paths) override {
    forward([=](WindowInput& in) { in.openFiles(paths); });
  }

private:
  struct Queued {
    const char* source;
    std::function<void(WindowInput&)> call;
  };

  template <typename Event>
  void forward(Event&& event) {
    if (!target) return;
    if (deferring)
      queue_.push_back({source, std::forward<Event>(event)});
    else
      event(*target);
  }

  std::vector<Queued> queue_;
};

// A move or resize carried out without a window manager: where it started.
struct MainWindow::Drag {
  int direction = kMoveDirection;
  int startRootX = 0, startRootY = 0;  // the pointer on the screen, pixels
  PixelRect startFrame;
};

MainWindow* MainWindow::self(GLFWwindow* window) {
  return static_cast<MainWindow*>(glfwGetWindowUserPointer(window));
}

MainWindow::MainWindow(const std::string& title, int widthPoints, int heightPoints)
    : onFailure_([](const std::string& text) { alert(text); }),
      relay_(std::make_unique<InputRelay>()),
      pacer_([] { glfwPostEmptyEvent(); }) {
  glfwSetErrorCallback(logGlfwError);
  glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
  if (!glfwInit()) throw error_t("no X display");
  tracker_ = std::make_unique<PointerTracker>(*relay_);
  cursors_ = std::make_unique<CursorSet>();
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "kelvo");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "kelvo");
  const PixelRect area = workArea();
  PixelRect frame = placeWindowFrame(0, 0, widthPoints, heightPoints, false, area);
  window_ = glfwCreateWindow(frame.width, frame.height, title.c_str(), nullptr, nullptr);
  if (!window_) {
    glfwTerminate();
    throw error_t("failed to create the window");
  }
  glfwSetWindowUserPointer(window_, this);
  pressTimes_ = std::make_unique<PressTimes>(glfwGetX11Display(), glfwGetX11Window(window_));
  glfwSetWindowPos(window_, area.x + std::max(0, (area.width - frame.width) / 2),
                   area.y + std::max(0, (area.height - frame.height) / 2));
  glfwSetWindowSizeLimits(window_, std::min(pointsToPixels(kMinWindowWidth), area.width),
                          std::min(pointsToPixels(kMinWindowHeight), area.height), GLFW_DONT_CARE, GLFW_DONT_CARE);
  installCallbacks();
  quitSignals_ = std::make_unique<QuitSignals>([] { glfwPostEmptyEvent(); });
  log_file::global().message("[window] %dx%d pixels (%dx%d points asked, work area %dx%d)", frame.width,
                             frame.height, widthPoints, heightPoints, area.width, area.height);
}

MainWindow::~MainWindow() {
  quitSignals_.reset();
  pressTimes_.reset();
  if (window_) glfwDestroyWindow(window_);
  cursors_.reset();  // the cursors go before GLFW does
  glfwTerminate();
}

void MainWindow::setInput(WindowInput* input) { relay_->target = input; }

std::vector<std::string> MainWindow::vulkanInstanceExtensions() const {
  uint32_t count = 0;
  const char** names = glfwGetRequiredInstanceExtensions(&count);
  std::vector<std::string> extensions;
  for (uint32_t i = 0; names && i < count; ++i) extensions.emplace_back(names[i]);
  return extensions;
}

VkSurfaceKHR MainWindow::createSurface(VkInstance instance) const {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  const VkResult result = glfwCreateWindowSurface(instance, window_, nullptr, &surface);
  if (result != VK_SUCCESS) throw error_t("glfwCreateWindowSurface failed (%d)", int(result));
  return surface;
}

void MainWindow::framebufferSize(int& width, int& height) const { glfwGetFramebufferSize(window_, &width, &height); }

void MainWindow::sizeInPoints(int& width, int& height) const {
  framebufferSize(width, height);
  width = pixelsToPoints(width);
  height = pixelsToPoints(height);
}

PixelRect MainWindow::workArea() const {
  PixelRect area;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
  if (area.width <= 0 || area.height <= 0) area = {0, 0, kMaxWindowPixels, kMaxWindowPixels};
  return area;
}

void MainWindow::setTitle(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }

void MainWindow::show() {
  glfwShowWindow(window_);
  glfwFocusWindow(window_);
}

void MainWindow::minimize() { glfwIconifyWindow(window_); }

bool MainWindow::zoomed() const { return manuallyZoomed_ || glfwGetWindowAttrib(window_, GLFW_MAXIMIZED); }

void MainWindow::toggleZoom() {
  if (windowManagerMoves()) {
    if (glfwGetWindowAttrib(window_, GLFW_MAXIMIZED))
      glfwRestoreWindow(window_);
    else
      glfwMaximizeWindow(window_);
    return;
  }
  // No window manager acts on a maximise request: fill the work area ourselves.
  if (manuallyZoomed_) {
    glfwSetWindowPos(window_, unzoomedFrame_.x, unzoomedFrame_.y);
    glfwSetWindowSize(window_, unzoomedFrame_.width, unzoomedFrame_.height);
    manuallyZoomed_ = false;
    return;
  }
  glfwGetWindowPos(window_, &unzoomedFrame_.x, &unzoomedFrame_.y);
  glfwGetWindowSize(window_, &unzoomedFrame_.width, &unzoomedFrame_.height);
  const PixelRect area = workArea();
  glfwSetWindowPos(window_, area.x, area.y);
  glfwSetWindowSize(window_, area.width, area.height);
  manuallyZoomed_ = true;
}

void MainWindow::frame(int& x, int& y, int& width, int& height, bool& isZoomed) const {
  PixelRect pixels;
  if (manuallyZoomed_) {
    pixels = unzoomedFrame_;
  } else {
    glfwGetWindowPos(window_, &pixels.x, &pixels.y);
    glfwGetWindowSize(window_, &pixels.width, &pixels.height);
  }
  const auto points = [](int value) { return static_cast<int>(std::lround(value / kDevicePixelsPerPoint)); };
  x = points(pixels.x);
  y = points(pixels.y);
  width = points(pixels.width);
  height = points(pixels.height);
  isZoomed = zoomed();
}

void MainWindow::setFrame(int x, int y, int width, int height, bool isZoomed, bool hasPosition) {
  const PixelRect placed = placeWindowFrame(x, y, width, height, hasPosition, workArea());
  if (zoomed()) toggleZoom();
  glfwSetWindowPos(window_, placed.x, placed.y);
  glfwSetWindowSize(window_, placed.width, placed.height);
  if (isZoomed) toggleZoom();
  pacer_.noteInput();
}

double MainWindow::pressTime() {
  // Without a stamp from the server (none seen yet) the program's clock stands in.
  return pressTimes_->take().value_or(glfwGetTime());
}

bool MainWindow::quitRequested() const { return QuitSignals::raised() || quitting_; }

void MainWindow::requestQuit() {
  quitAsked_ = true;
  glfwPostEmptyEvent();
}

void MainWindow::settleQuit() {
  quitAsked_ = false;
  quitting_ = !quitCheck_ || quitCheck_();
  // Whatever the check showed has gone: draw again.
  pacer_.noteInput();
}

template <typename F>
void MainWindow::dispatching(F&& handle) {
  struct Inside {
    bool& flag;
    ~Inside() { flag = false; }
  };
  dispatching_ = true;
  const Inside inside{dispatching_};
  handle();
}

void MainWindow::waitEvents(double seconds) {
  {
    const InputRelay::Deferring deferring(*relay_);
    dispatching([seconds] {
      if (seconds == 0)
        glfwPollEvents();
      else if (seconds < 0)
        glfwWaitEvents();
      else
        glfwWaitEventsTimeout(seconds);
    });
  }
  deliverInput();
  if (glfwWindowShouldClose(window_)) {
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
    quitAsked_ = true;
  }
  // Asked outside GLFW's callbacks: the check may show a dialog.
  if (quitAsked_ && !quitRequested()) settleQuit();
}

void MainWindow::run(const std::function<bool()>& pass) {
  while (!quitRequested()) {
    waitEvents(pacer_.waitSeconds(FramePacer::Clock::now()));
    if (quitRequested()) break;
    if (pacer_.beginPass(FramePacer::Clock::now())) pacer_.endPass(deferringInput(pass));
  }
}

bool MainWindow::deferringInput(const std::function<bool()>& pass) {
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  };
  const auto started = std::chrono::steady_clock::now();
  bool changing;
  {
    const InputRelay::Deferring deferring(*relay_);
    const Running running(passRunning_);
    changing = pass();
  }
  const size_t queued = relay_->queued();
  if (queued > 0) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms >= kLongPassMs) log_file::global().message("[window] %zu events read during a %.0f ms frame", queued, ms);
  }
  deliverInput();
  return changing;
}

void MainWindow::deliverInput() {
  if (relay_->queued() == 0) return;
  relay_->deliver([this](const char* source, const char* what) { fail(source, what); });
  // The cursor the program shows after those events.
  refreshCursor();
}

size_t MainWindow::queuedInput() const { return relay_->queued(); }

void MainWindow::readEventsDuringPass() {
  if (!passRunning_ || readingDuringPass_ || dispatching_) return;
  readingDuringPass_ = true;
  dispatching([] { glfwPollEvents(); });
  readingDuringPass_ = false;
}

bool MainWindow::readEventsUnderDialog() {
  if (dispatching_) return false;
  // The release of a press begun before the dialog reaches the program after it.
  const InputRelay::Deferring deferring(*relay_);
  dialogOpen_ = true;
  dispatching([] { glfwPollEvents(); });
  dialogOpen_ = false;
  return true;
}

bool MainWindow::pressOutlastsDialog(int button) const {
  if (button == GLFW_MOUSE_BUTTON_LEFT) return drag_ || tracker_->tracking() || tracker_->movingWindow();
  return button == GLFW_MOUSE_BUTTON_MIDDLE;
}

int MainWindow::connectionFd() const { return ConnectionNumber(glfwGetX11Display()); }

bool MainWindow::windowManagerMoves() const {
  Display* display = glfwGetX11Display();
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  const Atom moveResize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  XErrorTrap trap(display);
  // A window manager names its check window on the root and on that window itself; a
  // stale name left by one that has gone does not count.
  const std::vector<unsigned long> wm = windowProperty(display, root, check, XA_WINDOW);
  if (wm.empty()) return false;
  const std::vector<unsigned long> again = windowProperty(display, Window(wm[0]), check, XA_WINDOW);
  if (trap.failed() || again.empty() || again[0] != wm[0]) return false;
  const std::vector<unsigned long> atoms = windowProperty(display, root, supported, XA_ATOM);
  return std::find(atoms.begin(), atoms.end(), moveResize) != atoms.end();
}

// Moving or resizing from a press on our caption or edge: the window manager does it
// when there is one (it grabs the pointer and keeps the rest of the drag); otherwise
// the pointer's motion moves or sizes the window until the release.
void MainWindow::startDrag(int direction) {
  Display* display = glfwGetX11Display();
  const Window root = DefaultRootWindow(display);
  // Where the press was, from its own event: by the time it is handled the pointer
  // may have moved on. The window has not moved since, so its position still holds.
  int windowX = 0, windowY = 0;
  glfwGetWindowPos(window_, &windowX, &windowY);
  const vec2 press = tracker_->position();
  const int rootX = windowX + static_cast<int>(std::lround(press.x * kDevicePixelsPerPoint));
  const int rootY = windowY + static_cast<int>(std::lround(press.y * kDevicePixelsPerPoint));
  if (windowManagerMoves()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window_);
    event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = rootX;
    event.xclient.data.l[1] = rootY;
    event.xclient.data.l[2] = direction;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // a normal application asks
    // The press's implicit grab would keep the pointer from the window manager.
    XUngrabPointer(display, CurrentTime);
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    tracker_->windowMoveHandedOver();
    return;
  }
  drag_ = std::make_unique<Drag>();
  drag_->direction = direction;
  drag_->startRootX = rootX;
  drag_->startRootY = rootY;
  glfwGetWindowPos(window_, &drag_->startFrame.x, &drag_->startFrame.y);
  glfwGetWindowSize(window_, &drag_->startFrame.width, &drag_->startFrame.height);
}

// Asked of the server rather than taken from the motion event: the event's position
// is relative to where the window was when it was sent, and the window moves. The last
// motion of a drag therefore puts the window where the pointer really is.
void MainWindow::pointerOnScreen(int& x, int& y) const {
  Window root = 0, child = 0;
  int windowX = 0, windowY = 0;
  unsigned int mask = 0;
  XQueryPointer(glfwGetX11Display(), glfwGetX11Window(window_), &root, &child, &x, &y, &windowX, &windowY, &mask);
}

void MainWindow::continueDrag() {
  int x = 0, y = 0;
  pointerOnScreen(x, y);
  const int dx = x - drag_->startRootX;
  const int dy = y - drag_->startRootY;
  if (drag_->direction == kMoveDirection) {
    glfwSetWindowPos(window_, drag_->startFrame.x + dx, drag_->startFrame.y + dy);
    return;
  }
  const PixelRect area = workArea();
  const PixelRect next = resizedFrame(drag_->startFrame, drag_->direction, dx, dy,
                                      std::min(pointsToPixels(kMinWindowWidth), area.width),
                                      std::min(pointsToPixels(kMinWindowHeight), area.height));
  glfwSetWindowPos(window_, next.x, next.y);
  glfwSetWindowSize(window_, next.width, next.height);
}

void MainWindow::refreshCursor() {
  // The interface's style is asked after the pass (or the dialog) instead of in the
  // middle of it.
  if (readingDuringPass_ || dialogOpen_) return;
  int width = 0, height = 0;
  glfwGetWindowSize(window_, &width, &height);
  const vec2 pos = tracker_->position();
  const int edge = zoomed() ? kNoEdge
                            : resizeDirectionAt(pos, width / kDevicePixelsPerPoint, height / kDevicePixelsPerPoint);
  const int style = edge != kNoEdge ? cursorStyleForDirection(edge) : relay_->cursorStyle();
  GLFWcursor* cursor = cursors_->forStyle(style);
  if (cursor != shownCursor_) {
    glfwSetCursor(window_, cursor);
    shownCursor_ = cursor;
  }
}

void MainWindow::fail(const char* where, const char* what) {
  log_file::global().error("[window] %s: %s", where, what);
  try {
    if (onFailure_) onFailure_(what);
  } catch (...) {
    log_file::global().error("[window] the failure could not be shown");
  }
}

template <typename F>
void MainWindow::userInput(const char* where, F&& body) {
  if (!dialogOpen_) guarded(where, std::forward<F>(body));
}

template <typename F>
void MainWindow::guarded(const char* where, F&& body) {
  pacer_.noteInput();
  relay_->source = where;
  try {
    body();
  } catch (const std::exception& e) {
    fail(where, e.what());
  } catch (...) {
    fail(where, "unknown failure");
  }
}

void MainWindow::installCallbacks() {
  glfwSetCursorPosCallback(window_, [](GLFWwindow* window, double x, double y) {
    MainWindow& me = *self(window);
    me.userInput("pointer move", [&] {
      if (me.drag_) {
        me.continueDrag();
        return;
      }
      me.tracker_->move(toPoints(x, y));
      me.refreshCursor();
    });
  });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow* window, int entered) {
    MainWindow& me = *self(window);
    me.userInput("pointer leave", [&] {
      if (!entered && !me.drag_) me.tracker_->leave();
    });
  });
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* window, int button, int action, int mods) {
    MainWindow& me = *self(window);
    if (me.dialogOpen_ && !(action == GLFW_RELEASE && me.pressOutlastsDialog(button))) return;
    me.guarded("pointer button", [&] {
      if (action == GLFW_RELEASE) {
        if (button == GLFW_MOUSE_BUTTON_LEFT && me.drag_) {
          me.drag_.reset();
          // A caption move ends in the tracker; an edge resize never reached it.
          if (me.tracker_->movingWindow()) me.tracker_->release(button, mods);
          return;
        }
        me.tracker_->release(button, mods);
        me.refreshCursor();
        return;
      }
      // Taken for every primary press, so that each press meets its own time.
      const double time = button == GLFW_MOUSE_BUTTON_LEFT ? me.pressTime() : glfwGetTime();
      if (button == GLFW_MOUSE_BUTTON_LEFT && !me.zoomed()) {
        int width = 0, height = 0;
        glfwGetWindowSize(window, &width, &height);
        const int edge = resizeDirectionAt(me.tracker_->position(), width / kDevicePixelsPerPoint,
                                           height / kDevicePixelsPerPoint);
        if (edge != kNoEdge) {
          me.startDrag(edge);
          return;
        }
      }
      if (me.tracker_->press(button, mods, time) == PointerTracker::Press::MoveWindow)
        me.startDrag(kMoveDirection);
      else
        me.refreshCursor();
    });
  });
  glfwSetScrollCallback(window_, [](GLFWwindow* window, double x, double y) {
    MainWindow& me = *self(window);
    me.userInput("wheel", [&] { me.tracker_->scroll(x, y, heldModifiers(window)); });
  });
  glfwSetKeyCallback(window_, [](GLFWwindow* window, int key, int, int action, int mods) {
    MainWindow& me = *self(window);
    // Under a dialog a key's release still counts: the modifiers held are known.
    if (me.dialogOpen_ && action != GLFW_RELEASE) return;
    me.guarded("key", [&] {
      if (me.tracker_->key(key, action, mods)) me.requestQuit();
    });
  });
  glfwSetWindowFocusCallback(window_, [](GLFWwindow* window, int focused) {
    MainWindow& me = *self(window);
    me.guarded("focus", [&] {
      if (!focused) me.tracker_->focusLost();
    });
  });
  glfwSetDropCallback(window_, [](GLFWwindow* window, int count, const char** paths) {
    MainWindow& me = *self(window);
    me.userInput("drop", [&] {
      std::vector<std::string> dropped;
      for (int i = 0; i < count; ++i)
        if (paths[i] && *paths[i]) dropped.emplace_back(paths[i]);
      if (!dropped.empty()) me.relay_->openFiles(dropped);
    });
  });
  glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* window, int, int) { self(window)->pacer_.noteInput(); });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* window) {
    MainWindow& me = *self(window);
    if (me.onExpose_) me.onExpose_();
    me.pacer_.noteInput();
  });
  glfwSetWindowCloseCallback(window_, [](GLFWwindow* window) {
    MainWindow& me = *self(window);
    if (me.dialogOpen_) {
      glfwSetWindowShouldClose(window, GLFW_FALSE);
      return;
    }
    me.requestQuit();
  });
}

}  // namespace kelvo
