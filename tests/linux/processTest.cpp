#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/platform.h"
#include "common/uniqueFd.h"
#include "errorOf.h"
#include "helperStandIns.h"
#include "testData.h"

namespace kelvo {
namespace {

// Never set, so each runProcess call here waits for its child to end.
const std::atomic<bool> kNoCancel{false};

// An empty working folder runs the script in the test's own current folder, as WorkingFolder
// checks.
ProcessResult shell(const std::string& script, const std::filesystem::path& workingDir = {}) {
  return runProcess("/bin/sh", {"-c", script}, workingDir, kNoCancel);
}

std::string failureOf(const std::filesystem::path& program, const std::filesystem::path& workingDir) {
  return test::errorOf([&] { runProcess(program, {}, workingDir, kNoCancel); });
}

TEST(RunProcess, ExitCodesAndOutput) {
  struct Case {
    const char* script;
    int exitCode;
    const char* output;
  };
  // A child ended by a signal, KILL or TERM, is reported as exit code 1, and what it wrote before
  // is kept.
  const Case cases[] = {
      {"exit 0", 0, ""},
      {"echo hello; exit 3", 3, "hello\n"},
      {"exit 255", 255, ""},
      // One stream, interleaved as written.
      {"echo out; echo err >&2; echo out2", 0, "out\nerr\nout2\n"},
      {"echo before; kill -KILL $$", 1, "before\n"},
      {"kill -TERM $$", 1, ""},
  };
  for (const Case& c : cases) {
    const ProcessResult result = shell(c.script);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(result.output, c.output) << c.script;
  }
}

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  // Words after the script become $0 and $@; the brackets show that "a b" stays one argument,
  // "$(true)" is not expanded and the empty string is still passed.
  const ProcessResult result =
      runProcess("/bin/sh", {"-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "$(true)", ""}, {}, kNoCancel);
  EXPECT_EQ(result.output, "[zero][a b][$(true)][]");
}

TEST(RunProcess, OutputKeepsOnlyTheFirstFourKilobytes) {
  std::string full;
  for (int i = 1; i <= 3000; ++i) full += std::to_string(i) + "\n";
  ASSERT_GT(full.size(), 10000u);
  // seq writes 13893 bytes here, so the cap applies; the kept output must be an exact prefix of
  // the full text, from 4000 to 4511 bytes long.
  const ProcessResult result = shell("seq 1 3000");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_GT(result.output.size(), 3999u);
  EXPECT_LE(result.output.size(), 4511u);
  EXPECT_EQ(full.compare(0, result.output.size(), result.output), 0);
}

TEST(RunProcess, WorkingFolder) {
  const test::TempDir dir;
  EXPECT_EQ(shell("pwd -P", dir.path()).output, std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(shell("pwd -P").output, std::filesystem::canonical(std::filesystem::current_path()).string() + "\n");
}

TEST(RunProcess, FailuresToStart) {
  // runProcess names only the program's file name and the errno: 2 (ENOENT) for a missing program
  // or working folder, 13 (EACCES) for a folder run as a program.
  EXPECT_EQ(failureOf("/nonexistent/tool", {}), "failed to start tool (2)");
  EXPECT_EQ(failureOf("/bin/sh", "/nonexistent/folder"), "failed to start sh (2)");
  const test::TempDir dir;
  EXPECT_EQ(failureOf(dir.path(), {}), "failed to start " + dir.path().filename().string() + " (13)");
}

TEST(RunProcess, ChildHasOnlyStandardDescriptors) {
  // Opened without close-on-exec, as a careless library would.
  const UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray);
  const ProcessResult result = shell("ls /proc/$$/fd");
  EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST(RunProcess, ChildThatClosesItsOutputIsAwaitedWithoutSpinning) {
  const auto cpuSeconds = [] {
    // RUSAGE_THREAD counts only this thread's user and system time, so other threads of the test
    // binary do not add to it.
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  };
  const double before = cpuSeconds();
  const ProcessResult result = shell("echo done; exec >&- 2>&-; sleep 0.6; exit 4");
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.output, "done\n");
  // The ended pipe reports a hang-up at once on every poll: waiting on it would burn
  // the whole 0.6 s.
  EXPECT_LT(cpuSeconds() - before, 0.2);
}

TEST(RunProcess, LeavesNoDescriptorOpen) {
  // open returns the lowest free descriptor and the temporary UniqueFd closes it at the end of the
  // statement, so an equal number afterwards shows nothing was left open.
  const auto lowestFree = [] { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)).get(); };
  const int before = lowestFree();
  shell("echo x");
  EXPECT_THROW(runProcess("/nonexistent/tool", {}, {}, kNoCancel), error_t);
  EXPECT_EQ(lowestFree(), before);
}

TEST(RunHelper, FailuresToStartNameThePathAndTheReason) {
  const test::TempDir dir;
  const auto failure = [](const std::filesystem::path& program) {
    return test::errorOf([&] { runHelper(program, {}, test::readToEnd, nullptr); });
  };
  // Unlike runProcess, runHelper quotes the full path and gives the system's reason text.
  EXPECT_EQ(failure("/nonexistent/kelvo-raw"), "failed to start '/nonexistent/kelvo-raw': No such file or directory");
  EXPECT_EQ(failure(dir.path()), "failed to start '" + dir.path().string() + "': Permission denied");
}

// The program ends (killed: nothing of it runs any more) while a helper that never
// writes is read: the helper ends with it.
TEST(RunHelper, AHelperDoesNotOutliveTheProgram) {
  const test::TempDir dir;
  const auto helper = test::writeStandIn(dir.path(), "helper", "echo $$ > \"$1/pid\"; exec sleep 600");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  // The forked child stands in for the program; _exit keeps it from returning into the test
  // framework whatever runHelper does.
  if (program == 0) {
    try {
      runHelper(helper, {dir.path().string()}, test::readToEnd, nullptr);
    } catch (...) {
    }
    ::_exit(0);
  }
  const pid_t started = test::awaitPid(dir.path() / "pid");
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  // Checked only after the kill and waitpid, so a failed wait for the pid still leaves the forked
  // program killed and reaped.
  ASSERT_GT(started, 0);
  EXPECT_TRUE(test::processEnds(started));
}

// A helper that ends while a process it started still holds its output: the reader
// stops at the helper's end with what the helper wrote, and the process left is ended.
TEST(RunHelper, ReadingStopsWhenTheHelperEndsWhoeverHoldsThePipe) {
  const test::TempDir dir;
  // The backgrounded sleep inherits the helper's output, so the pipe stays open after the helper
  // exits.
  const auto helper = test::writeStandIn(dir.path(), "helper", "sleep 600 & echo $! > \"$1/left\"; printf record");
  std::string read;
  const HelperEnd end =
      runHelper(helper, {dir.path().string()}, [&](const HelperOutput& output) { read = test::readToEnd(output); },
                nullptr);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(read, "record");
  EXPECT_TRUE(test::processEnds(test::awaitPid(dir.path() / "left")));
}

}  // namespace
}  // namespace kelvo
