// The Application on the headless GPU context: start-up with no flow, a broken flow and
// the shipped flow; the per-frame publishing (a posted edit applies at the next frame, a
// change outside the preview cone does not republish); the shutdown order through the
// log; failures of the user's actions; and the display decisions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appTestNodes.h"
#include "application/application.h"
#include "application/astrometryControl.h"
#include "astrometry/views/astrometryViews.h"
#include "common/threadQueue.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/operationQueue.h"
#include "project/flow.h"
#include "scopedAppData.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/label.h"
#include "ui/views/frameViewBox.h"
#include "ui/views/settingsView.h"
#include "ui/views/histogramView.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// Points of the windows the tests use.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Builds an Application on the shared headless GPU context with a window of the given size in
// points, 640 by 480 unless a test asks for another, as the reduction test does.
std::unique_ptr<Application> makeApplication(int width = kWidth, int height = kHeight) {
  return std::make_unique<Application>(test::gpu(), width, height);
}

// Writes the bytes as they are, with no check that they form a flow, which is how a test plants a
// broken default flow. The flow directory is created first because a fresh app-data folder may not
// have it yet.
void writeUserFlow(const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(flow::directory());
  std::ofstream(std::filesystem::path(flow::directory()) / (name + ".kelvoflow"), std::ios::binary) << bytes;
}

// Position of `needle` in `text`, failing the test when it is missing.
size_t at(const std::string& text, const std::string& needle) {
  // This is a non-fatal EXPECT, so the test goes on after a miss. The returned npos compares
  // greater than any found position, which the callers' ordering checks then see.
  const size_t position = text.find(needle);
  EXPECT_NE(position, std::string::npos) << "missing: " << needle << "\n" << text;
  return position;
}

// A graph of one previewed PaintNode and an unlinked one.
struct PaintGraph {
  test::PaintNode* shown = nullptr;
  test::PaintNode* aside = nullptr;

  // Only `shown` gets the given size and is previewed, so `aside` keeps the PaintNode defaults and
  // lies outside the preview cone. After installGraph the application owns both nodes, and the raw
  // pointers stay valid only while that graph stays installed.
  explicit PaintGraph(Application& app, int width = 8, int height = 6) {
    auto graph = std::make_unique<Graph>();
    auto made = std::make_unique<test::PaintNode>(&test::gpu());
    made->width = width;
    made->height = height;
    shown = static_cast<test::PaintNode*>(graph->addNode(std::move(made)));
    aside = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&test::gpu())));
    graph->setPreview(shown->output(0));
    app.installGraph(std::move(graph));
  }
};

// With no flow files, start-up installs an empty graph and logs "no flows" exactly once. It still
// makes a project id, but there is no project path until something is saved.
TEST(ApplicationStartup, WithoutFlowsStartsEmpty) {
  test::ScopedAppData data;
  test::LogCapture log;
  auto app = makeApplication();
  ASSERT_NE(app->graph(), nullptr);
  EXPECT_TRUE(app->graph()->nodes().empty());
  EXPECT_EQ(log.count("] no flows"), 1) << log.text();
  EXPECT_EQ(log.count("flow skipped"), 0);
  EXPECT_FALSE(app->projectId().empty());
  EXPECT_TRUE(app->projectPath().empty());
  app->frame();
  EXPECT_EQ(app->shownImage(), nullptr);
}

// A flow file exists but cannot be read, so it is skipped with one warning. Because a flow was
// found, "no flows" is not logged.
TEST(ApplicationStartup, BrokenDefaultFlowIsSkipped) {
  test::ScopedAppData data;
  writeUserFlow("A broken", "not a flow");
  test::LogCapture log;
  auto app = makeApplication();
  EXPECT_TRUE(app->graph()->nodes().empty());
  EXPECT_EQ(log.count("<WARNING> [graph] flow skipped: "), 1) << log.text();
  EXPECT_EQ(log.count("] no flows"), 0);
}

TEST(ApplicationStartup, ShippedFlowIsInstalledWithItsChrome) {
  test::ScopedAppData data;
  // KELVO_SHIPPED_FLOWS is a path given by the build. Copying the file into the user's flow
  // directory is what makes start-up pick it up.
  const std::filesystem::path shipped = std::filesystem::path(KELVO_SHIPPED_FLOWS) / "Stretch.kelvoflow";
  ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
  std::filesystem::create_directories(flow::directory());
  const std::filesystem::path copy = std::filesystem::path(flow::directory()) / "Stretch.kelvoflow";
  std::filesystem::copy_file(shipped, copy);
  test::LogCapture log;
  auto app = makeApplication();
  const auto& nodes = app->graph()->nodes();
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(log.count("] flow " + copy.string()), 1) << log.text();
  // Every node is bound and has its box; the constructor does not publish.
  EXPECT_EQ(app->shell()->nodes().boxes.size(), nodes.size());
  for (const auto& node : nodes) {
    // Each node is bound to the application's own operation queue, and its cache directory lies
    // under the project id.
    EXPECT_EQ(node->operationQueue(), &app->operations());
    EXPECT_NE(node->cacheDirectory().find(app->projectId()), std::string::npos);
  }
  // A display generation of 0 shows that nothing has been published yet.
  EXPECT_EQ(app->displayGeneration(), 0u);
}

TEST(ApplicationStartup, EveryAddonRowHasItsInstaller) {
  test::ScopedAppData data;
  auto app = makeApplication();
  ui::SettingsView& settings = app->settingsView();
  settings.refresh();
  const struct {
    ui::SettingsView::Row* row;
    std::filesystem::path installed;  // a file that makes the add-on count as installed
    std::string content;
  } rows[] = {
      // An area file of no star: a header whose last byte gives 5-byte records.
      {settings.astapRow, data.folder() / "astap_catalog" / "d05_0101.1476", std::string(109, 'h') + '\x05'},
      {settings.starnetRow, data.folder() / "starnet" / "starnet2", "installed"},
  };
  // Each row starts with an enabled "Install" button. Writing its marker file and refreshing turns
  // the text to "Installed".
  for (const auto& r : rows) {
    SCOPED_TRACE(r.installed.string());
    EXPECT_TRUE(r.row->install->enabled);
    EXPECT_EQ(r.row->install->text, "Install");
    std::filesystem::create_directories(r.installed.parent_path());
    std::ofstream(r.installed, std::ios::binary) << r.content;
    settings.refresh();
    EXPECT_EQ(r.row->install->text, "Installed");
  }
  // The models count by their size in the address table.
  EXPECT_TRUE(settings.gxRow->install->enabled);
  EXPECT_EQ(settings.gxRow->install->text, "Install");
}

TEST(ApplicationFrame, PostedEditAppliesAtTheNextFrame) {
  test::ScopedAppData data;
  auto app = makeApplication();
  PaintGraph g(*app);
  // The publish evaluates `shown` once and shows its image. The generation and evaluation count
  // are saved so the later checks can count single steps from here.
  app->publish();
  ASSERT_NE(app->shownImage(), nullptr);
  const uint64_t generation = app->displayGeneration();
  const int evaluations = g.shown->evaluations;

  // Posting to the main queue only stores the task. It runs inside the next frame(), so the colour
  // still holds PaintNode's default 0.5 right after the post.
  app->mainQueue().post([&g] { g.shown->setColor({0.1f, 0.2f, 0.3f, 1}); });
  EXPECT_EQ(g.shown->color.x, 0.5f);  // not inside the post
  // The frame runs the posted edit, sees `shown` dirty inside the preview cone, evaluates it once
  // more, bumps the display generation by exactly one and clears the dirty flag.
  app->frame();
  EXPECT_EQ(g.shown->color.x, 0.1f);
  EXPECT_EQ(g.shown->evaluations, evaluations + 1);
  EXPECT_EQ(app->displayGeneration(), generation + 1);
  EXPECT_FALSE(g.shown->parametersDirty);

  // Nothing changed: no evaluation, no new image.
  app->frame();
  EXPECT_EQ(g.shown->evaluations, evaluations + 1);
  EXPECT_EQ(app->displayGeneration(), generation + 1);
}

TEST(ApplicationFrame, ChangeOutsideThePreviewConeDoesNotRepublish) {
  test::ScopedAppData data;
  auto app = makeApplication();
  PaintGraph g(*app);
  app->publish();
  const uint64_t generation = app->displayGeneration();
  const int evaluations = g.shown->evaluations;
  // Setting the colour dirties `aside`. Since `aside` does not feed the preview, the frame only
  // clears the flag: it does no evaluation and no publish.
  g.aside->setColor({1, 0, 0, 1});
  app->frame();
  EXPECT_FALSE(g.aside->parametersDirty);  // cleared without a publish
  EXPECT_EQ(g.aside->evaluations, 0);
  EXPECT_EQ(g.shown->evaluations, evaluations);
  EXPECT_EQ(app->displayGeneration(), generation);
}

TEST(ApplicationFrame, PresentingTellsTheConeAndSizesTheViewport) {
  test::ScopedAppData data;
  auto app = makeApplication();
  PaintGraph g(*app, 40, 30);
  app->publish();
  // Publishing marks the tools of the nodes in the preview cone as active, here just `shown`, and
  // sizes the viewport to the 40 by 30 image.
  EXPECT_TRUE(g.shown->toolsActive);
  EXPECT_FALSE(g.aside->toolsActive);
  EXPECT_EQ(app->shell()->viewport().imageWidth, 40);
  EXPECT_EQ(app->shell()->viewport().imageHeight, 30);
  app->frame();
  EXPECT_EQ(app->shell()->viewport().statusNote->text, "");
  // The info bar lists node name, colour space, pixel size and zoom, joined by middle dots.
  EXPECT_EQ(app->shell()->infoLabel->text, "Paint \u00b7 sRGB \u00b7 40\u00d730 \u00b7 Zoom 200%");

  // No image: the viewport empties and says so.
  app->installGraph(std::make_unique<Graph>());
  app->publish();
  app->frame();
  EXPECT_EQ(app->shownImage(), nullptr);
  EXPECT_EQ(app->shell()->viewport().imageWidth, 0);
  EXPECT_EQ(app->shell()->viewport().statusNote->text, "No image");
  EXPECT_EQ(app->shell()->infoLabel->text, "");
}

TEST(ApplicationFrame, HistogramOnlyWhileShownAndOncePerImage) {
  test::ScopedAppData data;
  auto app = makeApplication();
  PaintGraph g(*app, 40, 30);
  app->publish();
  app->frame();
  // While the histogram panel is hidden, no histogram is computed, so the histogram generation
  // lags behind the display generation.
  EXPECT_NE(app->histogramGeneration(), app->displayGeneration());  // hidden: not counted
  app->shell()->histogramPanel->hidden = false;
  app->frame();
  // Once the panel is shown, the next frame computes the histogram for the current image and
  // records that generation, so an unchanged image is not computed twice.
  EXPECT_EQ(app->histogramGeneration(), app->displayGeneration());
  const auto& bins = app->shell()->histogram->bins;
  // Each channel has 256 bins. Red 0.5 maps to bin 0.5 × 256 = 128, and the 40 × 30 image gives
  // 1200 pixels.
  ASSERT_EQ(bins[0].size(), 256u);
  // Red 0.5 of a nonlinear image lands in bin 128, for all 1200 pixels.
  EXPECT_EQ(bins[0][128], 1200u);
  EXPECT_FALSE(app->shell()->histogram->linear);

  // Hidden while the image changes, then shown: computed once more.
  app->shell()->histogramPanel->hidden = true;
  g.shown->setColor({0.25f, 0.25f, 0.25f, 1});
  app->frame();
  // The colour change while the panel is hidden gives a new display generation with no histogram.
  // Showing the panel again catches up once, and 0.25 × 256 lands in bin 64.
  EXPECT_NE(app->histogramGeneration(), app->displayGeneration());
  app->shell()->histogramPanel->hidden = false;
  app->frame();
  EXPECT_EQ(app->histogramGeneration(), app->displayGeneration());
  EXPECT_EQ(app->shell()->histogram->bins[0][64], 1200u);
}

// Records what the application asked of the astrometry panel.
class FakeAstrometry : public AstrometryControl {
public:
  // Keeps a reference to the caller's vector, which therefore must outlive this panel. run, ensure
  // and cancel are logged by name, updates are only counted, and busy() reports the `solving` flag
  // that a test can flip.
  explicit FakeAstrometry(std::vector<std::string>& events) : events_(events) {}
  void run() override { events_.push_back("run"); }
  void ensure() override { events_.push_back("ensure"); }
  void update() override { ++updates; }
  void cancel() override { events_.push_back("astrometry cancel"); }
  bool solvingFor(const std::string&) const override { return false; }
  bool busy() const override { return solving; }
  void setOverlay(ui::AstrometryOverlayView*) override {}
  int updates = 0;
  bool solving = false;

private:
  std::vector<std::string>& events_;
};

TEST(ApplicationAstrometry, TheSkyOverlayStaysAboveNodeToolsAndARunningSolveKeepsDrawing) {
  test::ScopedAppData data;
  std::vector<std::string> events;  // outlives the application, whose shutdown cancels the panel
  auto app = makeApplication();
  ui::View& tools = *app->shell()->viewport().tools;
  auto overlayOnTop = [&] {
    // The overlay counts as on top when it is the last child of the viewport's tools view.
    return !tools.children.empty() && dynamic_cast<ui::AstrometryOverlayView*>(tools.children.back().get());
  };
  EXPECT_TRUE(overlayOnTop());
  EXPECT_NE(dynamic_cast<ui::AstrometryView*>(app->shell()->astrometryContent()), nullptr);
  // A transform node adds its own crop tool. After the frame there are at least two tools and the
  // overlay must still be last.
  app->addNode(nodeTypes::transform, {40, 40});  // brings its crop tool
  app->frame();
  EXPECT_GE(tools.children.size(), 2u);
  EXPECT_TRUE(overlayOnTop());

  auto fake = std::make_unique<FakeAstrometry>(events);
  FakeAstrometry& astrometry = *fake;
  app->setAstrometry(std::move(fake));
  // changing() follows the astrometry panel's busy(): it is false while the fake is idle and true
  // as soon as it reports a solve.
  EXPECT_FALSE(app->changing());
  astrometry.solving = true;
  EXPECT_TRUE(app->changing());
}

TEST(ApplicationShutdown, CancelsJobsThenStopsThreadsThenDropsMain) {
  test::ScopedAppData data;
  std::vector<std::string> events;
  std::atomic<bool> backgroundRan{false};
  std::atomic<bool> lateTaskRan{false};
  test::LogCapture log;
  std::string shownId;
  {
    // The application lives only inside this block, so leaving the block runs the whole shutdown
    // that the checks below inspect.
    auto app = makeApplication();
    PaintGraph g(*app);
    g.shown->events = &events;
    g.aside->events = &events;
    shownId = g.shown->id();
    app->setAstrometry(std::make_unique<FakeAstrometry>(events));
    app->frame();
    // A job still queued when the window closes: it finishes, and what it posts to
    // "main" afterwards is dropped without running.
    ThreadQueue& mainQueue = app->mainQueue();
    // The 50 ms sleep keeps the job running while the application is torn down. The background
    // queue is stopped without force, so the job finishes, but the main queue is then stopped with
    // force, so the task it posts never runs.
    app->backgroundQueue().post([&] {
      std::this_thread::sleep_for(50ms);
      backgroundRan = true;
      mainQueue.post([&] { lateTaskRan = true; });
    });
  }
  EXPECT_TRUE(backgroundRan);
  EXPECT_FALSE(lateTaskRan);
  // Exactly three events are recorded. The first is the abort of the previewed node and the last
  // is the panel's cancel; the middle one is not checked.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "abort " + shownId);
  EXPECT_EQ(events[2], "astrometry cancel");

  const std::string text = log.text();
  const size_t begin = at(text, "[app] shutting down");
  const size_t background = at(text, "[queue:background] stopping, force=0");
  const size_t backgroundDone = at(text, "[queue:background] stopped");
  const size_t gpu = at(text, "[gpu-service:gpu] stopped");
  const size_t main = at(text, "[queue:main] stopping, force=1");
  const size_t end = at(text, "[app] shut down");
  // The log order proves the sequence: the shutdown starts, the background queue drains, then the
  // GPU service stops, then the main queue is forced down, and only then does the shutdown finish.
  EXPECT_LT(begin, background);
  EXPECT_LT(backgroundDone, gpu);
  EXPECT_LT(gpu, main);
  EXPECT_LT(main, end);
}

TEST(ApplicationShutdown, OperationQueueClosesFirst) {
  test::ScopedAppData data;
  auto app = makeApplication();
  PaintGraph g(*app);
  bool cancelled = false;
  // The first operation takes the queue and runs, so the second waits and is still pending for
  // `aside` when the application is destroyed.
  ASSERT_TRUE(g.shown->enqueueOperation([] {}, [] {}));              // running
  ASSERT_TRUE(g.aside->enqueueOperation([] {}, [&] { cancelled = true; }));  // queued
  OperationQueue& operations = app->operations();
  EXPECT_TRUE(operations.pending(g.aside));
  // Destroying the application closes the operation queue before anything else, and the queued
  // ticket is dropped without its cancel function being called.
  app.reset();
  // Closing dropped the queued ticket without its cancel function.
  EXPECT_FALSE(cancelled);
}

TEST(ApplicationActions, FailedFlowIsReportedAndTheProgramGoesOn) {
  test::ScopedAppData data;
  auto app = makeApplication();
  PaintGraph g(*app);
  std::vector<std::string> alerts;
  app->showAlert = [&](const std::string& message) { alerts.push_back(message); };
  const std::string before = app->projectId();
  test::LogCapture log;
  // Starting a missing flow shows one alert that names the file and logs one error. The current
  // graph and project id are left untouched.
  app->shell()->onStartFlow("/nonexistent/Missing.kelvoflow");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("Missing.kelvoflow"), std::string::npos) << alerts[0];
  EXPECT_EQ(log.count("<ERROR> [app] flow failed: "), 1) << log.text();
  // The old graph stays, in its own project.
  EXPECT_EQ(app->graph()->nodes().size(), 2u);
  EXPECT_EQ(app->projectId(), before);
  // A frame still runs normally on the old graph after the failure.
  app->frame();
}

TEST(ApplicationActions, StartFlowAndEmptyPublish) {
  test::ScopedAppData data;
  const std::filesystem::path shipped = std::filesystem::path(KELVO_SHIPPED_FLOWS) / "Stretch.kelvoflow";
  auto app = makeApplication();
  int titles = 0;
  app->refreshTitle = [&] { ++titles; };
  test::LogCapture log;
  // startFlow installs the shipped flow, builds one box per node, logs the path, refreshes the
  // title once and publishes. The generation grows even though no image is shown.
  app->startFlow(shipped.string());
  EXPECT_FALSE(app->graph()->nodes().empty());
  EXPECT_EQ(app->shell()->nodes().boxes.size(), app->graph()->nodes().size());
  EXPECT_EQ(log.count("] flow " + shipped.string()), 1);
  EXPECT_EQ(titles, 1);
  const uint64_t generation = app->displayGeneration();
  EXPECT_GT(generation, 0u);  // published (no image: nothing is opened)

  // A new empty project clears both the graph and its boxes, publishes again and refreshes the
  // title a second time.
  app->shell()->onNewEmpty();
  EXPECT_TRUE(app->graph()->nodes().empty());
  EXPECT_TRUE(app->shell()->nodes().boxes.empty());
  EXPECT_GT(app->displayGeneration(), generation);
  EXPECT_EQ(titles, 2);
}

TEST(ApplicationActions, DisplayModeAndWindowHooks) {
  test::ScopedAppData data;
  auto app = makeApplication();
  EXPECT_EQ(app->displayMode(), DisplayMode::automatic);
  // Index 2 picks linear and 1 picks sRGB. Index 7, which none of those shown stand for, falls
  // back to automatic.
  app->shell()->onDisplayMode(2);
  EXPECT_EQ(app->displayMode(), DisplayMode::linear);
  app->shell()->onDisplayMode(1);
  EXPECT_EQ(app->displayMode(), DisplayMode::srgb);
  app->shell()->onDisplayMode(7);
  EXPECT_EQ(app->displayMode(), DisplayMode::automatic);

  // Unset window hooks do nothing; set ones are called.
  app->shell()->onClose();
  int closes = 0;
  app->closeWindow = [&] { ++closes; };
  app->shell()->onClose();
  EXPECT_EQ(closes, 1);
  // No flow files were written in this test's app-data folder, so the list is empty.
  const auto flows = app->shell()->listFlows();
  EXPECT_TRUE(flows.empty());
}

TEST(ApplicationActions, MiddlePansShowTheMoveCursorAndResizeFollowsTheWindow) {
  test::ScopedAppData data;
  auto app = makeApplication();
  app->frame();
  EXPECT_FALSE(app->middlePanning());
  // A middle press over the viewport starts a pan and asks for the move cursor. Over the node
  // editor, lower down, it pans the editor instead.
  app->pointerMiddle({300, 100});  // over the viewport
  EXPECT_TRUE(app->middlePanning());
  EXPECT_EQ(app->cursorStyle(), CursorStyle::sizeAll);
  app->pointerMiddleUp({300, 100});
  EXPECT_FALSE(app->middlePanning());
  app->pointerMiddle({300, 400});  // over the node editor
  EXPECT_TRUE(app->shell()->editorPan);
  app->pointerMiddleUp({300, 400});
  // A point 10 points from the top falls on the caption strip and starts a window drag, while y
  // 100 is below it.
  EXPECT_TRUE(app->captionDrag({300, 10}));
  EXPECT_FALSE(app->captionDrag({300, 100}));

  // resize() changes the context size at once. The shell's own size only follows at the next
  // frame.
  app->resize(800, 600);
  EXPECT_EQ(app->context().width(), 800);
  EXPECT_EQ(app->context().height(), 600);
  app->frame();
  EXPECT_EQ(app->shell()->size.x, 800);
}

TEST(ApplicationActions, AWaitingTooltipAsksForATimedWake) {
  test::ScopedAppData data;
  auto app = makeApplication();
  double now = 100;
  // Replacing the clock lets the test move time by hand instead of waiting.
  app->context().clock = [&now] { return now; };
  app->frame();
  // With no tooltip pending there is no timed change, which is reported as infinity.
  EXPECT_TRUE(std::isinf(app->secondsToTimedChange()));
  // Over the bottom panel's "Hide" button, which has a tooltip.
  app->pointerMove({16, static_cast<float>(kHeight) - 312 + 12});
  ASSERT_NE(app->context().tooltipView(), nullptr);
  EXPECT_FALSE(app->changing());  // no drawing meanwhile
  now += 0.1;
  // After 0.1 s of the delay has passed, the remaining wait is the tooltip delay minus 0.1. Once
  // the full delay has passed, nothing timed is left.
  EXPECT_NEAR(app->secondsToTimedChange(), ui::Context::kTooltipDelay - 0.1, 1e-9);
  now += ui::Context::kTooltipDelay;
  EXPECT_TRUE(std::isinf(app->secondsToTimedChange()));
}

TEST(ApplicationDisplay, ReductionThresholdIsTwiceTheDrawSize) {
  test::ScopedAppData data;
  // A viewport area of 300 x 100 points: 600 x 200 device pixels.
  auto app = makeApplication(300, 32 + 312 + 100);
  struct Case {
    int width, height;
    bool reduced;
  };
  // An image of exactly 600 by 200 still fits. One extra pixel in either direction, as in 601 by
  // 200 or 600 by 201, needs a reduction, and 300 by 100 is well inside.
  for (const Case& c : {Case{600, 200, false}, Case{601, 200, true}, Case{600, 201, true}, Case{300, 100, false}}) {
    PaintGraph g(*app, c.width, c.height);
    g.shown->domain = ImageDomain::either;  // encoded for the screen by the shader
    app->publish();
    const uint64_t passes = app->frameViewBox().passes();
    app->frame();
    const ui::Viewport& viewport = app->shell()->viewport();
    const int w = static_cast<int>(2 * viewport.drawSize.x);
    const int h = static_cast<int>(2 * viewport.drawSize.y);
    // The threshold is twice the draw size in points. For 601 by 200 that gives 601 > 600, so the
    // image is reduced.
    EXPECT_EQ(Application::reducedForScreen(c.width, c.height, w, h), c.reduced) << c.width << "x" << c.height;
    EXPECT_EQ(app->frameViewImage() != app->shownImage(), c.reduced) << c.width << "x" << c.height;
    // A reduced image costs exactly one pass of the frame-view box, and the result is sized
    // exactly to w by h.
    EXPECT_EQ(app->frameViewBox().passes(), passes + (c.reduced ? 1 : 0));
    if (c.reduced) {
      EXPECT_EQ(app->frameViewImage()->width(), w);
      EXPECT_EQ(app->frameViewImage()->height(), h);
    }
    EXPECT_TRUE(app->frameViewSrgb());  // the box keeps the image's values
    // The same image again: the box's kept result, no pass.
    app->frame();
    EXPECT_EQ(app->frameViewBox().passes(), passes + (c.reduced ? 1 : 0));
  }
}

}  // namespace
}  // namespace kelvo
