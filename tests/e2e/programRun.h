#pragma once
// The real program for end-to-end tests: kelvo started as a child process on the
// test's own X server, with HOME and the XDG folders in a temporary folder, its
// working directory there (so "Kelvo.log" lands there) and a stand-in "zenity" first
// on PATH that records its arguments, answers file dialogs from a file the test
// writes and questions as told, or holds every dialog open. XDriver drives the program's window with XTest on a connection of its own,
// drops files on it as a drag source, and reads its pixels. Every wait is a bounded
// poll. Test thread only.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "testData.h"

namespace kelvo::test {

class ProgramRun {
public:
  // A fresh home; nothing runs yet.
  ProgramRun();
  // Ends a program still running (SIGKILL) and reaps it.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Starts `program` (the built kelvo by default) with the arguments; may be called
  // again after the previous run ended (the home and its data stay).
  void start(const std::vector<std::string>& args, const std::filesystem::path& program = {});
  // Whether the program's log has a line containing `needle`, polled up to `limit`.
  bool waitForLog(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::string log() const;
  // What the program wrote on its standard output and error, all runs together.
  std::string output() const;
  // The exit code once the program ended within `limit` (-1 after a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  void signal(int number);
  bool running();

  // The next file dialog's answer (one line; empty: cancel).
  void answerDialogs(const std::string& path);
  // Everything the stand-in zenity was called with, one argument a line, calls
  // separated by "---".
  std::string dialogCalls() const;
  // Questions (Replace?) answered with OK (the default) or Cancel.
  void answerQuestions(bool ok);
  // From now on every dialog stays open until someone ends it.
  void holdDialogs();
  // The process ids of the dialogs held open so far.
  std::vector<pid_t> heldDialogs() const;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

private:
  TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path fakeBin_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// The program's window on the current DISPLAY, driven as a user would.
class XDriver {
public:
  XDriver();
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  // Polls for the program's mapped top-level window (class "kelvo").
  bool findWindow(std::chrono::milliseconds limit = std::chrono::seconds(60));
  Window window() const { return window_; }

  // Points of the window (two pixels each).
  void move(vec2 p);
  void click(vec2 p, unsigned button = 1);
  void doubleClick(vec2 p);
  void wheel(vec2 p, bool up, int steps = 1);
  void drag(vec2 from, vec2 to);
  // Presses and releases the key `times` times in a row, 2 ms apart, as a key held down
  // repeats; the window has the focus where the pointer is.
  void key(unsigned long keysym, int times = 1);
  // Drops the paths at p as a file manager does (XDND, text/uri-list); true once the
  // window took them and said it had finished.
  bool dropPaths(vec2 p, const std::vector<std::string>& paths);

  // The window's pixels in a rectangle of points, as 0xRRGGBB per device pixel.
  std::vector<uint32_t> capture(vec2 origin, vec2 size);
  uint32_t pixel(vec2 p);
  // The window's name as the window manager would show it.
  std::string title();

private:
  void pointerTo(vec2 p);
  void button(unsigned number, bool down);

  Display* display_ = nullptr;
  Window window_ = 0;
};

// Writes pixels of a capture (0xRRGGBB, two device pixels per point each way) of a
// rectangle of `size` points as an 8-bit RGB PNG, creating its folder.
void writeCapturePng(const std::vector<uint32_t>& pixels, vec2 size, const std::filesystem::path& path);

}  // namespace kelvo::test
