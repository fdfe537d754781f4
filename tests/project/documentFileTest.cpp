#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>

#include "errorOf.h"
#include "project/flow.h"
#include "project/projectDocument.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::fileText;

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

private:
  rlimit previous_;
  sighandler_t previousSignal_;
};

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
    fs::create_directories(fs::path(writer.path).parent_path());
    std::ofstream(writer.path) << "old";

    // The bytes cannot all be written (as on a full disk).
    std::string message;
    {
      FileSizeLimit limit(64);
      message = errorOf(writer.write);
    }
    EXPECT_EQ(message, "failed to write " + writer.path);
    EXPECT_EQ(fileText(writer.path), "old");
    EXPECT_FALSE(fs::exists(writer.path + ".tmp"));

    // The temporary cannot be made.
    fs::create_directories(writer.path + ".tmp/in-the-way");
    EXPECT_EQ(errorOf(writer.write), "failed to write " + writer.path);
    EXPECT_EQ(fileText(writer.path), "old");
    fs::remove_all(writer.path + ".tmp");

    // A leftover temporary is replaced; a link by its name is not written through.
    const fs::path elsewhere = dir_.path() / (std::string(writer.name) + " elsewhere");
    std::ofstream(elsewhere) << "untouched";
    fs::create_symlink(elsewhere, writer.path + ".tmp");
    writer.write();
    EXPECT_NE(fileText(writer.path), "old");
    EXPECT_EQ(fileText(elsewhere), "untouched");
    EXPECT_FALSE(fs::exists(writer.path + ".tmp"));

    // The rename fails: a folder stands at the path.
    fs::remove(writer.path);
    fs::create_directories(fs::path(writer.path) / "in-the-way");
    EXPECT_EQ(errorOf(writer.write), "failed to replace " + writer.path);
    EXPECT_FALSE(fs::exists(writer.path + ".tmp"));
    EXPECT_TRUE(fs::exists(fs::path(writer.path) / "in-the-way"));
  }
}

}  // namespace
}  // namespace kelvo
