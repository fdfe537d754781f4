#pragma once
// Limits that make this process's file operations fail as on a full disk or an
// exhausted descriptor table, whatever the permissions (the tests may run as root).
// Test thread only; each restores the previous limit when it goes.
#include <signal.h>
#include <sys/resource.h>

namespace kelvo::test {

// While alive, no file of this process may grow beyond `bytes` (a write past it fails
// as on a full disk).
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit previous_;
  sighandler_t previousSignal_;
};

// While alive, this process can open no file (as when it has run out of descriptors),
// whatever the permissions: the tests may run as root.
class OpenFileLimit {
public:
  OpenFileLimit() {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
  rlimit previous_;
};

}  // namespace kelvo::test
