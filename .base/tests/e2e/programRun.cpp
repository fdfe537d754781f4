#include "programRun.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fileIO/pngFile.h"
#include "xdndSelection.h"
#include "xvfbServer.h"

extern char** environ;

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

// Records its arguments; a file dialog prints the answer file's line (none: cancel);
// any other dialog (an alert, a question) is answered with its OK button.
constexpr const char* kFakeZenity = R"sh(#!/bin/sh
here="$(dirname "$0")"
for argument in "$@"; do printf '%s\n' "$argument" >> "$here/calls"; done
echo --- >> "$here/calls"
case " $* " in
  *" --file-selection "*)
    answer="$(cat "$here/answer" 2>/dev/null)"
    [ -n "$answer" ] || exit 1
    printf '%s\n' "$answer"
    ;;
esac
exit 0
)sh";

std::string readAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

ProgramRun::ProgramRun() : home_(dir_.path() / "home"), fakeBin_(dir_.path() / "bin") {
  for (const char* sub : {"home", "bin", "config", "data", "cache", "run"})
    std::filesystem::create_directories(dir_.path() / sub);
  std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
  const std::filesystem::path zenity = fakeBin_ / "zenity";
  std::ofstream(zenity) << kFakeZenity;
  std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ProgramRun::start(const std::vector<std::string>& args, const std::filesystem::path& program) {
  const std::filesystem::path binary = program.empty() ? std::filesystem::path(KELVO_PROGRAM) : program;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  env["HOME"] = home_.string();
  env["XDG_CONFIG_HOME"] = (dir_.path() / "config").string();
  env["XDG_DATA_HOME"] = (dir_.path() / "data").string();
  env["XDG_CACHE_HOME"] = (dir_.path() / "cache").string();
  env["XDG_RUNTIME_DIR"] = (dir_.path() / "run").string();
  env["PATH"] = fakeBin_.string() + ":" + (env.count("PATH") ? env["PATH"] : "/usr/bin:/bin");
  // In a sanitizer build the leak checker would count the globals lavapipe leaves when
  // the loader unloads it at exit (their module is gone, so no suppression can name
  // it) and turn every exit code into 1. The program's own leaks are checked in process
  // by the application tests, which keep the driver loaded.
  const std::string asan = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] : "";
  env["ASAN_OPTIONS"] = (asan.empty() ? "" : asan + ":") + "detect_leaks=0";
  std::vector<std::string> envText;
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{binary.string()};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& entry : argText) argv.push_back(entry.data());
  argv.push_back(nullptr);
  const std::string output = (dir_.path() / "program.out").string();

  exitCode_.reset();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (::chdir(home_.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

std::string ProgramRun::log() const { return readAll(home_ / "Kelvo.log"); }

std::string ProgramRun::output() const { return readAll(dir_.path() / "program.out"); }

bool ProgramRun::waitForLog(const std::string& needle, std::chrono::milliseconds limit) {
  return pollUntil([&] { return log().find(needle) != std::string::npos; }, limit);
}

bool ProgramRun::running() {
  if (pid_ <= 0 || exitCode_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds limit) {
  pollUntil([&] { return !running(); }, limit);
  return exitCode_;
}

void ProgramRun::signal(int number) {
  if (running()) ::kill(pid_, number);
}

void ProgramRun::answerDialogs(const std::string& path) { std::ofstream(fakeBin_ / "answer") << path; }

std::string ProgramRun::dialogCalls() const { return readAll(fakeBin_ / "calls"); }

// ---- XDriver

XDriver::XDriver() : display_(XOpenDisplay(nullptr)) {}

XDriver::~XDriver() {
  if (display_) XCloseDisplay(display_);
}

bool XDriver::findWindow(std::chrono::milliseconds limit) {
  if (!display_) return false;
  return pollUntil(
      [&] {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
        window_ = 0;
        for (unsigned int i = 0; i < count && !window_; ++i) {
          XClassHint hint{};
          if (!XGetClassHint(display_, children[i], &hint)) continue;
          XWindowAttributes attributes{};
          if (hint.res_class && std::strcmp(hint.res_class, "kelvo") == 0 &&
              XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
            window_ = children[i];
          if (hint.res_name) XFree(hint.res_name);
          if (hint.res_class) XFree(hint.res_class);
        }
        if (children) XFree(children);
        return window_ != 0;
      },
      limit);
}

void XDriver::pointerTo(vec2 p) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), static_cast<int>(p.x * 2),
                        static_cast<int>(p.y * 2), &x, &y, &child);
  XTestFakeMotionEvent(display_, -1, x, y, 0);
  XFlush(display_);
}

void XDriver::button(unsigned number, bool down) {
  XTestFakeButtonEvent(display_, number, down ? True : False, 0);
  XFlush(display_);
}

void XDriver::move(vec2 p) {
  pointerTo(p);
  XSync(display_, False);
}

void XDriver::click(vec2 p, unsigned number) {
  pointerTo(p);
  std::this_thread::sleep_for(30ms);
  button(number, true);
  std::this_thread::sleep_for(30ms);
  button(number, false);
  XSync(display_, False);
}

void XDriver::doubleClick(vec2 p) {
  pointerTo(p);
  std::this_thread::sleep_for(30ms);
  for (int i = 0; i < 2; ++i) {
    button(1, true);
    button(1, false);
    std::this_thread::sleep_for(40ms);
  }
  XSync(display_, False);
}

void XDriver::wheel(vec2 p, bool up, int steps) {
  pointerTo(p);
  std::this_thread::sleep_for(30ms);
  for (int i = 0; i < steps; ++i) {
    button(up ? 4 : 5, true);
    button(up ? 4 : 5, false);
  }
  XSync(display_, False);
}

void XDriver::key(unsigned long keysym, int times) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  for (int i = 0; i < times; ++i) {
    // The server holds each press 2 ms: a press stamped with the time of the one before
    // is taken for a duplicate and dropped.
    XTestFakeKeyEvent(display_, code, True, 2);
    XTestFakeKeyEvent(display_, code, False, 0);
  }
  XSync(display_, False);
}

void XDriver::drag(vec2 from, vec2 to) {
  pointerTo(from);
  std::this_thread::sleep_for(30ms);
  button(1, true);
  for (int i = 1; i <= 8; ++i) {
    std::this_thread::sleep_for(30ms);
    pointerTo(from + (to - from) * (static_cast<float>(i) / 8));
  }
  std::this_thread::sleep_for(30ms);
  button(1, false);
  XSync(display_, False);
}

namespace {

// A file URI as text/uri-list carries it: bytes outside the unreserved set (and '/')
// percent-encoded.
std::string fileUri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace

bool XDriver::dropPaths(vec2 p, const std::vector<std::string>& paths) {
  Display* d = display_;
  const auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
             drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
             copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
  std::string list;
  for (const std::string& path : paths) list += fileUri(path) + "\r\n";
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, source, CurrentTime);
  const auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(d, window_, False, NoEventMask, &event);
    XFlush(d);
  };
  bool answered = false, accepted = false, done = false;
  // Answers the target's questions until `until` holds.
  const auto serve = [&](const std::function<bool()>& until) {
    return pollUntil(
        [&] {
          while (XPending(d)) {
            XEvent event{};
            XNextEvent(d, &event);
            if (event.type == ClientMessage && event.xclient.message_type == status) {
              answered = true;
              accepted = (event.xclient.data.l[1] & 1) != 0;
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
              done = true;
            } else if (event.type == SelectionRequest) {
              test::answerUriListRequest(d, event.xselectionrequest, uriList, list);
            }
          }
          return until();
        },
        10s);
  };
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, window_, DefaultRootWindow(d), static_cast<int>(p.x * 2), static_cast<int>(p.y * 2), &x, &y,
                        &child);
  send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
  send(position, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy));
  const bool taken = serve([&] { return answered; }) && accepted;
  if (taken) {
    send(drop, 0, CurrentTime, 0, 0);
    serve([&] { return done; });
  }
  XDestroyWindow(d, source);
  XSync(d, False);
  return taken && done;
}

std::vector<uint32_t> XDriver::capture(vec2 origin, vec2 size) {
  const int w = static_cast<int>(size.x * 2), h = static_cast<int>(size.y * 2);
  std::vector<uint32_t> pixels;
  XImage* image = XGetImage(display_, window_, static_cast<int>(origin.x * 2), static_cast<int>(origin.y * 2),
                            static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  }
  XDestroyImage(image);
  return pixels;
}

std::string XDriver::title() {
  char* name = nullptr;
  if (!XFetchName(display_, window_, &name) || !name) return {};
  std::string title = name;
  XFree(name);
  return title;
}

uint32_t XDriver::pixel(vec2 p) {
  const std::vector<uint32_t> one = capture(p, {0.5f, 0.5f});
  return one.empty() ? 0 : one[0];
}

void writeCapturePng(const std::vector<uint32_t>& pixels, vec2 size, const std::filesystem::path& path) {
  const int width = static_cast<int>(size.x * 2), height = static_cast<int>(size.y * 2);
  std::vector<uint8_t> bytes;
  bytes.reserve(pixels.size() * 3);
  for (uint32_t pixel : pixels)
    for (int shift : {16, 8, 0}) bytes.push_back(static_cast<uint8_t>(pixel >> shift));
  std::filesystem::create_directories(path.parent_path());
  writePNG(path.string(), width, height, 3, 8, bytes.data(), nullptr, 0, nullptr, nullptr);
}

}  // namespace kelvo::test
