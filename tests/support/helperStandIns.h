#pragma once
// Stand-ins for a helper program (runHelper) in a folder of the test's own: shell
// scripts that write their process id, and that of any process they leave behind, to
// files in the folder given as their first argument, so the test can wait for them to
// run and then for them to be gone.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform.h"
#include "xvfbServer.h"

namespace kelvo::test {

// `body` as the executable sh script `name` in `dir`; its path.
inline std::filesystem::path writeStandIn(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& body) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Reads a helper's output to its end.
inline std::string readToEnd(const HelperOutput& output) {
  std::string text;
  char buffer[256];
  for (size_t n; (n = output(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// The process id written to `file`, once it is there; -1 when none came in time.
inline pid_t awaitPid(const std::filesystem::path& file) {
  pid_t pid = -1;
  pollUntil([&] { return bool(std::ifstream(file) >> pid); }, std::chrono::seconds(60));
  return pid;
}

// Whether the process has ended: gone, or a zombie that its new parent (the process that
// adopts orphans) has not reaped yet.
inline bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state follows the command name, which is in parentheses.
  const size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// Waits for the process to end; whether it did in time (it is killed if not, so that a
// failing test leaves nothing running).
inline bool processEnds(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (pid <= 0) return false;
  if (pollUntil([pid] { return processEnded(pid); }, limit)) return true;
  ::kill(pid, SIGKILL);
  return false;
}

}  // namespace kelvo::test
