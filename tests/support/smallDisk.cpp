/*
 * Implements runOnSmallDisk with fork. The child copies folder's content aside to left plus
 * ".start", enters new user and mount namespaces, mounts a tmpfs of the given size over folder,
 * copies the content back, runs work and copies what it left out to left. It then writes its End
 * and text to a pipe. The parent reads the pipe until it closes, reaps the child, and decodes the
 * first byte as the End and the rest as the text.
 */
#include "smallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace kelvo::test {

namespace fs = std::filesystem;

namespace {

bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure, as the kernel rejects a partial id map.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The child's report on the pipe: its end, then the text.
void report(int fd, SmallDiskRun::End end, const std::string& text) {
  // One digit per End value, in its declared order: ran is '0', tooSmall '1', unavailable '2'.
  const char code = static_cast<char>('0' + end);
  // Write errors are ignored: the parent treats an empty reply as unavailable.
  [[maybe_unused]] ssize_t ignored = ::write(fd, &code, 1);
  ignored = ::write(fd, text.data(), text.size());
}

// Copies everything under from into to (both folders), links as links.
bool copyInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

[[noreturn]] void runChild(const fs::path& folder, uint64_t bytes, const fs::path& left,
                           const std::function<std::string()>& work, int out) {
  // Read before unshare, so the id maps name the caller's ids as seen outside the new namespace.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // The folder's content, kept beside it while the tmpfs hides it.
  const fs::path start = left.string() + ".start";
  std::error_code ec;
  fs::remove_all(start, ec);
  fs::create_directories(start, ec);
  if (ec || !copyInto(folder, start)) {
    report(out, SmallDiskRun::unavailable, "cannot copy the folder's content");
    ::_exit(0);
  }
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    report(out, SmallDiskRun::unavailable, std::string("unshare: ") + std::strerror(errno));
    ::_exit(0);
  }
  // Writing "deny" here comes before gid_map, since the kernel lets an unprivileged process write
  // gid_map only after setgroups is denied; its own result is not checked.
  writeText("/proc/self/setgroups", "deny");
  // Maps id 0 inside to the caller's id outside, a single id, which gives the rights needed to
  // mount.
  if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    report(out, SmallDiskRun::unavailable, "cannot map the user into its namespace");
    ::_exit(0);
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    report(out, SmallDiskRun::unavailable, std::string("mount tmpfs: ") + std::strerror(errno));
    ::_exit(0);
  }
  // The content was copied out before the mount, so a failing copy back means the tmpfs filled up:
  // tooSmall.
  if (!copyInto(start, folder)) {
    report(out, SmallDiskRun::tooSmall, "");
    ::_exit(0);
  }
  const std::string text = work();
  // left is emptied first, so nothing from an earlier run mixes with this one.
  fs::remove_all(left, ec);
  fs::create_directories(left, ec);
  copyInto(folder, left);
  fs::remove_all(start, ec);
  report(out, SmallDiskRun::ran, text);
  ::_exit(0);
}

}  // namespace

SmallDiskRun runOnSmallDisk(const fs::path& folder, uint64_t bytes, const fs::path& left,
                            const std::function<std::string()>& work) {
  int pipe[2];
  // O_CLOEXEC keeps programs that work runs from inheriting the write end, which would keep the
  // parent's read loop waiting.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {SmallDiskRun::unavailable, "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    runChild(folder, bytes, left, work, pipe[1]);
  }
  ::close(pipe[1]);
  std::string reply;
  char buffer[4096];
  // Reads until end of file, which comes once every write end is closed, normally when the child
  // exits; EINTR retries, and any other error stops the loop.
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe[0]);
  // When fork failed (child is -1), there is nothing to reap and the reply is empty, so the call
  // returns unavailable.
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (reply.empty()) return {SmallDiskRun::unavailable, "the child ended without a word"};
  // A reply "0done" decodes as ran with text "done".
  return {static_cast<SmallDiskRun::End>(reply[0] - '0'), reply.substr(1)};
}

}  // namespace kelvo::test
