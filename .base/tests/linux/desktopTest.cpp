/*
 * Tests the desktop helpers that hand URLs and folders to an opener and ask a file dialog for
 * paths. Each helper is pointed at a shell script written into a temporary folder. Each script
 * records its arguments and process id. The fixture reads those back, waiting for runs the helper
 * does not wait for, and checks that the child was reaped. Refusal tests check that no script ran
 * at all, and a last test checks the dialog's glob patterns against image names in mixed case.
 */
#include <gtest/gtest.h>
#include <fnmatch.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "desktop.h"
#include "testData.h"

namespace kelvo {
namespace {

// Stand-ins for xdg-open and zenity: shell scripts that record their arguments
// (NUL-separated) and their process id, then answer as told.
class DesktopTest : public ::testing::Test {
protected:
  // The script writes its arguments to a .part file and renames it into place only after the pid
  // file is written, so a reader that sees the args file sees both complete. The answer line
  // decides the exit status and output, and owner_all makes the file executable.
  std::filesystem::path fakeProgram(const std::string& name, const std::string& answer) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\0' \"$@\" > '" << argsFile().string() << ".part'\n"
                        << "echo $$ > '" << pidFile().string() << "'\n"
                        << "/bin/mv '" << argsFile().string() << ".part' '" << argsFile().string() << "'\n"
                        << answer << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::filesystem::path argsFile() const { return dir.path() / "args"; }
  std::filesystem::path pidFile() const { return dir.path() / "pid"; }

  // The arguments of the last run, waiting for an asynchronous one to record them.
  std::optional<std::vector<std::string>> recordedArgs() const {
    // Polls for up to 500 × 10 ms, about five seconds, since the opener may still be starting when
    // the helper returns.
    for (int i = 0; i < 500 && !std::filesystem::exists(argsFile()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(argsFile())) return std::nullopt;
    std::ifstream in(argsFile(), std::ios::binary);
    std::vector<std::string> args;
    // Splits on the NUL bytes printf wrote, so spaces and newlines inside one argument survive.
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
  }

  // Whether the recorded process has been reaped (a zombie keeps its /proc entry).
  bool recordedProcessReaped() const {
    std::string pid;
    std::ifstream(pidFile()) >> pid;
    if (pid.empty()) return false;
    // Waits up to about five seconds for the entry to vanish before reporting failure.
    for (int i = 0; i < 500 && std::filesystem::exists("/proc/" + pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !std::filesystem::exists("/proc/" + pid);
  }

  test::TempDir dir;
};

TEST_F(DesktopTest, OpensHttpsAddressAsOneArgument) {
  const auto opener = fakeProgram("xdg-open", "exit 0");
  // The space, query and shell syntax must all reach the opener as one argument, unchanged.
  const std::string url = "https://example.org/a b?x=1&y=$(touch pwned);z`id`";
  EXPECT_TRUE(openUrlWith(opener, url));
  EXPECT_EQ(recordedArgs(), std::vector<std::string>{url});
  EXPECT_TRUE(recordedProcessReaped());
  // The scheme is matched without regard to case.
  EXPECT_TRUE(openUrlWith(opener, "HTTPS://example.org/"));
}

TEST_F(DesktopTest, OpensAbsoluteFolder) {
  const auto opener = fakeProgram("xdg-open", "exit 0");
  EXPECT_TRUE(openDirectoryWith(opener, dir.path()));
  EXPECT_EQ(recordedArgs(), std::vector<std::string>{dir.path().string()});
  EXPECT_TRUE(recordedProcessReaped());
}

TEST_F(DesktopTest, RefusesAnythingElse) {
  const auto opener = fakeProgram("xdg-open", "exit 0");
  std::ofstream(dir.path() / "file.txt") << "x";
  // Plain http, other schemes, a bare scheme, and addresses with a leading space or dash are all
  // refused.
  for (const char* url : {"", "http://example.org/", "file:///etc/passwd", "https://", "javascript:alert(1)",
                          " https://example.org/", "-https://example.org/"})
    EXPECT_FALSE(openUrlWith(opener, url)) << url;
  for (const std::filesystem::path& folder :
       {std::filesystem::path(), std::filesystem::path("relative/folder"), dir.path() / "missing",
        dir.path() / "file.txt"})
    EXPECT_FALSE(openDirectoryWith(opener, folder)) << folder;
  // No refused call started the script, so it never wrote its args file.
  EXPECT_FALSE(std::filesystem::exists(argsFile()));
}

TEST_F(DesktopTest, MissingOpenerDoesNothing) {
  EXPECT_FALSE(openUrlWith(dir.path() / "xdg-open", "https://example.org/"));
  // An empty opener path fails the same way a missing file does.
  EXPECT_FALSE(openUrlWith({}, "https://example.org/"));

  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  EXPECT_EQ(findProgram("xdg-open"), std::filesystem::path());
  openUrl("https://example.org/");
  openDirectory(dir.path());
  const auto opener = fakeProgram("xdg-open", "exit 0");
  EXPECT_EQ(findProgram("xdg-open"), opener);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(DesktopTest, FileDialogReturnsChosenPaths) {
  // The script prints two chosen paths separated by newlines, one of them holding a space and a
  // pipe.
  const auto dialog = fakeProgram("zenity", "printf '/data/IMG_0001.CR2\\n/data/with space|bar.fits\\n'");
  EXPECT_EQ(pickExistingPathsWith(dialog, ""),
            (std::vector<std::string>{"/data/IMG_0001.CR2", "/data/with space|bar.fits"}));
  auto args = recordedArgs();
  ASSERT_TRUE(args);
  EXPECT_EQ(args->at(0), "--file-selection");
  EXPECT_NE(std::find(args->begin(), args->end(), "--multiple"), args->end());
  EXPECT_NE(std::find(args->begin(), args->end(), "--title=Open images"), args->end());
  // A newline separator matches what the script prints, so a name may contain a pipe.
  EXPECT_NE(std::find(args->begin(), args->end(), "--separator=\n"), args->end());
  // With no folder given, no --filename option is passed.
  EXPECT_TRUE(std::none_of(args->begin(), args->end(), [](const std::string& a) { return a.rfind("--filename", 0) == 0; }));

  // Given a folder, the dialog starts inside it.
  std::filesystem::remove(argsFile());
  pickExistingPathsWith(dialog, "/data/lights");
  args = recordedArgs();
  ASSERT_TRUE(args);
  // The folder is passed with a trailing slash appended.
  EXPECT_NE(std::find(args->begin(), args->end(), "--filename=/data/lights/"), args->end());
}

TEST_F(DesktopTest, FileDialogCancelledOrFailing) {
  // Any nonzero exit gives no paths, even when the script printed one first.
  for (const char* answer : {"exit 1", "echo /data/a.fits; exit 1", "echo broken >&2; exit 255"})
    EXPECT_TRUE(pickExistingPathsWith(fakeProgram("zenity", answer), "").empty()) << answer;
  EXPECT_TRUE(pickExistingPathsWith(dir.path() / "missing-zenity", "").empty());
  EXPECT_TRUE(pickExistingPathsWith({}, "").empty());
}

TEST(FileDialogFilter, MatchesImageExtensionsInAnyCase) {
  std::vector<std::string> patterns;
  std::istringstream words(imageFilePatterns());
  for (std::string word; words >> word;) patterns.push_back(word);
  // There are eighteen space-separated patterns. fnmatch is called without case folding, so the
  // patterns themselves must cover both upper and lower case.
  EXPECT_EQ(patterns.size(), 18u);
  const auto matches = [&](const char* name) {
    for (const std::string& pattern : patterns)
      if (::fnmatch(pattern.c_str(), name, 0) == 0) return true;
    return false;
  };
  for (const char* name : {"IMG_0001.CR2", "img_0001.cr2", "M31.Fits", "a.fit", "b.FTS", "c.jpeg", "d.TIFF",
                           "e.ser", "f.DNG", "g.cr3", "h.NEF", "i.arw", "j.ORF", "k.RW2", "l.raf", "m.RAW",
                           "n.png", "o.JPG", "p.tif"})
    EXPECT_TRUE(matches(name)) << name;
  // A name with an extra extension, a name with no dot, and near-miss extensions must not match.
  for (const char* name : {"notes.txt", "IMG_0001.CR2.xmp", "fits", "a.fitz", "b.rw3"})
    EXPECT_FALSE(matches(name)) << name;
}

}  // namespace
}  // namespace kelvo
