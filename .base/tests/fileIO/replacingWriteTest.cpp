// Every image writer replaces a file only once the new one is complete on disk: a
// write that fails part-way (a full disk, here a file-size limit) or is killed leaves
// the file it was replacing as it was, and the temporary file never takes a name
// that is already there. The writers run in child processes so the limit and the
// kill touch only them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fileIO/fitsWriter.h"
#include "fileIO/frameFile.h"
#include "fileIO/jpegFile.h"
#include "fileIO/pngFile.h"
#include "fileIO/readFrameFile.h"
#include "fileIO/tiffFile.h"
#include "imageTestSupport.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = 512;  // 768 KB of noise in every format, well over the limit

const std::vector<uint8_t>& noise() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 random(7);
    std::vector<uint8_t> b(size_t(kSide) * kSide * 3);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    return b;
  }();
  return bytes;
}

struct Writer {
  const char* extension;
  std::function<void(const std::string&, WriteProgress, void*)> write;
  bool reportsWhileWriting;  // progress comes while bytes go to the file
};

const Writer kWriters[] = {
    {".png",
     [](const std::string& path, WriteProgress progress, void* user) {
       writePNG(path, kSide, kSide, 3, 8, noise().data(), nullptr, 0, progress, user);
     },
     true},
    {".tif",
     [](const std::string& path, WriteProgress progress, void* user) {
       writeTiff(path, kSide, kSide, 3, 8, noise().data(), progress, user);
     },
     true},
    // Encoded in memory, then written in one go: no report falls inside the write.
    {".jpg",
     [](const std::string& path, WriteProgress progress, void* user) {
       writeJpeg(path, kSide, kSide, noise().data(), 95, progress, user);
     },
     false},
    {".fits",
     [](const std::string& path, WriteProgress progress, void* user) {
       std::vector<float> pixels(size_t(kSide) * kSide * 4);
       for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = noise()[i % noise().size()] / 255.0f;
       writeFits(path, kSide, kSide, pixels, FrameAstrometry{}, progress, user);
     },
     true},
};

// The file an export would replace: 5,000 bytes that are no image.
std::vector<uint8_t> existing() { return std::vector<uint8_t>(5000, 'k'); }

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Runs fn in a child process; the child's exit status, or -1 when it did not exit.
int inChild(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReplacingWriteTest, AWriteThatRunsOutOfSpaceKeepsTheOldFile) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.extension);
    test::TempDir dir;
    const fs::path path = dir.path() / (std::string("out") + w.extension);
    test::writeFileBytes(path, existing());
    const int status = inChild([&] {
      // Past the limit a write fails with EFBIG, as on a full disk.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{64 * 1024, 64 * 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      try {
        w.write(path.string(), nullptr, nullptr);
        return 1;
      } catch (const std::exception&) {
        return 0;
      }
    });
    EXPECT_EQ(status, 0) << "the writer must report the failure";
    EXPECT_EQ(test::fileBytes(path), existing());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{path.filename()});
  }
}

// Tells the parent through a pipe, then waits to be killed, at the first report
// after bytes went to the file.
void stopHere(float fraction, void* user) {
  if (fraction <= 0.0f || fraction >= 1.0f) return;
  const int fd = *static_cast<int*>(user);
  if (write(fd, "w", 1) != 1) _exit(4);
  for (;;) pause();
}

TEST(ReplacingWriteTest, AKilledWriteKeepsTheOldFile) {
  for (const Writer& w : kWriters) {
    if (!w.reportsWhileWriting) continue;
    SCOPED_TRACE(w.extension);
    test::TempDir dir;
    const fs::path path = dir.path() / (std::string("out") + w.extension);
    test::writeFileBytes(path, existing());
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      try {
        w.write(path.string(), stopHere, &pipeFds[1]);
      } catch (...) {
      }
      _exit(3);  // never stopped: the test cannot kill it mid-write
    }
    close(pipeFds[1]);
    pollfd ready{pipeFds[0], POLLIN, 0};
    char signalled = 0;
    const bool stopped = poll(&ready, 1, 60000) == 1 && read(pipeFds[0], &signalled, 1) == 1;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipeFds[0]);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(test::fileBytes(path), existing());
    // The killed writer's temporary file may stay behind, under its own name.
    for (const std::string& name : entries(dir.path())) {
      if (name != path.filename()) {
        EXPECT_EQ(fs::path(name).extension(), ".tmp") << name;
      }
    }
  }
}

// A file that only happens to carry the name a temporary file could take is never
// touched, and the finished file replaces the old one.
TEST(ReplacingWriteTest, TemporaryNamesNeverMeetOtherFiles) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.extension);
    test::TempDir dir;
    const fs::path path = dir.path() / (std::string("x") + w.extension);
    const std::vector<uint8_t> unrelated = {'m', 'i', 'n', 'e'};
    for (const fs::path& other : {fs::path(path.string() + ".tmp"), dir.path() / "x.tmp"}) {
      test::writeFileBytes(other, unrelated);
    }
    test::writeFileBytes(path, existing());
    w.write(path.string(), nullptr, nullptr);
    EXPECT_EQ(test::fileBytes(path.string() + ".tmp"), unrelated);
    EXPECT_EQ(test::fileBytes(dir.path() / "x.tmp"), unrelated);
    EXPECT_EQ(entries(dir.path()).size(), 3u);
    FrameFile frame;
    readFrameFile(path.string(), frame);
    EXPECT_EQ(frame.width, kSide);
  }
}

}  // namespace
}  // namespace kelvo
