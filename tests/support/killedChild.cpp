#include "killedChild.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kelvo::test {

namespace {

bool opensToWrite(uint64_t flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// Whether the system call nr, with these arguments, changes files.
bool changesFiles(uint64_t nr, const uint64_t* args) {
  switch (nr) {
    case SYS_open: return opensToWrite(args[1]);
    case SYS_openat: return opensToWrite(args[2]);
    case SYS_creat:
    case SYS_openat2:
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_splice:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fallocate:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_mknod:
    case SYS_mknodat:
    case SYS_chmod:
    case SYS_fchmod:
    case SYS_fchmodat: return true;
    default: return false;
  }
}

// The NUL-terminated string at address in the stopped child, read through its memory
// file (up to 4096 bytes).
std::string stringIn(pid_t child, uint64_t address) {
  const int fd = ::open(("/proc/" + std::to_string(child) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char buffer[4096];
  const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(address));
  ::close(fd);
  if (got <= 0) return "?";
  const std::string text(buffer, static_cast<size_t>(got));
  return text.substr(0, text.find('\0'));
}

// What the call nr with these arguments is about to change, in words.
std::string describe(pid_t child, uint64_t nr, const uint64_t* args) {
  switch (nr) {
    case SYS_rename: return "rename " + stringIn(child, args[0]) + " " + stringIn(child, args[1]);
    case SYS_renameat:
    case SYS_renameat2: return "rename " + stringIn(child, args[1]) + " " + stringIn(child, args[3]);
    default: return "call " + std::to_string(nr);
  }
}

int waitFor(pid_t child, int& status) {
  int result;
  do {
    result = ::waitpid(child, &status, __WALL);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Whether a process of the group is still alive (zombies, which write nothing, are not).
bool groupAlive(pid_t group) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool alive = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...: the name may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long parent = 0, processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') {
      alive = true;
      break;
    }
  }
  ::closedir(proc);
  return alive;
}

// Kills the child and the processes it started (an unpacker, say), which would
// otherwise write on after the call returns, and waits until none is left.
ChildEnd killNow(pid_t child, ChildEnd end) {
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  int status = 0;
  while (waitFor(child, status) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
  }
  while (groupAlive(child)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return end;
}

}  // namespace

ChildEnd runKilledAtChange(int n, const std::function<void()>& work, std::string* change) {
  const pid_t child = ::fork();
  if (child < 0) return ChildEnd::failed;
  if (child == 0) {
    // A group of its own, which the processes the work starts join.
    ::setpgid(0, 0);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    work();
    ::_exit(0);
  }
  ::setpgid(child, child);
  int status = 0;
  if (waitFor(child, status) != child || !WIFSTOPPED(status)) return killNow(child, ChildEnd::failed);
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    return killNow(child, ChildEnd::failed);
  }
  int changes = 0;
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) return killNow(child, ChildEnd::failed);
    signal = 0;
    if (waitFor(child, status) != child) return killNow(child, ChildEnd::failed);
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? ChildEnd::finished : ChildEnd::failed;
    if (WIFSIGNALED(status)) return ChildEnd::failed;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // meant for the child: delivered as it would have been
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return killNow(child, ChildEnd::failed);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && changesFiles(info.entry.nr, info.entry.args) && ++changes == n) {
      if (change) *change = describe(child, info.entry.nr, info.entry.args);
      return killNow(child, ChildEnd::killed);
    }
  }
}

}  // namespace kelvo::test
