// The StarNet node's folder in a project's cache where a user's links or another
// instance of the program meet it: a link in the place of the node's or a domain's
// folder is replaced, never written or cleared through; two instances splitting in
// one folder each keep the split of their own input, and the record left there
// restores only the split it describes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logCapture.h"
#include "starnetTestBench.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 8;
constexpr uint64_t kHash = 0x5eed0000cafe0001ull;

std::vector<float> flat(float value) {
  std::vector<float> rgba(kSize * kSize * 4, value);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 1.0f;
  return rgba;
}

// The node's folder in a project's cache.
fs::path nodeFolder(const test::TempDir& project) { return project.path() / "nodes" / "starnet-00000001"; }

// Every entry under `root` (links not followed) with the start of a file's first line.
std::map<std::string, std::string> contentsOf(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line;
    if (entry.is_regular_file()) std::getline(std::ifstream(entry.path()), line);
    entries[fs::relative(entry.path(), root).string()] = line.substr(0, 40);
  }
  return entries;
}

class NodeStarNetFolderTest : public test::StarNetTest {
protected:
  // A new node on `folder` given `pixels` to split, evaluated until its restore (if
  // any) has ended.
  std::unique_ptr<NodeStarNet> restoreFrom(const fs::path& folder, const std::vector<float>& pixels, uint64_t hash) {
    auto node = makeNode(folder);
    node->input(0).frame = frameOf(kSize, kSize, pixels, hash, ImageDomain::linear);
    node->evaluate();
    waitIdle(*node);
    node->evaluate();
    return node;
  }
};

// A user's folder linked in the place of a domain's folder or of the node's folder:
// taking the folder and splitting there leave its files as they were, and the split
// is kept in the project's own folders.
TEST_F(NodeStarNetFolderTest, LinksInTheCacheAreReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    fs::path link;  // under the node's folder; empty for the node's folder itself
    std::vector<std::string> userFiles;
  };
  const Case cases[] = {
      {"the domain's folder", "linear", {"in.fit", "starless.fit", "stars.fit", "split.json"}},
      // Files that look like what a killed run leaves in the other domain's folder.
      {"the node's folder", "", {"nonlinear/in.fit", "nonlinear/starless.fit", "nonlinear/stars.fit", "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir project, user;
    const fs::path node = nodeFolder(project);
    const fs::path link = c.link.empty() ? node : node / c.link;
    fs::create_directories(link.parent_path());
    for (const std::string& file : c.userFiles) {
      fs::create_directories((user.path() / file).parent_path());
      std::ofstream(user.path() / file) << "the user's " << file;
    }
    fs::create_symlink(user.path(), link);
    const auto before = contentsOf(user.path());

    const std::vector<float> pixels = flat(0.5f);
    const int ran = runs();
    {
      auto starnet = makeNode(node);
      starnet->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
      applyAndWait(*starnet);
      EXPECT_EQ(starnet->errorText(), "");
      EXPECT_EQ(outputPixels(*starnet, 0), pixels);
    }
    EXPECT_EQ(contentsOf(user.path()), before);
    EXPECT_FALSE(fs::is_symlink(link));
    auto restored = restoreFrom(node, pixels, kHash);
    EXPECT_EQ(outputPixels(*restored, 0), pixels);
    EXPECT_EQ(runs(), ran + 1);
  }
}

// Two instances with the project open split two inputs in the node's folder at once
// (the second's jobs on a queue of their own, as in another process).
TEST_F(NodeStarNetFolderTest, TwoInstancesSplittingInOneFolderKeepTheirOwnSplits) {
  test::TempDir project;
  const fs::path node = nodeFolder(project);
  ThreadQueue otherJobs;
  otherJobs.start("other-background", false);
  ASSERT_EQ(::mkfifo((toolFolder() / "go").c_str(), 0600), 0);
  behave("hold");
  const std::vector<float> firstPixels = flat(0.25f), secondPixels = flat(0.75f);
  test::LogCapture log;
  auto first = makeNode(node);
  first->input(0).frame = frameOf(kSize, kSize, firstPixels, kHash, ImageDomain::linear);
  press(*first);
  waitStarted();
  auto second = makeNode(node, &otherJobs);
  second->input(0).frame = frameOf(kSize, kSize, secondPixels, kHash + 1, ImageDomain::linear);
  second->startSplit(second->input(0).frame, true);
  // The second run has reached the tool, or waits for the first to end.
  pumpUntil([&] { return runs() == 2 || log.count("[starnet] waiting for another run in " + node.string()) > 0; });

  // Open for reading and writing, the pipe lets every tool from now on go on at once.
  const int go = ::open((toolFolder() / "go").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(go, 0);
  waitIdle(*first);
  waitIdle(*second);
  ::close(go);
  first->evaluate();
  second->evaluate();
  EXPECT_EQ(first->errorText(), "");
  EXPECT_EQ(second->errorText(), "");
  EXPECT_EQ(outputPixels(*first, 0), firstPixels);
  EXPECT_EQ(outputPixels(*second, 0), secondPixels);
  second.reset();

  // The record left restores its own input's split; the other input finds none.
  behave("");
  int restored = 0;
  for (const auto& [hash, pixels] : {std::pair{kHash, firstPixels}, std::pair{kHash + 1, secondPixels}}) {
    auto reader = restoreFrom(node, pixels, hash);
    if (!reader->splitHeld()) continue;
    ++restored;
    EXPECT_EQ(outputPixels(*reader, 1), pixels) << hash;
  }
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(runs(), 2);
}

}  // namespace
}  // namespace kelvo
