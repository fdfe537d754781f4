// Export through the Application: the shown result saved with the panel's format
// (as the save dialog and the command line's second path do), a save that fails in a
// folder it cannot write reaching the window layer's alert, here a stand-in zenity,
// with nothing left in the folder, and the files the work reads refused as targets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appTestNodes.h"
#include "application/application.h"
#include "dialogs.h"
#include "export/exportPanel.h"
#include "fileIO/pngFile.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "scopedAppData.h"
#include "testData.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// An application showing one 64 x 48 painted image.
struct Showing {
  Showing() : app(std::make_unique<Application>(test::gpu(), 640, 480)) {
    auto graph = std::make_unique<Graph>();
    auto node = std::make_unique<test::PaintNode>(&test::gpu());
    node->width = 64;
    node->height = 48;
    Node* added = graph->addNode(std::move(node));
    graph->setPreview(added->output(0));
    app->installGraph(std::move(graph));
    app->publish();
    app->frame();
  }
  // Frames until the save has come back (at most a minute).
  bool finishSave() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      app->frame();
      if (!app->exportSaving()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  test::ScopedAppData data;
  std::unique_ptr<Application> app;
};

TEST(ApplicationExport, SavesTheShownResultWithThePanelsFormat) {
  Showing s;
  EXPECT_TRUE(s.app->shell()->exportEnabled());
  EXPECT_STREQ(s.app->exportExtension(), "png");
  test::TempDir dir;
  const fs::path file = dir.path() / "result.png";
  s.app->saveAs(file.string());
  EXPECT_TRUE(s.app->exportSaving());
  EXPECT_FALSE(s.app->shell()->exportEnabled());
  ASSERT_TRUE(s.finishSave());
  EXPECT_TRUE(s.app->shell()->exportEnabled());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_GT(fs::file_size(file), 64u * 48 * 6);
}

TEST(ApplicationExport, AFailedSaveReachesTheAlertDialog) {
  test::TempDir dir;
  // A zenity that records its arguments, first on PATH.
  const fs::path zenity = dir.path() / "zenity";
  std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir.path() / "zenity.args").string() << "'\n";
  fs::permissions(zenity, fs::perms::owner_all);
  DialogPrograms programs;
  programs.zenity = zenity;

  Showing s;
  s.app->showAlert = [&](const std::string& message) { alertWith(programs, message); };
  const fs::path folder = dir.path() / "locked";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0555);
  const bool locked = ::access(folder.c_str(), W_OK) != 0;
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  sighandler_t previousHandler = SIG_DFL;
  if (!locked) {
    // As root the folder takes files anyway: a full disk instead (files stop at 4 KB).
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  s.app->saveAs((folder / "result.png").string());
  const bool finished = s.finishSave();
  if (!locked) {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
  }
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(s.app->shell()->exportEnabled());

  std::ifstream in(dir.path() / "zenity.args");
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--error");
  bool message = false;
  for (const std::string& arg : args) message = message || (arg.rfind("--text=", 0) == 0 && arg.size() > 7);
  EXPECT_TRUE(message);
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG of 8 x 6 grey steps.
std::string writeSteps(const fs::path& path) {
  std::vector<uint8_t> rgb(8 * 6 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 5);
  writePNG(path.string(), 8, 6, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  return path.string();
}

// The files the open work reads are never export targets, whichever way they were
// opened (one file, a folder's frames, a project's image, the project itself) and
// whichever way the path names them: refused before anything is written, the file
// left as it was; the same export to another file goes ahead.
TEST(ApplicationExport, TheFilesTheWorkReadsAreRefused) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string single = writeSteps(dir.path() / "single.png");
  fs::create_directories(dir.path() / "lights");
  const std::string frameA = writeSteps(dir.path() / "lights" / "a.png");
  const std::string frameB = writeSteps(dir.path() / "lights" / "b.png");
  fs::create_symlink(frameB, dir.path() / "linked.png");

  const auto refused = [&](Application& app, const std::string& target, const fs::path& file) {
    const std::vector<uint8_t> before = bytesOf(file);
    try {
      app.saveAs(target);
      ADD_FAILURE() << target << " was not refused";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "export would replace its source file '" + target + "'");
    }
    EXPECT_FALSE(app.exportSaving());
    EXPECT_EQ(bytesOf(file), before) << target;
  };

  auto app = std::make_unique<Application>(test::gpu(), 640, 480);
  app->openFiles({single});
  app->frame();
  refused(*app, single, single);
  refused(*app, (dir.path() / "lights" / ".." / "single.png").string(), single);

  app->openFiles({(dir.path() / "lights").string()});
  app->frame();
  refused(*app, frameA, frameA);
  refused(*app, (dir.path() / "linked.png").string(), frameB);

  const std::string project = (dir.path() / "work.kelvoproj").string();
  app->saveProject(project);
  app = std::make_unique<Application>(test::gpu(), 640, 480);
  app->loadProject(project);
  app->frame();
  refused(*app, project, project);
  refused(*app, single, single);
  refused(*app, frameB, frameB);

  // Elsewhere, the export is written.
  const fs::path other = dir.path() / "export.png";
  EXPECT_EQ(app->saveAs(other.string()), nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app->exportSaving() && std::chrono::steady_clock::now() < end) {
    app->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace kelvo
