// The Application's file and project actions on the headless GPU context: opening
// frame files as an image or a sequence, placing their cards where they cover no
// other, the project round trip with the interface state and the cache id, the last
// project, and the clipboard's bytes in each display mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "appTestNodes.h"
#include "application/application.h"
#include "application/clipboardPixels.h"
#include "common/error.h"
#include "errorOf.h"
#include "fileIO/pngFile.h"
#include "nodes/preview/framePreview.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/nodeTypeIds.h"
#include "project/flow.h"
#include "project/projectDocument.h"
#include "scopedAppData.h"
#include "testData.h"
#include "ui/controls/nodeCard.h"
#include "ui/views/cardPlace.h"
#include "ui/views/nodeBox.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

std::unique_ptr<Application> makeApplication() { return std::make_unique<Application>(test::gpu(), 640, 480); }

// A PNG of a horizontal grey ramp.
std::string writeRamp(const std::filesystem::path& path, int width = 8, int height = 6) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(x * 255 / width);
    }
  }
  writePNG(path.string(), width, height, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  return path.string();
}

TEST(ApplicationFiles, OneFileIsAnImageSeveralOrAFolderASequence) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string one = writeRamp(dir.path() / "one.png");
  std::filesystem::create_directories(dir.path() / "lights");
  writeRamp(dir.path() / "lights" / "a.png");
  writeRamp(dir.path() / "lights" / "b.png");
  auto app = makeApplication();
  const vec2 pan = app->shell()->nodes().panOffset;

  app->openFiles({one});
  Graph& graph = *app->graph();
  ASSERT_EQ(graph.nodes().size(), 1u);
  Node& image = *graph.nodes()[0];
  EXPECT_STREQ(image.typeId(), nodeTypes::image);
  EXPECT_EQ(graph.preview(), &image.output(0));
  EXPECT_EQ(static_cast<NodeImage&>(image).path(), one);
  EXPECT_EQ(image.editorPosition().x, 24 - pan.x);
  EXPECT_EQ(image.editorPosition().y, 24 - pan.y);
  ASSERT_NE(app->shownImage(), nullptr);
  EXPECT_EQ(app->shownImage()->width(), 8);

  struct Case {
    std::vector<std::string> paths;
  };
  for (const Case& c : {Case{{(dir.path() / "lights" / "a.png").string(), (dir.path() / "lights" / "b.png").string()}},
                        Case{{(dir.path() / "lights").string()}}}) {
    const size_t before = graph.nodes().size();
    app->openFiles(c.paths);
    ASSERT_EQ(graph.nodes().size(), before + 1);
    Node& sequence = *graph.nodes().back();
    EXPECT_STREQ(sequence.typeId(), nodeTypes::sequence);
    EXPECT_EQ(graph.preview(), &sequence.output(1));
    EXPECT_NE(app->shownImage(), nullptr);
  }

  EXPECT_NE(test::errorOf([&] { app->openFiles({(dir.path() / "notes.txt").string()}); }), "(no error)");
  EXPECT_EQ(graph.nodes().size(), 3u);
}

TEST(ApplicationFiles, ALoneFileFillsAnImageNodeWaitingForOne) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string one = writeRamp(dir.path() / "one.png");
  auto app = makeApplication();
  app->addNode(nodeTypes::image, {40, 40});  // as a flow starts: an Image node without a file
  Graph& graph = *app->graph();
  ASSERT_EQ(graph.nodes().size(), 1u);
  auto& waiting = static_cast<NodeImage&>(*graph.nodes()[0]);

  app->openFiles({one});
  ASSERT_EQ(graph.nodes().size(), 1u);
  EXPECT_EQ(waiting.path(), one);
  EXPECT_EQ(waiting.editorPosition(), (vec2{40, 40}));
  EXPECT_EQ(graph.preview(), &waiting.output(0));
  ASSERT_NE(app->shownImage(), nullptr);

  // Once it has its file, the next one is a source of its own.
  app->openFiles({one});
  EXPECT_EQ(graph.nodes().size(), 2u);
}

TEST(ApplicationFiles, DroppedFilesOpenInsideTheNextFrameInOrder) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string one = writeRamp(dir.path() / "one.png");
  const std::string two = writeRamp(dir.path() / "two.png");
  auto app = makeApplication();
  std::vector<std::string> alerts;
  app->showAlert = [&](const std::string& message) { alerts.push_back(message); };
  test::LogCapture log;
  Graph& graph = *app->graph();

  app->dropFiles({one});
  app->dropFiles({(dir.path() / "notes.txt").string()});
  app->dropFiles({one, two});
  EXPECT_TRUE(graph.nodes().empty());
  EXPECT_EQ(app->shownImage(), nullptr);

  // The failing drop is reported and the frame opens the drops around it.
  app->frame();
  ASSERT_EQ(graph.nodes().size(), 2u);
  EXPECT_STREQ(graph.nodes()[0]->typeId(), nodeTypes::image);
  EXPECT_STREQ(graph.nodes()[1]->typeId(), nodeTypes::sequence);
  EXPECT_EQ(graph.preview(), &graph.nodes()[1]->output(1));
  EXPECT_NE(app->shownImage(), nullptr);
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(log.count("[app] open dropped files failed"), 1);

  app->frame();
  EXPECT_EQ(graph.nodes().size(), 2u);
  EXPECT_EQ(alerts.size(), 1u);
}

// The user's flow folder holds the shipped flow (an Image card feeding a Stretch).
void installShippedFlow() {
  const std::filesystem::path shipped = std::filesystem::path(KELVO_SHIPPED_FLOWS) / "Stretch.kelvoflow";
  std::filesystem::create_directories(flow::directory());
  std::filesystem::copy_file(shipped, std::filesystem::path(flow::directory()) / "Stretch.kelvoflow");
}

// A stand-in file dialog first on PATH that answers `answer`, for the test's life, and
// keeps the arguments of its last run.
class FileDialogAnswer {
public:
  explicit FileDialogAnswer(const std::string& answer) {
    const std::filesystem::path zenity = dir_.path() / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << argsFile().string() << "'\n"
                          << "printf '%s\\n' '" << answer << "'\n";
    std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_).c_str(), 1);
  }
  ~FileDialogAnswer() { ::setenv("PATH", saved_.c_str(), 1); }

  // The dialog returns before the node goes on, so its arguments are written by then.
  std::vector<std::string> args() const {
    std::ifstream in(argsFile(), std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
  }

private:
  std::filesystem::path argsFile() const { return dir_.path() / "args"; }

  test::TempDir dir_;
  std::string saved_;
};

TEST(ApplicationFiles, ACardsFileChoiceShowsTheImage) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string one = writeRamp(dir.path() / "one.png");
  FileDialogAnswer answer(one);
  installShippedFlow();
  auto app = makeApplication();
  // The start-up flow previews its last node.
  Graph& graph = *app->graph();
  ASSERT_EQ(graph.nodes().size(), 2u);
  Node& stretch = *graph.nodes()[1];
  EXPECT_EQ(graph.preview(), &stretch.output(0));
  auto& image = static_cast<NodeImage&>(*graph.nodes()[0]);
  app->frame();
  EXPECT_EQ(app->shownImage(), nullptr);

  image.headerAction();  // the card's icon
  app->frame();
  EXPECT_EQ(image.path(), one);
  ASSERT_NE(app->shownImage(), nullptr);
  EXPECT_EQ(app->shownImage()->width(), 8);
  EXPECT_NE(image.statusLabel(), "No file");
  app->frame();
  EXPECT_TRUE(app->shell()->exportEnabled());

  // With nothing previewed, the chosen source's last node downstream is previewed.
  app->startEmpty();
  app->addNode(nodeTypes::image, {40, 40});
  auto& lone = static_cast<NodeImage&>(*app->graph()->nodes()[0]);
  ASSERT_EQ(app->graph()->preview(), nullptr);
  lone.headerAction();
  app->frame();
  EXPECT_EQ(app->graph()->preview(), &lone.output(0));
  EXPECT_NE(app->shownImage(), nullptr);
}

TEST(ApplicationFiles, ACardsFileDialogStartsWhereTheLastFileWasOpened) {
  test::ScopedAppData data;
  test::TempDir dir;
  for (const char* folder : {"lights", "darks", "projects"}) std::filesystem::create_directories(dir.path() / folder);
  const std::string light = writeRamp(dir.path() / "lights" / "a.png");
  const std::string project = (dir.path() / "projects" / "m31.kelvoproj").string();
  FileDialogAnswer answer(writeRamp(dir.path() / "darks" / "d.png"));
  auto app = makeApplication();
  const auto startsIn = [&](const std::filesystem::path& folder) {
    app->addNode(nodeTypes::sequence, {0, 0});
    static_cast<NodeSequence&>(*app->graph()->nodes().back()).headerAction();
    const std::vector<std::string> args = answer.args();
    return std::find(args.begin(), args.end(), "--filename=" + (folder / "").string()) != args.end();
  };

  app->openFiles({light});
  EXPECT_TRUE(startsIn(dir.path() / "lights"));
  app->saveProject(project);
  app->loadProject(project);
  EXPECT_TRUE(startsIn(dir.path() / "projects"));
  // Where the dialog chose a file is where the next one starts.
  EXPECT_TRUE(startsIn(dir.path() / "darks"));
}

// The cards as the last frame laid them out, in the node editor's coordinates.
std::vector<ui::CardRect> cardRects(const Application& app) {
  std::vector<ui::CardRect> rects;
  for (const ui::NodeEditor::NodeBox* box : app.shell()->nodes().boxes)
    rects.push_back({box->pos + box->card->pos, box->card->size});
  return rects;
}

bool overlap(const ui::CardRect& a, const ui::CardRect& b) {
  return a.pos.x < b.pos.x + b.size.x && b.pos.x < a.pos.x + a.size.x && a.pos.y < b.pos.y + b.size.y &&
         b.pos.y < a.pos.y + a.size.y;
}

TEST(ApplicationFiles, DroppedFoldersLeaveCardsThatCoverNoOtherInView) {
  test::ScopedAppData data;
  test::TempDir dir;
  std::vector<std::string> folders;
  for (const char* name : {"lights", "darks", "flats"}) {
    std::filesystem::create_directories(dir.path() / name);
    for (const char* frame : {"1.png", "2.png", "3.png"}) writeRamp(dir.path() / name / frame);
    folders.push_back((dir.path() / name).string());
  }
  // The window's default size.
  auto app = std::make_unique<Application>(test::gpu(), 1400, 1000);
  for (const std::string& folder : folders) {
    app->dropFiles({folder});
    app->frame();
  }
  app->frame();
  const vec2 editor = app->shell()->nodes().size;
  const std::vector<ui::CardRect> cards = cardRects(*app);
  ASSERT_EQ(cards.size(), 3u);
  for (size_t a = 0; a < cards.size(); ++a) {
    EXPECT_GE(cards[a].pos.x, 0) << a;
    EXPECT_GE(cards[a].pos.y, 0) << a;
    EXPECT_LE(cards[a].pos.x + cards[a].size.x, editor.x) << a;
    EXPECT_LE(cards[a].pos.y + cards[a].size.y, editor.y) << a;
    for (size_t b = a + 1; b < cards.size(); ++b) EXPECT_FALSE(overlap(cards[a], cards[b])) << a << " and " << b;
  }
}

TEST(ApplicationFiles, DroppingTheSameFileAgainHidesNoNode) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string path = writeRamp(dir.path() / "frame.png");
  installShippedFlow();
  auto app = makeApplication();
  for (int i = 0; i < 4; ++i) {
    app->dropFiles({path});
    app->frame();
  }
  ASSERT_EQ(app->graph()->nodes().size(), 5u);  // the flow's two, its Image filled by the first drop
  const auto apart = [&] {
    app->frame();
    const std::vector<ui::CardRect> cards = cardRects(*app);
    for (size_t a = 0; a < cards.size(); ++a) {
      for (size_t b = a + 1; b < cards.size(); ++b) EXPECT_FALSE(overlap(cards[a], cards[b])) << a << " hides " << b;
    }
  };
  apart();

  // A card the user moved where the next one would go moves that one on.
  app->startEmpty();
  app->openFiles({path});
  app->openFiles({path});
  app->graph()->nodes()[1]->setEditorPosition(app->graph()->nodes()[1]->editorPosition() + vec2{30, 10});
  app->openFiles({path});
  apart();
}

TEST(ApplicationProject, RoundTripKeepsInterfaceStateAndCacheId) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string picture = writeRamp(dir.path() / "big.png", 1200, 900);
  const std::string path = (dir.path() / "first.kelvoproj").string();
  std::string id;
  float zoom = 0;
  vec2 pan;
  {
    auto app = makeApplication();
    app->getWindowFrame = [](int& x, int& y, int& width, int& height, bool& maximized) {
      x = 120;
      y = 80;
      width = 900;
      height = 700;
      maximized = true;
      return true;
    };
    app->openFiles({picture});
    app->frame();
    app->shell()->viewport().setView(1.5f, {10, -6});
    app->shell()->setPanelFraction(0.4f, 480);
    app->frame();
    zoom = app->shell()->viewport().zoom;
    pan = app->shell()->viewport().pan;
    ASSERT_EQ(zoom, 1.5f);

    // The node's cache, and a folder of a node no longer in the graph.
    id = app->projectId();
    const std::filesystem::path nodeCache = app->graph()->nodes()[0]->cacheDirectory();
    const std::filesystem::path stale = nodeCache.parent_path() / "image-00000000";
    std::filesystem::create_directories(nodeCache);
    std::filesystem::create_directories(stale);

    test::LogCapture log;
    app->saveProject(path);
    EXPECT_EQ(log.count("project saved: " + path), 1) << log.text();
    // An unsaved project keeps its cache.
    EXPECT_EQ(app->projectId(), id);
    EXPECT_EQ(app->projectPath(), path);
    EXPECT_TRUE(std::filesystem::exists(nodeCache));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(ProjectDocument::lastProject(), path);
  }

  auto app = makeApplication();
  struct FrameCall {
    int x, y, width, height;
    bool maximized, positionKnown;
  };
  std::vector<FrameCall> frames;
  app->setWindowFrame = [&](int x, int y, int width, int height, bool maximized, bool positionKnown) {
    frames.push_back({x, y, width, height, maximized, positionKnown});
  };
  test::LogCapture log;
  app->openLastProject();
  EXPECT_EQ(log.count("project opened: " + path), 1) << log.text();
  ASSERT_EQ(app->graph()->nodes().size(), 1u);
  const Node& image = *app->graph()->nodes()[0];
  EXPECT_EQ(static_cast<const NodeImage&>(image).path(), picture);
  EXPECT_EQ(app->projectId(), id);
  EXPECT_NE(image.cacheDirectory().find(id), std::string::npos);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].x, 120);
  EXPECT_EQ(frames[0].y, 80);
  EXPECT_EQ(frames[0].width, 900);
  EXPECT_EQ(frames[0].height, 700);
  EXPECT_TRUE(frames[0].maximized);
  EXPECT_TRUE(frames[0].positionKnown);
  app->frame();
  ASSERT_NE(app->shownImage(), nullptr);
  EXPECT_EQ(app->shownImage()->width(), 1200);
  EXPECT_EQ(app->shell()->viewport().zoom, zoom);
  EXPECT_EQ(app->shell()->viewport().pan.x, pan.x);
  EXPECT_EQ(app->shell()->viewport().pan.y, pan.y);
  EXPECT_NEAR(app->shell()->panelFraction(), 0.4f, 0.01f);

  // The same file again keeps the id; another name starts a cache of its own.
  app->saveProject(path);
  EXPECT_EQ(app->projectId(), id);
  const std::string second = (dir.path() / "second.kelvoproj").string();
  app->saveProject(second);
  EXPECT_NE(app->projectId(), id);
  EXPECT_EQ(app->projectPath(), second);
  EXPECT_NE(app->graph()->nodes()[0]->cacheDirectory().find(app->projectId()), std::string::npos);
  EXPECT_EQ(ProjectDocument::lastProject(), second);

  // "Save" saves to the project's file without asking.
  int dialogs = 0;
  app->saveProjectDialog = [&] { ++dialogs; };
  app->shell()->onSaveProject();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(log.count("project saved: " + second), 2);
}

TEST(ApplicationProject, ProjectAmongImagesIsLoadedAlone) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string picture = writeRamp(dir.path() / "frame.png");
  const std::string project = (dir.path() / "Upper.KELVOPROJ").string();
  {
    auto app = makeApplication();
    app->openFiles({picture});
    app->openFiles({picture});
    app->saveProject(project);
  }
  auto app = makeApplication();
  app->openFiles({picture, project, picture});
  EXPECT_EQ(app->graph()->nodes().size(), 2u);
  EXPECT_EQ(app->projectPath(), project);
}

TEST(ApplicationProject, UnsavedSaveAsksAndFailuresAreReported) {
  test::ScopedAppData data;
  test::TempDir dir;
  auto app = makeApplication();
  int dialogs = 0;
  app->saveProjectDialog = [&] { ++dialogs; };
  std::vector<std::string> alerts;
  app->showAlert = [&](const std::string& message) { alerts.push_back(message); };
  app->shell()->onSaveProject();
  EXPECT_EQ(dialogs, 1);

  EXPECT_EQ(test::errorOf([&] { app->saveProject(""); }), "project path is empty");
  EXPECT_EQ(test::errorOf([&] { app->saveFlow(""); }), "flow path is empty");

  // A project file that cannot be written: "Save" reports it and the program goes on.
  const std::string blocked = (dir.path() / "file" / "p.kelvoproj").string();
  std::ofstream(dir.path() / "file") << "not a folder";
  app->saveProject((dir.path() / "ok.kelvoproj").string());
  test::LogCapture log;
  EXPECT_NE(test::errorOf([&] { app->saveProject(blocked); }), "(no error)");
  app->holdProject(blocked, app->projectId());
  app->shell()->onSaveProject();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(log.count("<ERROR> [app] project save failed: "), 1) << log.text();

  // A file that is no project says so on one line, naming it; other failures name
  // the path.
  const std::string broken = (dir.path() / "broken.kelvoproj").string();
  std::ofstream(broken) << "not bson";
  EXPECT_EQ(test::errorOf([&] { app->loadProject(broken); }), "broken.kelvoproj is not a Kelvo project");
  const std::string folder = (dir.path() / "folder.kelvoproj").string();
  std::filesystem::create_directory(folder);
  EXPECT_EQ(test::errorOf([&] { app->loadProject(folder); }), "failed to read " + folder);
}

// A data folder that is full or read-only costs the project its cache, not the
// opening or the saving: one warning, and the cache id stays for the next start.
TEST(ApplicationProject, AnUnusableDataFolderCostsOnlyTheCache) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string path = (dir.path() / "m31.kelvoproj").string();
  std::string id;
  {
    auto app = makeApplication();
    app->openFiles({writeRamp(dir.path() / "frame.png")});
    app->saveProject(path);
    id = app->projectId();
  }
  // Nothing can be made below the cache folder: a file stands in its place.
  std::filesystem::remove_all(data.folder() / "cache");
  std::ofstream(data.folder() / "cache") << "not a folder";

  auto app = makeApplication();
  test::LogCapture log;
  app->loadProject(path);
  EXPECT_EQ(app->projectPath(), path);
  EXPECT_EQ(app->projectId(), id);
  EXPECT_EQ(app->graph()->nodes().size(), 1u);
  EXPECT_EQ(log.count("<WARNING> [project] opened without a cache: cannot create project cache"), 1) << log.text();
  EXPECT_EQ(log.count("[project] cache lock failed"), 0) << log.text();

  app->saveProject(path);
  EXPECT_EQ(app->projectId(), id);
  EXPECT_EQ(log.count("<WARNING> [project] saved without a cache: cannot create project cache"), 1) << log.text();
  EXPECT_EQ(log.count("project saved: " + path), 1) << log.text();
}

// Save writes the project's own file where the project's folder is now. A folder
// renamed while the project is open takes its frames along, and the save goes there
// once the user agrees; one moved elsewhere or removed is said to be, and the save
// dialog asks where to save. A folder that cannot be found is never made up again
// under its old name, nor is "project saved" said for a save that did not happen.
TEST(ApplicationProject, SaveGoesWhereTheProjectsFolderIs) {
  enum class Folder { kept, renamed, moved, removed };
  struct Case {
    const char* name;
    Folder folder;
    int answer;          // to "Save there?": 1 Save there, 0 Cancel, -1 nobody to ask
    const char* saveAs;  // a Save As to this file below the test folder, else Save
    const char* chosen;  // in the save dialog, below the test folder; null: Cancel
    const char* savedTo;  // the file that gets the edit, below the test folder; null: none
    bool sameId;          // the saved file keeps the project's id (and cache)
  };
  const Case cases[] = {
      {"in place", Folder::kept, 1, nullptr, nullptr, "M31/m31.kelvoproj", true},
      {"renamed, Save there", Folder::renamed, 1, nullptr, nullptr, "M31 renamed/m31.kelvoproj", true},
      {"renamed, nobody to ask", Folder::renamed, -1, nullptr, nullptr, "M31 renamed/m31.kelvoproj", true},
      {"renamed, Cancel", Folder::renamed, 0, nullptr, nullptr, nullptr, false},
      {"renamed, then Save As", Folder::renamed, 1, "elsewhere/m31 copy.kelvoproj", nullptr,
       "elsewhere/m31 copy.kelvoproj", false},
      {"moved elsewhere, chosen where it is", Folder::moved, 1, nullptr, "archive/M31/m31.kelvoproj",
       "archive/M31/m31.kelvoproj", true},
      {"moved elsewhere, Cancel", Folder::moved, 1, nullptr, nullptr, nullptr, false},
      {"removed, chosen elsewhere", Folder::removed, 1, nullptr, "elsewhere/m31.kelvoproj",
       "elsewhere/m31.kelvoproj", false},
      {"removed, Cancel", Folder::removed, 1, nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedAppData data;
    test::TempDir dir;
    const std::filesystem::path top = dir.path();
    const std::filesystem::path folder = top / "M31";
    const std::string path = (folder / "m31.kelvoproj").string();
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(top / "elsewhere");
    {
      auto app = makeApplication();
      app->openFiles({writeRamp(folder / "frame.png")});
      app->saveProject(path);
    }
    const std::string id = ProjectDocument::loadProject(path, [](const std::string&) { return nullptr; }).projectId;

    auto app = makeApplication();
    app->loadProject(path);
    app->frame();
    const std::filesystem::path moved = top / (c.folder == Folder::renamed ? "M31 renamed" : "archive/M31");
    if (c.folder == Folder::renamed || c.folder == Folder::moved) {
      std::filesystem::create_directories(moved.parent_path());
      std::filesystem::rename(folder, moved);
    } else if (c.folder == Folder::removed) {
      std::filesystem::remove_all(folder);
    }
    // The frame as it is now; a removed one where it was.
    const std::filesystem::path frameNow =
        (c.folder == Folder::renamed || (c.folder == Folder::moved && c.chosen) ? moved : folder) / "frame.png";
    app->addNode(nodeTypes::adjustments, {40, 200});
    app->frame();
    std::vector<std::string> questions;
    if (c.answer >= 0) {
      app->askSaveInMovedFolder = [&](const std::string& question) {
        questions.push_back(question);
        return c.answer == 1;
      };
    }
    int dialogs = 0;
    app->saveProjectDialog = [&] {
      ++dialogs;
      if (c.chosen) app->saveProject((top / c.chosen).string());
    };
    std::vector<std::string> alerts;
    app->showAlert = [&](const std::string& message) { alerts.push_back(message); };

    test::LogCapture log;
    if (c.saveAs) {
      app->saveProject((top / c.saveAs).string());
    } else {
      app->shell()->onSaveProject();
    }
    const bool asked = c.folder == Folder::renamed && !c.saveAs && c.answer >= 0;
    ASSERT_EQ(questions.size(), asked ? 1u : 0u);
    if (asked) {
      EXPECT_EQ(questions[0],
                "The project's folder was moved or renamed to '" + moved.string() + "'. Save the project there?");
    }
    const bool lost = c.folder == Folder::moved || c.folder == Folder::removed;
    EXPECT_EQ(dialogs, lost ? 1 : 0);
    if (lost) {
      EXPECT_EQ(alerts, std::vector<std::string>{"The project's folder '" + folder.string() +
                                                 "' was moved or is gone. Choose where to save the project."});
    } else {
      EXPECT_TRUE(alerts.empty()) << alerts.front();
    }
    // The files inside a folder found again are where it is now.
    EXPECT_EQ(static_cast<const NodeImage&>(*app->graph()->nodes()[0]).path(), frameNow.string());
    if (c.folder != Folder::kept) {
      EXPECT_FALSE(std::filesystem::exists(folder));
    }

    if (lost) {
      EXPECT_EQ(log.count("[project] its folder " + folder.string() + " was moved or is gone: asking where to save"), 1)
          << log.text();
    }
    if (!c.savedTo) {
      EXPECT_EQ(log.count("project saved"), 0) << log.text();
      EXPECT_TRUE(app->unsavedChanges());
      EXPECT_EQ(app->projectPath(), path);
      if (!lost) {
        EXPECT_EQ(log.count("[project] not saved: its folder moved to " + moved.string()), 1) << log.text();
      }
      continue;
    }
    const std::string saved = (top / c.savedTo).string();
    EXPECT_EQ(log.count("project saved: " + saved), 1) << log.text();
    EXPECT_EQ(app->projectPath(), saved);
    EXPECT_FALSE(app->unsavedChanges());
    EXPECT_EQ(app->projectId() == id, c.sameId);
    // The file saved holds the edit, and its frame is found from where it is.
    auto reopened = makeApplication();
    reopened->loadProject(saved);
    ASSERT_EQ(reopened->graph()->nodes().size(), 2u);
    EXPECT_EQ(static_cast<const NodeImage&>(*reopened->graph()->nodes()[0]).path(), frameNow.string());
    EXPECT_EQ(reopened->projectId(), app->projectId());
  }
}

TEST(ApplicationProject, MissingLastProjectIsAWarning) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string path = (dir.path() / "gone.kelvoproj").string();
  {
    auto app = makeApplication();
    app->saveProject(path);
  }
  std::filesystem::remove(path);
  auto app = makeApplication();
  test::LogCapture log;
  app->openLastProject();
  EXPECT_EQ(log.count("<WARNING> [project] last project is missing: " + path), 1) << log.text();
  EXPECT_TRUE(app->projectPath().empty());
}

TEST(ApplicationFlow, SavedFlowStartsTheSameGraph) {
  test::ScopedAppData data;
  test::TempDir dir;
  auto app = makeApplication();
  app->addNode(nodeTypes::adjustments, {0, 0});
  app->addNode(nodeTypes::sharpen, {200, 0});
  app->graph()->connect(app->graph()->nodes()[0]->output(0), app->graph()->nodes()[1]->input(0));
  const std::string path = (dir.path() / "Mine.kelvoflow").string();
  test::LogCapture log;
  app->saveFlow(path);
  EXPECT_EQ(log.count("flow saved " + path), 1);
  app->startEmpty();
  app->startFlow(path);
  ASSERT_EQ(app->graph()->nodes().size(), 2u);
  EXPECT_EQ(app->graph()->links().size(), 1u);
}

// sRGB encoding of one value, then a byte.
uint8_t srgbByte(float v) {
  v = std::min(std::max(v, 0.0f), 1.0f);
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(e * 255));
}

TEST(ApplicationCopy, AutoCopiesTheScreenStretchLinearTheClampedValues) {
  test::ScopedAppData data;
  auto app = makeApplication();
  struct Copy {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
  };
  std::vector<Copy> copies;
  auto copy = [&] {
    const size_t before = copies.size();
    app->shell()->onCopyImage();
    EXPECT_EQ(copies.size(), before + 1);
    return copies.empty() ? Copy{} : copies.back();
  };

  // No image: no clipboard call.
  app->setClipboardImage = [&](int width, int height, const std::vector<uint8_t>& rgb) {
    copies.push_back({width, height, rgb});
  };
  app->copyFrame();
  EXPECT_TRUE(copies.empty());

  auto graph = std::make_unique<Graph>();
  auto* paint = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&test::gpu())));
  paint->domain = ImageDomain::linear;
  paint->color = {0.02f, 0.01f, 0.005f, 1};
  graph->setPreview(paint->output(0));
  app->installGraph(std::move(graph));
  app->publish();

  // Auto: the screen stretch, sRGB-encoded.
  const Copy automatic = copy();
  EXPECT_EQ(automatic.width, 8);
  EXPECT_EQ(automatic.height, 6);
  ASSERT_EQ(automatic.rgb.size(), 8u * 6 * 3);
  Image& screen = app->framePreview().screen(*app->shownImage(), app->displayGeneration(), ValueScale::Unit);
  std::vector<float> stretched(8 * 6 * 4);
  screen.readback(stretched.data());
  for (size_t i = 0; i < 8 * 6; ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(automatic.rgb[i * 3 + c], srgbByte(stretched[i * 4 + c])) << i << " " << c;
  }

  // Linear: the values themselves, without the transfer function.
  app->setDisplayMode(DisplayMode::linear);
  const Copy linear = copy();
  for (size_t i = 0; i < 8 * 6; ++i) {
    EXPECT_EQ(linear.rgb[i * 3], 5);  // 0.02 x 255
    EXPECT_EQ(linear.rgb[i * 3 + 1], 3);
    EXPECT_EQ(linear.rgb[i * 3 + 2], 1);
  }
  EXPECT_NE(linear.rgb, automatic.rgb);

  // sRGB: out-of-range values clamped before the encoding.
  paint->setColor({1.5f, -0.25f, 0.5f, 1});
  app->publish();
  app->setDisplayMode(DisplayMode::srgb);
  const Copy srgb = copy();
  EXPECT_EQ(srgb.rgb[0], 255);
  EXPECT_EQ(srgb.rgb[1], 0);
  EXPECT_EQ(srgb.rgb[2], 188);

  // A clipboard that refuses: reported, the program goes on.
  std::vector<std::string> alerts;
  app->showAlert = [&](const std::string& message) { alerts.push_back(message); };
  app->setClipboardImage = [](int, int, const std::vector<uint8_t>&) { throw error_t("invalid clipboard image"); };
  test::LogCapture log;
  app->shell()->onCopyImage();
  EXPECT_EQ(alerts, std::vector<std::string>{"invalid clipboard image"});
  EXPECT_EQ(log.count("<ERROR> [app] copy image failed: invalid clipboard image"), 1) << log.text();
  app->frame();
}

TEST(ApplicationCopy, ClipboardPixelTable) {
  struct Case {
    float value;
    bool srgb;
    uint8_t byte;
  };
  const float nan = std::nanf("");
  for (const Case& c : {Case{0, false, 0}, Case{1, false, 255}, Case{0.5f, false, 128}, Case{-1, false, 0},
                        Case{2, false, 255}, Case{nan, false, 0}, Case{0.5f, true, 188}, Case{0.002f, true, 7},
                        Case{0.0031308f, true, 10}, Case{1, true, 255}, Case{nan, true, 0}}) {
    const float rgba[4] = {c.value, c.value, c.value, 0.25f};
    const auto color = clipboardPixels(rgba, 1, 1, 4, c.srgb);
    ASSERT_EQ(color.size(), 3u);
    EXPECT_EQ(color[0], c.byte) << c.value << " srgb " << c.srgb;
    // A single channel fills red, green and blue.
    const auto mono = clipboardPixels(&c.value, 1, 1, 1, c.srgb);
    EXPECT_EQ(mono, (std::vector<uint8_t>{c.byte, c.byte, c.byte}));
  }
  // Rows stay top to bottom, channels in order.
  const float two[8] = {1, 0, 0, 1, 0, 0, 1, 1};
  EXPECT_EQ(clipboardPixels(two, 1, 2, 4, false), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
}

}  // namespace
}  // namespace kelvo
