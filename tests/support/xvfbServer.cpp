/*
 * Starts a private Xvfb server for tests and points DISPLAY at it for the object's lifetime. The
 * server picks a free display number itself and writes it, ending in a newline, to a pipe that the
 * constructor reads. The destructor puts back the DISPLAY seen at construction, or unsets it, then
 * ends and reaps the server.
 */
#include "xvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "common/uniqueFd.h"
#include "spawnProgram.h"

namespace kelvo::test {
namespace {

// Generous: on a loaded machine the server takes many seconds to start, and a test
// that gives up on it is skipped rather than run.
constexpr auto kStartLimit = std::chrono::seconds(60);

}  // namespace

// Checks the condition at least once even with a zero limit, then every 5 ms until the deadline.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

XvfbServer::XvfbServer(int width, int height) {
  int ends[2];
  // O_CLOEXEC keeps both ends from leaking into any program started later.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(ends[0]);
  pid_t pid = -1;
  {
    // Scoped so this process closes its write end once the server is spawned; after that, a server
    // that exits without writing gives end of file below.
    UniqueFd writeEnd(ends[1]);
    // The server writes the display number it took to its standard output.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (spawnProgram("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, {},
                     writeEnd.get(), -1, pid) != 0)
      return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{readEnd.get(), POLLIN, 0};
    // The 100 ms wait lets the loop see the deadline even while the server stays silent.
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    // End of file or a read error means no number will come.
    if (n <= 0) break;
    number.append(buffer, size_t(n));
  }
  if (number.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  // Output "99\n" gives ":99".
  display_ = ":" + number.substr(0, number.find('\n'));
  if (const char* previous = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    savedDisplay_ = previous;
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  if (hadDisplay_)
    ::setenv("DISPLAY", savedDisplay_.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Retried on EINTR so the server is always reaped.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kelvo::test
