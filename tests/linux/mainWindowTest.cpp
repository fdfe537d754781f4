// The main window on an X server of the test's own, driven with XTest from a second
// connection as a user would. Xvfb runs no window manager, so moving and maximising
// take the paths we carry out ourselves.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "dialogs.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "mainWindow.h"
#include "requireInput.h"
#include "testData.h"
#include "watchdog.h"
#include "windowPing.h"
#include "xdndSelection.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

class ScriptedInput : public WindowInput {
public:
  std::vector<std::string> calls;
  bool caption = false;
  bool throwOnMove = false;

  bool captionDrag(vec2) override { return caption; }
  bool middlePanning() override { return false; }
  int cursorStyle() override { return 4; }
  void pointerMove(vec2 p) override {
    if (throwOnMove) throw error_t("broken view");
    add("move", p);
  }
  void pointerLeave() override {}
  void pointerDown(vec2 p, bool, bool) override { add("down", p); }
  void pointerUp(vec2 p) override { add("up", p); }
  void pointerDouble(vec2 p) override { add("double", p); }
  void pointerSecondary(vec2 p) override { add("secondary", p); }
  void pointerMiddle(vec2) override {}
  void pointerMiddleUp(vec2) override {}
  void pointerWheel(vec2 p, float) override { add("wheel", p); }
  void pointerPanBy(vec2) override {}
  void frameKey(FrameKeyCode) override {}
  void openFiles(const std::vector<std::string>& paths) override { dropped.push_back(paths); }

  std::vector<std::vector<std::string>> dropped;

  bool saw(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }

private:
  void add(const char* what, vec2 p) {
    calls.push_back(std::string(what) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
  }
};

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!server) return;
    user = XOpenDisplay(server.display().c_str());
  }
  void TearDown() override {
    if (user) XCloseDisplay(user);
  }

  // Handles window events until the condition holds; false after ten seconds.
  bool pumpUntil(MainWindow& window, const std::function<bool()>& condition) {
    return test::pollUntil([&] {
      window.waitEvents(0);
      return condition();
    });
  }

  // Shows the window at (200, 200) pixels with its events going to `input`, and
  // moves the pointer to (100, 50) points inside it.
  bool shownWithPointerInside(MainWindow& window, ScriptedInput& input) {
    window.setInput(&input);
    window.setFrame(100, 100, 500, 400, false, true);
    window.show();
    if (!pumpUntil(window, [&] { return glfwGetWindowAttrib(window.handle(), GLFW_VISIBLE) != 0; })) return false;
    pointerTo(400, 300);
    return pumpUntil(window, [&] { return input.saw("move 100,50"); });
  }

  void pointerTo(int x, int y) {
    XTestFakeMotionEvent(user, 0, x, y, CurrentTime);
    XFlush(user);
  }
  void button(bool down) {
    XTestFakeButtonEvent(user, 1, down, CurrentTime);
    XFlush(user);
  }

  test::Watchdog watchdog{120s, "MainWindowTest"};
  test::XvfbServer server{2000, 1400};
  Display* user = nullptr;
};

TEST_F(MainWindowTest, TwoPixelsPerPointCutToTheWorkArea) {
  REQUIRE_INPUT(server && user, "Xvfb");
  {
    MainWindow window("Kelvo test", 700, 500);
    int width = 0, height = 0;
    window.framebufferSize(width, height);
    EXPECT_EQ(width, 1400);
    EXPECT_EQ(height, 1000);
    window.sizeInPoints(width, height);
    EXPECT_EQ(width, 700);
    EXPECT_EQ(height, 500);
    EXPECT_FALSE(window.windowManagerMoves());
    EXPECT_FALSE(window.vulkanInstanceExtensions().empty());
  }
  MainWindow window("Kelvo test", 1400, 1000);
  int width = 0, height = 0;
  window.framebufferSize(width, height);
  EXPECT_EQ(width, 2000);
  EXPECT_EQ(height, 1400);
  // A frame from a project: clamped, and given back in points.
  window.setFrame(50, 40, 300, 200, false, true);
  int x = 0, y = 0;
  bool zoomed = true;
  window.frame(x, y, width, height, zoomed);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 40);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_FALSE(zoomed);
  // Maximising without a window manager fills the screen and restores.
  window.toggleZoom();
  EXPECT_TRUE(window.zoomed());
  window.framebufferSize(width, height);
  EXPECT_EQ(width, 2000);
  window.toggleZoom();
  window.frame(x, y, width, height, zoomed);
  EXPECT_EQ(width, 640);
  EXPECT_FALSE(zoomed);
}

TEST_F(MainWindowTest, PointerClicksAndCaptionMoves) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  ScriptedInput input;
  ASSERT_TRUE(shownWithPointerInside(window, input));

  // A click that wobbles by 4 pixels (2 points) lands where it was pressed.
  button(true);
  pointerTo(404, 300);
  button(false);
  ASSERT_TRUE(pumpUntil(window, [&] { return input.saw("up 100,50"); }));
  EXPECT_TRUE(input.saw("down 100,50"));
  EXPECT_FALSE(input.saw("move 102,50"));

  // The caption moves the window; nothing of the drag reaches the interface.
  input.caption = true;
  input.calls.clear();
  pointerTo(300, 220);
  ASSERT_TRUE(pumpUntil(window, [&] { return input.saw("move 50,10"); }));
  button(true);
  pointerTo(350, 260);
  pointerTo(450, 310);
  button(false);
  int x = 0, y = 0;
  ASSERT_TRUE(pumpUntil(window, [&] {
    glfwGetWindowPos(window.handle(), &x, &y);
    return x == 350 && y == 290;
  })) << x << "," << y;
  EXPECT_FALSE(input.saw("down 50,10"));
  EXPECT_FALSE(input.saw("up 50,10"));
}

TEST_F(MainWindowTest, DoubleClicksAreTimedByTheServer) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  ScriptedInput input;
  ASSERT_TRUE(shownWithPointerInside(window, input));
  const auto clicks = [&](const char* call) {
    return std::count(input.calls.begin(), input.calls.end(), std::string(call) + " 100,50");
  };
  const auto click = [&] {
    button(true);
    button(false);
    XSync(user, False);
  };
  const auto longerThanADoubleClick =
      std::chrono::duration<double>(PointerTracker::kDoubleClickSeconds) + std::chrono::milliseconds(200);

  // The second click follows at once, but a slow frame keeps the program from reading
  // it for longer than a double click may last: it is a double click all the same.
  click();
  ASSERT_TRUE(pumpUntil(window, [&] { return clicks("up") == 1; }));
  click();
  std::this_thread::sleep_for(longerThanADoubleClick);
  ASSERT_TRUE(pumpUntil(window, [&] { return input.saw("double 100,50"); }));

  // Two clicks further apart than that, read together, are two single clicks.
  input.calls.clear();
  click();
  std::this_thread::sleep_for(longerThanADoubleClick);
  click();
  ASSERT_TRUE(pumpUntil(window, [&] { return clicks("up") == 2; }));
  EXPECT_EQ(clicks("down"), 2);
  EXPECT_FALSE(input.saw("double 100,50"));
}

// Processes that only spin, so that the test shares the cores with them; ended
// (SIGKILL) and reaped with the object.
class BusyProcesses {
public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned spin = 0;
        for (;;) spin = static_cast<unsigned>(spin) + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
  std::vector<pid_t> pids_;
};

// A double click made while a frame waits for a long GPU pass: the GPU's waits read
// the window's events, the program gets nothing until the frame ends, then the
// presses in order and the double click, as one. Alone and beside 16 busy processes.
class LongPassTest : public MainWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongPassTest, ADoubleClickDuringALongPassIsOne) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  ScriptedInput input;
  ASSERT_TRUE(shownWithPointerInside(window, input));
  GpuContext& gpu = test::gpu();
  gpu.setWaitHook([&window] { window.readEventsDuringPass(); });
  Image image(gpu, 2048, 2048, VK_FORMAT_R32G32B32A32_SFLOAT);
  Image luma(gpu, 2048, 2048, VK_FORMAT_R32_SFLOAT);
  const std::shared_ptr<Shader> shader = Shader::create(gpu, "luma");
  const BusyProcesses busy(GetParam());
  input.calls.clear();

  int passes = 0;
  std::vector<std::string> duringPass;
  bool allRead = false;
  window.run([&] {
    if (++passes == 1) {
      for (int i = 0; i < 2; ++i) {
        button(true);
        button(false);
      }
      XSync(user, False);
      // Passes over the image until the waits have read both clicks (a press, two
      // releases and the double click).
      allRead = test::pollUntil([&] {
        ComputeDispatch(gpu, *shader).read("u_image", image).write("u_luma", luma).over(luma).submit();
        return window.queuedInput() >= 4;
      });
      duringPass = input.calls;
    } else {
      std::raise(SIGTERM);
    }
    return false;
  });
  gpu.setWaitHook({});
  EXPECT_TRUE(allRead);
  EXPECT_TRUE(duringPass.empty());
  EXPECT_EQ(input.calls, (std::vector<std::string>{"down 100,50", "up 100,50", "double 100,50", "up 100,50"}));
  // Outside a pass nothing is read.
  window.readEventsDuringPass();
  EXPECT_EQ(window.queuedInput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Load, LongPassTest, ::testing::Values(0, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Alone")
                                                  : "Beside" + std::to_string(info.param) + "BusyProcesses";
                         });

// While a dialog of ours is open, the window goes on reading its events: it answers the
// desktop's pings, and what the user does to it meanwhile (a click) is refused, not
// delivered once the dialog has closed; the release of a press made before the dialog
// opened does reach the program, after the dialog. A click after the dialog is
// delivered.
TEST_F(MainWindowTest, AnOpenDialogLeavesTheWindowAnswering) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  ScriptedInput input;
  ASSERT_TRUE(shownWithPointerInside(window, input));
  setDialogWait({window.connectionFd(), [&window] { return window.readEventsUnderDialog(); }});

  // The dialog stays open until "release" exists, as one nobody answers does.
  test::TempDir dir;
  const std::filesystem::path started = dir.path() / "started", release = dir.path() / "release";
  const std::filesystem::path dialog = dir.path() / "zenity";
  std::ofstream(dialog) << "#!/bin/sh\n: > '" << started.string() << "'\nwhile [ ! -e '" << release.string()
                        << "' ]; do /bin/sleep 0.05; done\nexit 1\n";
  std::filesystem::permissions(dialog, std::filesystem::perms::owner_all);

  button(true);
  ASSERT_TRUE(pumpUntil(window, [&] { return input.saw("down 100,50"); }));

  // The desktop, on a connection of its own: the release of that press and a click on
  // the window, then pings, each answered only once the window has read what came
  // before it.
  const Window shown = glfwGetX11Window(window.handle());
  int answered = 0;
  std::thread desktop([&] {
    Display* display = XOpenDisplay(server.display().c_str());
    if (test::pollUntil([&] { return std::filesystem::exists(started); }, 60s)) {
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      for (int k = 0; k < 3; ++k) answered += test::windowAnswersPing(display, shown, 10s);
    }
    XCloseDisplay(display);
    std::ofstream(release) << "answered\n";
  });
  input.calls.clear();
  EXPECT_FALSE(askReplaceWith(DialogPrograms{dialog, {}, {}}, "Replace?"));
  desktop.join();
  setDialogWait({});
  EXPECT_EQ(answered, 3) << "the window did not answer while the dialog was open";

  // Events reach the window in order: once it has seen a move made now, it has read
  // whatever came while the dialog was open.
  pointerTo(410, 310);
  ASSERT_TRUE(pumpUntil(window, [&] { return input.saw("move 105,55"); }));
  EXPECT_FALSE(input.saw("down 100,50")) << "the click under the dialog came through";
  EXPECT_EQ(std::count(input.calls.begin(), input.calls.end(), "up 100,50"), 1);
  button(true);
  button(false);
  EXPECT_TRUE(pumpUntil(window, [&] { return input.saw("up 105,55"); }));
}

TEST_F(MainWindowTest, CallbackFailuresAreLoggedAndShown) {
  REQUIRE_INPUT(server && user, "Xvfb");
  test::LogCapture log;
  MainWindow window("Kelvo test", 500, 400);
  ScriptedInput input;
  input.throwOnMove = true;
  window.setInput(&input);
  std::vector<std::string> shown;
  window.setFailureHandler([&](const std::string& text) { shown.push_back(text); });
  window.show();
  ASSERT_TRUE(pumpUntil(window, [&] { return glfwGetWindowAttrib(window.handle(), GLFW_VISIBLE) != 0; }));
  int x = 0, y = 0;
  glfwGetWindowPos(window.handle(), &x, &y);
  pointerTo(x + 100, y + 100);
  ASSERT_TRUE(pumpUntil(window, [&] { return !shown.empty(); }));
  EXPECT_EQ(shown[0], "broken view");
  EXPECT_EQ(log.count("<ERROR> [window] pointer move: broken view"), int(shown.size()));
}

TEST_F(MainWindowTest, LoopSleepsUntilATaskIsPostedAndEndsOnASignal) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  int passes = 0;
  std::thread poster;
  window.run([&] {
    ++passes;
    if (passes == 1) {
      // Another thread posts a task a while later: the idle loop draws once for it.
      poster = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        window.pacer().post();
      });
    }
    if (passes == 2) std::raise(SIGTERM);
    return false;
  });
  poster.join();
  EXPECT_EQ(passes, 2);
  EXPECT_TRUE(window.quitRequested());
}

TEST_F(MainWindowTest, ASignalWakesTheIdleLoop) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  std::thread sender;
  int passes = 0;
  // The loop then waits without a time limit: only the signal's wake can end it.
  window.run([&] {
    if (++passes == 1) sender = std::thread([] { ::kill(::getpid(), SIGTERM); });
    return false;
  });
  sender.join();
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(window.quitRequested());
}

// Drops files on a window as a file manager would (XDND): announce text/uri-list,
// hover, drop, then hand over the list when the window asks for it.
class XdndSource {
public:
  XdndSource(Display* display, Window target, std::string uris)
      : display_(display), target_(target), uris_(std::move(uris)) {
    source_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = atom("XdndSelection");
    uriList_ = atom("text/uri-list");
    XSetSelectionOwner(display_, selection_, source_, CurrentTime);
  }
  ~XdndSource() { XDestroyWindow(display_, source_); }

  void drop(int rootX, int rootY) {
    send("XdndEnter", {long(source_), 5L << 24, long(uriList_), 0, 0});
    send("XdndPosition", {long(source_), 0, (long(rootX) << 16) | rootY, CurrentTime, long(atom("XdndActionCopy"))});
    send("XdndDrop", {long(source_), 0, CurrentTime, 0, 0});
  }

  // Answers the window's request for the list; true once it was handed over.
  bool serve() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != SelectionRequest) continue;
      if (test::answerUriListRequest(display_, event.xselectionrequest, uriList_, uris_)) served_ = true;
    }
    return served_;
  }

private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  void send(const char* type, std::vector<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    for (size_t i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
  }

  Display* display_;
  Window target_;
  std::string uris_;
  Window source_ = 0;
  Atom selection_ = 0, uriList_ = 0;
  bool served_ = false;
};

TEST_F(MainWindowTest, DroppedFilesAndFoldersOpenTogether) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  ScriptedInput input;
  window.setInput(&input);
  window.show();
  ASSERT_TRUE(pumpUntil(window, [&] { return glfwGetWindowAttrib(window.handle(), GLFW_VISIBLE) != 0; }));
  int x = 0, y = 0;
  glfwGetWindowPos(window.handle(), &x, &y);
  XdndSource source(user, glfwGetX11Window(window.handle()),
                    "file:///data/lights\r\nfile:///data/M31%20flat.fits\r\nfile:///data/dark.fits\r\n");
  source.drop(x + 50, y + 50);
  ASSERT_TRUE(pumpUntil(window, [&] { return source.serve() && !input.dropped.empty(); }));
  ASSERT_EQ(input.dropped.size(), 1u);
  EXPECT_EQ(input.dropped[0],
            (std::vector<std::string>{"/data/lights", "/data/M31 flat.fits", "/data/dark.fits"}));
}

TEST_F(MainWindowTest, CtrlQAndClosingQuit) {
  REQUIRE_INPUT(server && user, "Xvfb");
  MainWindow window("Kelvo test", 500, 400);
  EXPECT_FALSE(window.quitRequested());
  glfwSetWindowShouldClose(window.handle(), GLFW_TRUE);
  window.waitEvents(0);
  EXPECT_TRUE(window.quitRequested());
}

TEST_F(MainWindowTest, TheQuitCheckMayKeepTheProgramRunning) {
  REQUIRE_INPUT(server && user, "Xvfb");
  int asked = 0;
  bool answer = false;
  const auto check = [&] {
    ++asked;
    return answer;
  };
  {
    MainWindow window("Kelvo test", 500, 400);
    window.show();
    window.setQuitCheck(check);
    // Closing the window and the close button's request are both checked.
    glfwSetWindowShouldClose(window.handle(), GLFW_TRUE);
    window.waitEvents(0);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.quitRequested());
    window.requestQuit();
    EXPECT_EQ(asked, 1);  // not inside the request: at the next wait
    window.waitEvents(0);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window.quitRequested());
    // Ctrl+Q, answered yes.
    answer = true;
    int x = 0, y = 0;
    glfwGetWindowPos(window.handle(), &x, &y);
    pointerTo(x + 50, y + 50);  // the keyboard follows the pointer without a window manager
    ASSERT_TRUE(pumpUntil(window, [&] { return glfwGetWindowAttrib(window.handle(), GLFW_HOVERED) != 0; }));
    const KeyCode control = XKeysymToKeycode(user, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(user, XK_q);
    XTestFakeKeyEvent(user, control, True, CurrentTime);
    XTestFakeKeyEvent(user, q, True, CurrentTime);
    XTestFakeKeyEvent(user, q, False, CurrentTime);
    XTestFakeKeyEvent(user, control, False, CurrentTime);
    XFlush(user);
    ASSERT_TRUE(pumpUntil(window, [&] { return window.quitRequested(); }));
    EXPECT_EQ(asked, 3);
  }
  // A signal quits without asking.
  answer = false;
  MainWindow window("Kelvo test", 500, 400);
  window.setQuitCheck(check);
  std::raise(SIGINT);
  window.waitEvents(0);
  EXPECT_TRUE(window.quitRequested());
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace kelvo
