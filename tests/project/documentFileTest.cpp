#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "errorOf.h"
#include "project/flow.h"
#include "project/projectDocument.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "temporaryLookalikes.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::fileText;

// The project, flow and last-project writers replace their files only once the new
// one is whole: a failure leaves the old file and no temporary.
class AtomicWriteTest : public ::testing::Test {
protected:
  AtomicWriteTest() {
    Node& source = *graph_.addNode(test::makeDocNode(test::kDocSourceType), "source-with-a-long-name-1");
    Node& stretch = *graph_.addNode(test::makeDocNode(test::kDocStretchType), "stretch-with-a-long-name-2");
    graph_.connect(source.output(0), stretch.input(0));
  }

  struct Writer {
    const char* name;
    std::string path;
    std::function<void()> write;
  };

  std::vector<Writer> writers() {
    const std::string project = (dir_.path() / "m31.kelvoproj").string();
    const std::string flowFile = (dir_.path() / "stack.kelvoflow").string();
    const std::string session = (appData_.folder() / "cache" / "session.json").string();
    const std::string longPath = "/" + std::string(200, 'p') + ".kelvoproj";
    return {
        {"project", project, [this, project] { ProjectDocument::saveProject(project, graph_, {}, kId); }},
        {"flow", flowFile, [this, flowFile] { flow::save(flowFile, graph_); }},
        {"last project", session, [longPath] { ProjectDocument::rememberLastProject(longPath); }},
    };
  }

  static constexpr char kId[] = "5f0c6a52-1d2e-4b3c-9a8d-7e6f5a4b3c2d";
  test::ScopedAppData appData_;
  test::TempDir dir_;
  Graph graph_;
};

TEST_F(AtomicWriteTest, FailedWritesLeaveTheOldFile) {
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = fs::path(writer.path).parent_path();
    fs::create_directories(folder);
    std::ofstream(writer.path) << "old";

    // The bytes cannot all be written (as on a full disk).
    std::string message;
    {
      test::FileSizeLimit limit(64);
      message = errorOf(writer.write);
    }
    EXPECT_EQ(message, "failed to write " + writer.path);
    EXPECT_EQ(fileText(writer.path), "old");
    EXPECT_EQ(test::temporaries(folder), 0);

    // The temporary cannot be made.
    {
      test::OpenFileLimit limit;
      message = errorOf(writer.write);
    }
    EXPECT_EQ(message, "failed to write " + writer.path);
    EXPECT_EQ(fileText(writer.path), "old");

    writer.write();
    EXPECT_NE(fileText(writer.path), "old");
    EXPECT_EQ(test::temporaries(folder), 0);

    // The rename fails: a folder stands at the path.
    fs::remove(writer.path);
    fs::create_directories(fs::path(writer.path) / "in-the-way");
    EXPECT_EQ(errorOf(writer.write), "failed to replace " + writer.path);
    EXPECT_EQ(test::temporaries(folder), 0);
    EXPECT_TRUE(fs::exists(fs::path(writer.path) / "in-the-way"));
  }
}

// A user's files named like temporaries, and a user's folder named exactly like one,
// beside the project, the flow or the last-project file are kept by their writes; a
// stale temporary of the program's goes.
TEST_F(AtomicWriteTest, KeepsAUsersFilesNamedLikeTemporaries) {
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = fs::path(writer.path).parent_path();
    fs::create_directories(folder);
    test::plantLookalikes(folder);
    const std::string users = test::plantTemporaryFormFolder(folder, fs::path(writer.path).filename().string());
    const std::string stale = test::plantStaleTemporary(folder, fs::path(writer.path).filename().string());
    writer.write();
    EXPECT_EQ(test::lostLookalikes(folder), std::vector<std::string>{});
    EXPECT_TRUE(test::keptTemporaryFormFolder(folder, users)) << users;
    EXPECT_FALSE(fs::exists(folder / stale));
  }
}

}  // namespace
}  // namespace kelvo
