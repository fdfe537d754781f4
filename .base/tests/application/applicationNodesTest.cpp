// The Application's node edits on the headless GPU context: adding, cloning and
// deleting nodes as the node editor posts them, cache folders of deleted nodes and of
// a new graph, failures of a posted edit, and the frame strip of a stacker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "appTestNodes.h"
#include "application/application.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "nodes/frameStripSource.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/port.h"
#include "project/projectDocument.h"
#include "scopedAppData.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

// Each test builds its own 640 x 480 Application on the shared headless GPU context, so no graph,
// selection or log state carries from one test to the next.
std::unique_ptr<Application> makeApplication() { return std::make_unique<Application>(test::gpu(), 640, 480); }

// Adds a node at once rather than through a posted edit, so it is in the graph before the next
// frame. bindNode and attachNodeChrome follow addNode so the application sets the node up as well
// as the graph holding it. The factory's result is used without a null check, so callers pass only
// type ids the factory makes.
Node* add(Application& app, const char* typeId, vec2 position) {
  std::unique_ptr<Node> made = app.factory().create(typeId);
  made->setEditorPosition(position);
  Node* node = app.graph()->addNode(std::move(made));
  app.bindNode(*node);
  app.attachNodeChrome(*node);
  return node;
}

// Every node whose input `i` reads from `output`.
std::vector<const Node*> readersOf(const Graph& graph, const Port& output) {
  // Counts links, not distinct nodes: a node with two inputs reading the same output is pushed
  // twice.
  std::vector<const Node*> readers;
  for (const auto& node : graph.nodes()) {
    for (const Port& input : node->inputs()) {
      if (input.source == &output) readers.push_back(node.get());
    }
  }
  return readers;
}

TEST(ApplicationNodes, AddNodeRunsAtTheNextFrame) {
  test::ScopedAppData data;
  auto app = makeApplication();
  ui::NodeEditor& editor = app->shell()->nodes();
  ASSERT_TRUE(editor.onAddNode);
  // The editor's callback only posts the edit; the position is kept in editor coordinates, as the
  // (100, 50) checks below show.
  editor.onAddNode(nodeTypes::adjustments, {100, 50});
  EXPECT_TRUE(app->graph()->nodes().empty());  // not inside the click
  app->frame();
  ASSERT_EQ(app->graph()->nodes().size(), 1u);
  const Node& node = *app->graph()->nodes().front();
  EXPECT_STREQ(node.typeId(), nodeTypes::adjustments);
  EXPECT_EQ(node.editorPosition().x, 100);
  EXPECT_EQ(node.editorPosition().y, 50);
  // The posted add gives the node the application's operation queue and a box in the editor, one
  // box per node.
  EXPECT_EQ(node.operationQueue(), &app->operations());
  EXPECT_EQ(editor.boxes.size(), 1u);

  // A type the factory does not know is not made.
  app->addNode("no-such-type", {0, 0});
  EXPECT_EQ(app->graph()->nodes().size(), 1u);
}

TEST(ApplicationNodes, CloneChainRepeatsInnerLinksAndFeedsFromOutside) {
  test::ScopedAppData data;
  auto app = makeApplication();
  Graph& graph = *app->graph();
  Node* a = add(*app, nodeTypes::image, {0, 0});
  Node* b = add(*app, nodeTypes::adjustments, {200, 0});
  Node* c = add(*app, nodeTypes::sharpen, {400, 0});
  graph.connect(a->output(0), b->input(0));
  graph.connect(b->output(0), c->input(0));
  // B's parameters away from their defaults, so that the clone's copy shows.
  json::value settings = b->writeSettings();
  ASSERT_EQ(settings.get_type(), json::type::object);
  // The first key of the settings object is set to 0.5; the ASSERT after readSettings proves that
  // this differs from the default, which is what makes the copy observable.
  const std::string key = settings.object().front().first;
  const json::value defaults = settings;
  settings(key) = json::value(0.5);
  b->readSettings(settings);
  // The disabled state is checked separately below, since it is not part of the settings the clone
  // compares.
  b->setEnabled(false);
  ASSERT_FALSE(b->writeSettings() == defaults);

  // B twice and an unknown id: one clone each of B and C.
  app->shell()->nodes().onClone({b->id(), c->id(), b->id(), "missing"});
  // Cloning is posted like adding, so the graph still holds only A, B and C until the frame runs.
  EXPECT_EQ(graph.nodes().size(), 3u);
  app->frame();
  // 3 originals plus one clone of B and one of C gives 5; the repeated B id and the unknown id add
  // nothing.
  ASSERT_EQ(graph.nodes().size(), 5u);
  Node* b2 = graph.nodes()[3].get();
  Node* c2 = graph.nodes()[4].get();
  EXPECT_STREQ(b2->typeId(), nodeTypes::adjustments);
  EXPECT_STREQ(c2->typeId(), nodeTypes::sharpen);
  // Clones sit 32 points right and down from their originals: B at (200, 0) gives (232, 32), C at
  // (400, 0) gives (432, 32).
  EXPECT_EQ(b2->editorPosition().x, 232);
  EXPECT_EQ(b2->editorPosition().y, 32);
  EXPECT_EQ(c2->editorPosition().x, 432);
  EXPECT_EQ(c2->editorPosition().y, 32);
  EXPECT_TRUE(b2->writeSettings() == b->writeSettings());
  EXPECT_FALSE(b2->enabled);
  EXPECT_TRUE(c2->enabled);

  // A was not cloned, so B2 reads the original A; the B to C link lies inside the cloned set, so
  // C2 reads B2 instead of B.
  EXPECT_EQ(b2->input(0).source, &a->output(0));
  EXPECT_EQ(c2->input(0).source, &b2->output(0));
  EXPECT_TRUE(readersOf(graph, c2->output(0)).empty());
  // The originals keep their links.
  EXPECT_EQ(c->input(0).source, &b->output(0));
  // A now feeds both B and B2.
  EXPECT_EQ(readersOf(graph, a->output(0)).size(), 2u);

  // After the clone the selection holds only the two new nodes.
  const auto& selection = app->shell()->nodes().selection;
  EXPECT_EQ(selection.size(), 2u);
  EXPECT_TRUE(selection.count(b2->id()) && selection.count(c2->id()));
  EXPECT_EQ(app->shell()->nodes().boxes.size(), 5u);
}

TEST(ApplicationNodes, CloneSkipsTypesTheFactoryCannotMake) {
  test::ScopedAppData data;
  auto app = makeApplication();
  // PaintNode is added straight to the graph and is not a type the factory makes, so cloning it
  // adds nothing.
  Node* paint = app->graph()->addNode(std::make_unique<test::PaintNode>(&test::gpu()));
  app->cloneNodes({paint->id()});
  EXPECT_EQ(app->graph()->nodes().size(), 1u);
}

TEST(ApplicationNodes, DeletedNodeCacheStaysUntilSavedWithoutIt) {
  // How the edit ends after a stacker with a stack on disk is deleted.
  enum class End { quitDiscarding, startNew, openOther, save };
  // The stack survives only when the project was saved before the deletion and the edit then ends
  // without another save. A second save, or a project never saved, removes it.
  const struct {
    const char* name;
    bool projectSaved;  // before the deletion
    End end;
    bool stackKept;
  } cases[] = {
      {"saved project, quit with Discard", true, End::quitDiscarding, true},
      {"saved project, New", true, End::startNew, true},
      {"saved project, Open another", true, End::openOther, true},
      {"saved project, saved again", true, End::save, false},
      {"never saved, quit with Discard", false, End::quitDiscarding, false},
      {"never saved, New", false, End::startNew, false},
      {"never saved, then saved", false, End::save, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedAppData data;
    const std::filesystem::path project = data.folder() / "m31.kelvoproj";
    const std::filesystem::path other = data.folder() / "other.kelvoproj";
    auto app = makeApplication();
    Node* stacker = add(*app, nodeTypes::dsoStacker, {0, 0});
    const std::string stackerId = stacker->id();
    if (c.projectSaved) app->saveProject(project.string());
    const std::filesystem::path folder = stacker->cacheDirectory();
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder);
    for (const char* file : {"registration.bson", "stack.fit", "dark.fit"}) std::ofstream(folder / file) << "data";

    test::LogCapture log;
    app->deleteNodes({stackerId});
    ASSERT_EQ(app->graph()->find(stackerId), nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder / "stack.fit"));  // the deletion may still be discarded
    switch (c.end) {
      case End::quitDiscarding:
        // Answering Discard lets confirmQuit return true; the app is destroyed before the cache is
        // checked below.
        app->askUnsavedChanges = [](const std::string&) { return UnsavedChoice::discard; };
        EXPECT_TRUE(app->confirmQuit());
        app.reset();
        break;
      case End::startNew: app->startEmpty(); break;
      case End::openOther:
        // Writes an empty project with a fresh id, giving the app a different document to switch
        // to.
        ProjectDocument::saveProject(other.string(), Graph(), ProjectUiState{}, ProjectDocument::makeProjectId());
        app->loadProject(other.string());
        break;
      case End::save: app->saveProject(project.string()); break;
    }
    EXPECT_EQ(std::filesystem::exists(folder / "stack.fit"), c.stackKept);
    // The "cache removed" line is logged only when a never-saved project is closed unsaved. In
    // both "save" cases the stack is gone but that line is counted 0 times.
    const bool closedUnsaved = !c.projectSaved && c.end != End::save;
    EXPECT_EQ(log.count("[project] cache removed " + folder.string()), closedUnsaved ? 1 : 0) << log.text();
    if (!c.stackKept) continue;

    // The saved project opens with its stacker and the stacker's files.
    app.reset();
    app = makeApplication();
    app->loadProject(project.string());
    Node* reopened = app->graph()->find(stackerId);
    ASSERT_NE(reopened, nullptr);
    // The reopened stacker keeps its id, so find succeeds, and it names the same cache folder as
    // before the deletion.
    EXPECT_EQ(std::filesystem::path(reopened->cacheDirectory()), folder);
    for (const char* file : {"registration.bson", "stack.fit", "dark.fit"}) EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
  }
}

TEST(ApplicationNodes, NewGraphKeepsTheOldNodesCaches) {
  test::ScopedAppData data;
  auto app = makeApplication();
  Node* kept = add(*app, nodeTypes::adjustments, {0, 0});
  const std::filesystem::path folder = kept->cacheDirectory();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cached.bin") << "data";
  // Starting empty leaves a folder the old graph's node wrote in place.
  app->startEmpty();
  EXPECT_TRUE(app->graph()->nodes().empty());
  EXPECT_TRUE(std::filesystem::exists(folder / "cached.bin"));
}

TEST(ApplicationNodes, FailedPostedEditIsReportedAndItsHalfStays) {
  test::ScopedAppData data;
  auto app = makeApplication();
  auto graph = std::make_unique<Graph>();
  auto* shown = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&test::gpu())));
  Node* aside = graph->addNode(std::make_unique<test::PaintNode>(&test::gpu()));
  graph->setPreview(shown->output(0));
  app->installGraph(std::move(graph));
  app->publish();
  std::vector<std::string> alerts;
  app->showAlert = [&](const std::string& message) { alerts.push_back(message); };

  // The failure is set only after publish, so the posted delete goes through and the publish that
  // follows it fails.
  shown->failure = "paint failed";
  test::LogCapture log;
  app->shell()->nodes().onDelete({aside->id()});
  app->frame();
  // The node went; the publish after it failed and was reported.
  EXPECT_EQ(app->graph()->nodes().size(), 1u);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], "paint failed");
  // The message is logged as an error under the app tag, as well as being passed to showAlert.
  EXPECT_EQ(log.count("<ERROR> [app] delete failed: paint failed"), 1) << log.text();
  // The next frame then runs with no failure set.
  shown->failure.clear();
  app->frame();
}

// A stacker stand-in: records what the application asks of its strip side.
class StripNode : public Node, public FrameStripSource {
public:
  explicit StripNode(std::vector<std::string>& events) : events_(events) {
    addInput(PortKind::sequence, "lights", ImageDomain::either, -1);
    addOutput(PortKind::image, "image", ImageDomain::either, -1);
  }
  ~StripNode() override { events_.push_back("destroyed"); }
  const char* typeName() const override { return "DSO Stacker"; }
  const char* typeId() const override { return nodeTypes::dsoStacker; }

  // Records the call, keeps both callbacks and at once shows no frame. That is why shownImage is
  // null once the strip opens.
  void attachStrip(ui::FrameStripDisplay& /*strip*/, FramePreview& /*preview*/, ShowFrame show,
                   CloseStrip close) override {
    events_.push_back("attach");
    show_ = std::move(show);
    close_ = std::move(close);
    show_(nullptr);
  }
  const Port& stripFrames() const override { return input(0); }
  // Dropping the callbacks means the node keeps no link to the application after the strip closes.
  void detachStrip() override {
    events_.push_back("detach");
    show_ = nullptr;
    close_ = nullptr;
  }
  void stepStrip(int delta) override { events_.push_back("step " + std::to_string(delta)); }
  void jumpStrip(bool last) override { events_.push_back(last ? "last" : "first"); }

  CloseStrip close_;

private:
  std::vector<std::string>& events_;
  ShowFrame show_;
};

TEST(ApplicationNodes, FrameStripOpensClosesAndFollowsItsOwner) {
  test::ScopedAppData data;
  auto app = makeApplication();
  std::vector<std::string> events;
  auto graph = std::make_unique<Graph>();
  auto made = std::make_unique<test::PaintNode>(&test::gpu());
  // Large enough that the viewport may zoom in.
  made->width = 1200;
  made->height = 900;
  Node* paint = graph->addNode(std::move(made));
  auto* stacker = static_cast<StripNode*>(graph->addNode(std::make_unique<StripNode>(events)));
  graph->setPreview(paint->output(0));
  app->installGraph(std::move(graph));
  app->publish();
  app->frame();
  ui::Viewport& viewport = app->shell()->viewport();
  // Zoom 1.5 with pan (6, -4) is kept as the view to compare against once the strip has closed;
  // the 1200 x 900 image lets the zoom hold.
  viewport.setView(1.5f, {6, -4});
  app->frame();
  const float zoom = viewport.zoom;
  const vec2 pan = viewport.pan;
  ASSERT_EQ(zoom, 1.5f);

  // The keys do nothing while the strip is closed.
  for (FrameKey key : {FrameKey::previous, FrameKey::next, FrameKey::first, FrameKey::last}) app->frameKey(key);
  EXPECT_TRUE(events.empty());

  // The request callback is present once the graph is installed; calling it toggles the strip,
  // which this test does three times.
  ASSERT_TRUE(stacker->request);
  stacker->request();
  EXPECT_EQ(app->stripOwner(), stacker);
  EXPECT_TRUE(app->shell()->stripShown);
  EXPECT_EQ(app->shownImage(), nullptr);  // the strip showed no frame
  ASSERT_EQ(events, (std::vector<std::string>{"attach"}));

  // Keys map to strip calls: previous to step -1, next to step 1, then first and last.
  for (FrameKey key : {FrameKey::previous, FrameKey::next, FrameKey::first, FrameKey::last}) app->frameKey(key);
  EXPECT_EQ(events, (std::vector<std::string>{"attach", "step -1", "step 1", "first", "last"}));

  // Pressing "Show frames" again closes it and the graph's image returns.
  stacker->request();
  EXPECT_EQ(app->stripOwner(), nullptr);
  EXPECT_FALSE(app->shell()->stripShown);
  EXPECT_EQ(events.back(), "detach");
  EXPECT_NE(app->shownImage(), nullptr);

  // Deleting the owner closes its strip before the node goes, and the view comes back.
  stacker->request();
  // The view is changed while the strip is open. After the owner is deleted and a frame runs, the
  // viewport is back at zoom 1.5 and pan (6, -4).
  viewport.setView(1, {0, 0});
  events.clear();
  app->deleteNodes({stacker->id()});
  // Detach comes before the destructor, so the strip never holds a destroyed node.
  EXPECT_EQ(events, (std::vector<std::string>{"detach", "destroyed"}));
  EXPECT_EQ(app->stripOwner(), nullptr);
  EXPECT_FALSE(app->shell()->stripShown);
  app->frame();
  EXPECT_EQ(viewport.zoom, zoom);
  EXPECT_EQ(viewport.pan.x, pan.x);
  EXPECT_EQ(viewport.pan.y, pan.y);
}

}  // namespace
}  // namespace kelvo
