/*
 * Starts a program with posix_spawn, optionally redirecting standard input, output and error to
 * given descriptors and changing the child's working directory. Returns 0 with pid set, or an
 * error number.
 */
#include "spawnProgram.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kelvo {
namespace {

// Owns an initialised posix_spawn_file_actions_t.
class FileActions {
public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    // ok_ guards the destroy, so actions that never initialised are not destroyed.
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

int spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workingDir, int outFd, int errFd, pid_t& pid, int inFd) {
  FileActions actions;
  // A failed init is reported as ENOMEM.
  if (!actions.ok()) return ENOMEM;
  int err = 0;
  // A negative descriptor leaves that stream inherited as it is. Each later step runs only while
  // err is still 0, so the first failure is returned and nothing is spawned.
  if (inFd >= 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), inFd, STDIN_FILENO);
  if (!err && outFd >= 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), outFd, STDOUT_FILENO);
  if (!err && errFd >= 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), errFd, STDERR_FILENO);
  // Descriptors opened elsewhere without close-on-exec (by libraries, by other
  // threads between open and fcntl) must not reach the child.
  if (!err) err = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  // An empty path keeps this process's working directory.
  if (!err && !workingDir.empty())
    err = ::posix_spawn_file_actions_addchdir_np(actions.get(), workingDir.c_str());
  if (err) return err;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  const std::string path = program.string();
  // argv[0] is the program's own path, and the list ends with the null pointer exec requires; path
  // stays alive until posix_spawn returns.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The child gets this process's environment. posix_spawn does not search PATH, so program must
  // name the file.
  return ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ);
}

}  // namespace kelvo
