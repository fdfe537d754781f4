#pragma once
// Starting child programs: by path (no search of PATH), with an argument list and
// never through a shell, in the parent's environment. The child keeps descriptors
// 0-2 (standard output and error may be redirected) and nothing else: every
// descriptor from 3 up is closed in it, whether or not anyone marked it close-on-exec.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvo {

// How a child is tied to the program that starts it.
enum class ChildTie {
  // It runs on its own once started (a program the desktop opens stays).
  none,
  // A helper the starting thread waits for: it leads a process group of its own, so a
  // signal to the group reaches whatever it starts in turn, and it is killed when the
  // thread that started it ends, so when the program ends, however it ends.
  helper,
};

// argv is the program's path followed by args. outFd and errFd, when not -1, become
// the child's standard output and error, inFd its standard input; a non-empty
// workingDir is entered first.
// Returns 0 with pid set, or the error number (also for a program that cannot be run).
int spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workingDir, int outFd, int errFd, pid_t& pid, int inFd = -1,
                 ChildTie tie = ChildTie::none);

}  // namespace kelvo
