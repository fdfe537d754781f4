// Unsaved work on the headless GPU context: the caption's mark while the graph
// differs from what was last saved or opened, and the decision when quitting with it
// (Save, through Save As without a file; Discard; Cancel; a save that fails), or when
// New, Open or a dropped project or flow would replace it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "application/application.h"
#include "common/json.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "project/projectDocument.h"
#include "scopedAppData.h"
#include "testData.h"
#include "ui/controls/label.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

// An application whose title hook shows the title in the caption, as the window does.
std::unique_ptr<Application> makeApplication() {
  auto app = std::make_unique<Application>(test::gpu(), 640, 480);
  Application* raw = app.get();
  app->refreshTitle = [raw] { raw->setCaption(raw->windowTitle()); };
  return app;
}

std::string caption(const Application& app) { return app.shell()->captionLabel->text; }

TEST(ApplicationUnsaved, TheCaptionIsMarkedWhileTheGraphDiffers) {
  test::ScopedAppData data;
  test::TempDir dir;
  auto app = makeApplication();
  app->frame();
  EXPECT_FALSE(app->unsavedChanges());
  app->addNode(nodeTypes::adjustments, {40, 40});
  app->frame();
  EXPECT_TRUE(app->unsavedChanges());
  EXPECT_EQ(caption(*app), "*Kelvo");

  const std::string path = (dir.path() / "M31.kelvoproj").string();
  app->saveProject(path);
  EXPECT_FALSE(app->unsavedChanges());
  EXPECT_EQ(caption(*app), "M31");
  Node& node = *app->graph()->nodes()[0];
  node.setEnabled(false);
  app->frame();
  EXPECT_EQ(caption(*app), "*M31");
  // Back as it was saved: nothing to lose.
  node.setEnabled(true);
  app->frame();
  EXPECT_EQ(caption(*app), "M31");
  // Looking around changes nothing that is kept as work.
  app->graph()->pan = {300, -20};
  app->graph()->setPreview(node.output(0));
  app->frame();
  EXPECT_FALSE(app->unsavedChanges());

  // Opening a project, a flow or a new project starts from what it opened.
  node.setEnabled(false);
  app->frame();
  app->loadProject(path);
  EXPECT_EQ(caption(*app), "M31");
  app->graph()->nodes()[0]->setEnabled(false);
  app->frame();
  app->startEmpty();
  EXPECT_EQ(caption(*app), "Kelvo");
}

TEST(ApplicationUnsaved, QuittingWithUnsavedWorkAsks) {
  test::ScopedAppData data;
  test::TempDir dir;
  auto app = makeApplication();
  std::vector<UnsavedChoice> answers;
  int asked = 0;
  app->askUnsavedChanges = [&](const std::string&) { return answers.at(asked++); };
  std::string saveAsAnswer;
  int saveAsDialogs = 0;
  app->saveProjectDialog = [&] {
    ++saveAsDialogs;
    if (!saveAsAnswer.empty()) app->saveProject(saveAsAnswer);
  };
  std::vector<std::string> alerts;
  app->showAlert = [&](const std::string& message) { alerts.push_back(message); };

  // Nothing to lose: no question.
  EXPECT_TRUE(app->confirmQuit());
  EXPECT_EQ(asked, 0);

  app->addNode(nodeTypes::adjustments, {40, 40});
  answers = {UnsavedChoice::cancel, UnsavedChoice::discard, UnsavedChoice::save, UnsavedChoice::save,
             UnsavedChoice::save, UnsavedChoice::save};
  EXPECT_FALSE(app->confirmQuit());
  EXPECT_TRUE(app->confirmQuit());
  EXPECT_EQ(saveAsDialogs, 0);
  // Save without a file goes through Save As; cancelling that stays.
  EXPECT_FALSE(app->confirmQuit());
  EXPECT_EQ(saveAsDialogs, 1);
  EXPECT_TRUE(app->unsavedChanges());
  saveAsAnswer = (dir.path() / "first.kelvoproj").string();
  EXPECT_TRUE(app->confirmQuit());
  EXPECT_EQ(saveAsDialogs, 2);
  EXPECT_TRUE(std::filesystem::exists(saveAsAnswer));
  EXPECT_EQ(app->projectPath(), saveAsAnswer);
  EXPECT_FALSE(app->unsavedChanges());

  // With a file, Save writes it without a dialog.
  app->graph()->nodes()[0]->setEnabled(false);
  const auto before = std::filesystem::last_write_time(saveAsAnswer);
  std::filesystem::last_write_time(saveAsAnswer, before - std::chrono::hours(1));
  EXPECT_TRUE(app->confirmQuit());
  EXPECT_EQ(saveAsDialogs, 2);
  EXPECT_GT(std::filesystem::last_write_time(saveAsAnswer), before - std::chrono::hours(1));

  // A save that fails is shown, and the program stays.
  const std::string blocked = (dir.path() / "file" / "p.kelvoproj").string();
  std::ofstream(dir.path() / "file") << "not a folder";
  app->holdProject(blocked, app->projectId());
  app->graph()->nodes()[0]->setEnabled(true);
  EXPECT_FALSE(app->confirmQuit());
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(app->unsavedChanges());
  EXPECT_EQ(asked, 6);
}

// Whether the project file holds a node of the type (its id is in the file's bytes).
bool fileHolds(const std::string& path, const char* typeId) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(typeId) != std::string::npos;
}

bool graphHolds(const Application& app, const char* typeId) {
  const auto& nodes = app.graph()->nodes();
  return std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return node->typeId() == std::string(typeId); });
}

TEST(ApplicationUnsaved, NewOpenAndDroppedProjectsOrFlowsAskFirst) {
  test::ScopedAppData data;
  test::TempDir dir;
  const std::string other = (dir.path() / "other.kelvoproj").string();
  ProjectDocument::saveProject(other, Graph(), ProjectUiState{}, ProjectDocument::makeProjectId());
  const std::string flow = std::string(KELVO_SHIPPED_FLOWS) + "/Stretch.kelvoflow";
  const std::string beforeNew = "The project has unsaved changes. Save them before starting a new project?";
  const std::string beforeOpen = "The project has unsaved changes. Save them before opening another project?";
  enum class Action { newEmpty, newFromFlow, open, dropProject, dropFlow };
  const struct {
    const char* name;
    Action action;
    const std::string& question;
    bool opensOther;  // once it went ahead, the other project is open (else a new one)
  } actions[] = {
      {"New Empty", Action::newEmpty, beforeNew, false},
      {"New from a flow", Action::newFromFlow, beforeNew, false},
      {"Open", Action::open, beforeOpen, true},
      {"a dropped project", Action::dropProject, beforeOpen, true},
      {"a dropped flow", Action::dropFlow, beforeNew, false},
  };
  int run = 0;
  for (const auto& a : actions) {
    for (const UnsavedChoice answer : {UnsavedChoice::cancel, UnsavedChoice::discard, UnsavedChoice::save}) {
      SCOPED_TRACE(std::string(a.name) + ", answered " + std::to_string(static_cast<int>(answer)));
      auto app = makeApplication();
      const std::string mine = (dir.path() / ("mine" + std::to_string(++run) + ".kelvoproj")).string();
      app->saveProject(mine);
      app->addNode(nodeTypes::adjustments, {40, 40});
      std::vector<std::string> questions;
      app->askUnsavedChanges = [&](const std::string& question) {
        questions.push_back(question);
        return answer;
      };
      app->openProjectDialog = [&] { app->loadProject(other); };

      switch (a.action) {
        case Action::newEmpty: app->shell()->onNewEmpty(); break;
        case Action::newFromFlow: app->shell()->onStartFlow(flow); break;
        case Action::open: app->shell()->onOpenProject(); break;
        case Action::dropProject: app->dropFiles({other}); break;
        case Action::dropFlow: app->dropFiles({flow}); break;
      }
      app->frame();
      EXPECT_EQ(questions, std::vector<std::string>{a.question});
      // Cancel keeps the work as it was; Save writes it first; both others go ahead.
      const bool wentAhead = answer != UnsavedChoice::cancel;
      EXPECT_EQ(graphHolds(*app, nodeTypes::adjustments), !wentAhead);
      EXPECT_EQ(app->projectPath(), !wentAhead ? mine : a.opensOther ? other : std::string());
      EXPECT_EQ(app->unsavedChanges(), !wentAhead);
      EXPECT_EQ(fileHolds(mine, nodeTypes::adjustments), answer == UnsavedChoice::save);
      if (a.action == Action::newFromFlow || a.action == Action::dropFlow) {
        EXPECT_EQ(graphHolds(*app, nodeTypes::stretch), wentAhead);
      }
    }
  }

  // Nothing unsaved: nothing is asked.
  auto app = makeApplication();
  app->askUnsavedChanges = [](const std::string& question) -> UnsavedChoice {
    ADD_FAILURE() << "asked: " << question;
    return UnsavedChoice::cancel;
  };
  app->dropFiles({other});
  app->frame();
  EXPECT_EQ(app->projectPath(), other);
  app->shell()->onNewEmpty();
  EXPECT_TRUE(app->projectPath().empty());
}

// A flow that fails to load, however it came, leaves the open project as it was: its
// graph, file, title, cache and unsaved mark; the next Save writes its file.
TEST(ApplicationUnsaved, AFlowThatFailsToLoadLeavesTheProjectAsItWas) {
  test::ScopedAppData data;
  test::TempDir dir;
  const auto write = [&](const char* name, const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  json::value flowDoc;
  const std::string valid = (dir.path() / "valid.kelvoflow").string();
  {
    auto app = makeApplication();
    app->addNode(nodeTypes::adjustments, {0, 0});
    app->addNode(nodeTypes::sharpen, {200, 0});
    app->saveFlow(valid);
    flowDoc = app->graph()->writeFlow();
  }
  for (size_t i = 0; i < flowDoc("nodes").array().size(); ++i) flowDoc("nodes")[i]("type") = "noSuchNode";
  const std::string unknown = (dir.path() / "unknown.kelvoflow").string();
  ASSERT_TRUE(flowDoc.to_bson_file(unknown));
  const std::string project = (dir.path() / "other.kelvoproj").string();
  ProjectDocument::saveProject(project, Graph(), ProjectUiState{}, ProjectDocument::makeProjectId());
  const std::string full = bytesOf(valid);
  const std::vector<std::string> flows = {
      write("garbage.kelvoflow", "not a flow"),
      write("truncated.kelvoflow", full.substr(0, full.size() / 2)),
      write("project.kelvoflow", bytesOf(project)),  // a valid document of another format
      unknown,
      (dir.path() / "gone.kelvoflow").string(),  // listed, then removed
  };
  enum class Route { dropped, newFromFlow, commandLine };
  int run = 0;
  for (const std::string& flow : flows) {
    for (const Route route : {Route::dropped, Route::newFromFlow, Route::commandLine}) {
      SCOPED_TRACE(flow + " route " + std::to_string(static_cast<int>(route)));
      auto app = makeApplication();
      const std::string mine = (dir.path() / ("mine" + std::to_string(++run) + ".kelvoproj")).string();
      app->saveProject(mine);
      app->addNode(nodeTypes::adjustments, {40, 40});
      app->frame();
      const Graph* graph = app->graph();
      const std::string id = app->projectId();
      const std::string title = caption(*app);
      const std::string cacheDirectory = graph->nodes()[0]->cacheDirectory();
      ASSERT_EQ(title, "*" + std::filesystem::path(mine).stem().string());
      app->askUnsavedChanges = [](const std::string&) { return UnsavedChoice::discard; };
      std::vector<std::string> alerts;
      app->showAlert = [&](const std::string& message) { alerts.push_back(message); };
      app->saveProjectDialog = [] { ADD_FAILURE() << "Save asked for a new file"; };

      switch (route) {
        case Route::dropped:
          app->dropFiles({flow});
          app->frame();
          break;
        case Route::newFromFlow: app->shell()->onStartFlow(flow); break;
        case Route::commandLine:
          try {
            app->startFlow(flow);
          } catch (const std::exception& e) {
            alerts.push_back(e.what());
          }
          break;
      }
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_NE(alerts[0].find(flow), std::string::npos) << alerts[0];
      app->frame();
      EXPECT_EQ(app->graph(), graph);
      EXPECT_EQ(graph->nodes().size(), 1u);
      EXPECT_EQ(app->projectPath(), mine);
      EXPECT_EQ(app->projectId(), id);
      EXPECT_EQ(caption(*app), title);
      EXPECT_TRUE(app->unsavedChanges());
      EXPECT_EQ(graph->nodes()[0]->cacheDirectory(), cacheDirectory);
      app->requestProjectSave();
      EXPECT_TRUE(fileHolds(mine, nodeTypes::adjustments));
      EXPECT_EQ(caption(*app), title.substr(1));
    }
  }
}

}  // namespace
}  // namespace kelvo
