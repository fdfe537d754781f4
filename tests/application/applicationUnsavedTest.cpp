// Unsaved work on the headless GPU context: the caption's mark while the graph
// differs from what was last saved or opened, and the decision when quitting with it
// (Save, through Save As without a file; Discard; Cancel; a save that fails).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "application/application.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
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
  app->askUnsavedChanges = [&] { return answers.at(asked++); };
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

}  // namespace
}  // namespace kelvo
