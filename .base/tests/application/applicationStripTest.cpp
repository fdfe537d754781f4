// A real stacker's frame strip in the Application on the headless GPU context: the
// toolbar names the stacker's lights while the strip shows them, a new stack that
// closes the strip is what the viewport shows next, not the node shown before, and
// held frame keys keep the loop running and end on the last frame chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../nodes/stacker/stackerFixture.h"
#include "application/application.h"
#include "gpu/image.h"
#include "gpuGate.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/preview/framePreview.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "scopedAppData.h"
#include "ui/controls/label.h"
#include "ui/views/frameStrip.h"
#include "ui/views/shell.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

// Light frames and a finished registration of them come from the stacker's fixture;
// the application brings its own queues.
class ApplicationStripTest : public test::StackerFixture {
protected:
  std::string info() const { return app->shell()->infoLabel->text; }
  bool infoStartsWith(const std::string& source) const { return info().rfind(source + " \u00b7 ", 0) == 0; }

  // Draws frames until done() holds; false when the limit passed first.
  bool framesUntil(const std::function<bool()>& done) {
    return test::pollUntil(
        [&] {
          app->frame();
          return done();
        },
        std::chrono::seconds(120));
  }

  // A Sequence of `n` lights feeding a stacker whose strip is open on its first frame.
  NodeDSOStacker& openStrip(int n) {
    auto graph = std::make_unique<Graph>();
    auto* sequence = static_cast<NodeSequence*>(graph->addNode(app->factory().create(nodeTypes::sequence)));
    sequence->open(writeLights("held", n));
    auto* stacker = static_cast<NodeDSOStacker*>(graph->addNode(app->factory().create(nodeTypes::dsoStacker)));
    graph->connect(sequence->output(0), stacker->input(0));
    graph->setPreview(sequence->output(1));
    app->installGraph(std::move(graph));
    app->publish();
    stacker->request();
    EXPECT_TRUE(framesUntil([&] { return showsPreviewFrame(0); }));
    return *stacker;
  }
  bool showsPreviewFrame(int index) const {
    const FramePreview& preview = app->framePreview();
    return preview.index() == index && app->shownImage() && app->shownImage() == preview.frame().image.image();
  }

  test::ScopedAppData data;
  std::unique_ptr<Application> app = std::make_unique<Application>(test::gpu(), 640, 480);
};

TEST_F(ApplicationStripTest, TheBarNamesTheStackerAndANewStackIsShownWhenTheStripCloses) {
  struct Case {
    const char* what;
    bool stretchShown;  // else the lights' frame is shown
    const char* before;  // empty: nothing is shown yet
    const char* after;
  };
  const Case cases[] = {
      {"the lights' frame shown before: the stack replaces it", false, "Sequence.frame", "DSO Stacker.stack"},
      {"a node below the stacker shown: it shows the new stack", true, "", "Stretch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> lights = writeLights(c.stretchShown ? "b" : "a", 3);
    auto graph = std::make_unique<Graph>();
    auto* sequence = static_cast<NodeSequence*>(graph->addNode(app->factory().create(nodeTypes::sequence)));
    sequence->open(lights);
    auto* stacker = static_cast<NodeDSOStacker*>(graph->addNode(app->factory().create(nodeTypes::dsoStacker)));
    Node* stretch = graph->addNode(app->factory().create(nodeTypes::stretch));
    graph->connect(sequence->output(0), stacker->input(0));
    graph->connect(stacker->output(0), stretch->input(0));
    graph->setPreview(c.stretchShown ? stretch->output(0) : sequence->output(1));
    app->installGraph(std::move(graph));
    const std::filesystem::path folder = stacker->cacheDirectory();
    std::filesystem::create_directories(folder);
    json::value registration = registrationDoc(lights, stacker->inputsHash(), false);
    sealDocument(registration);
    ASSERT_TRUE(registration.to_bson_file((folder / "registration.bson").string()));
    stacker->cacheReady();
    ASSERT_TRUE(stacker->registered());
    app->publish();
    app->frame();
    EXPECT_TRUE(*c.before ? infoStartsWith(c.before) : info().empty()) << info();

    // The strip shows the stacker's lights, and the bar says whose.
    ASSERT_TRUE(stacker->request);
    stacker->request();
    ASSERT_EQ(app->stripOwner(), stacker);
    ASSERT_TRUE(framesUntil([&] { return showsPreviewFrame(0); }));
    app->frame();
    EXPECT_TRUE(infoStartsWith("DSO Stacker.lights")) << info();

    // The stack closes the strip.
    stacker->startIntegrate();
    ASSERT_TRUE(framesUntil([&] {
      return app->stripOwner() == nullptr && stacker->phase() == NodeDSOStacker::idle &&
             !stacker->integrateTicketHeld();
    }));
    app->frame();
    ASSERT_TRUE(stacker->stack());
    EXPECT_TRUE(infoStartsWith(c.after)) << info();
    const Port& shown = c.stretchShown ? stretch->output(0) : stacker->output(0);
    EXPECT_EQ(app->graph()->preview(), &shown);
    if (!c.stretchShown) {
      EXPECT_EQ(app->shownImage(), stacker->stack().image());
    }
  }
}

// Frame keys held down while the GPU thread is busy: the loop goes on drawing, the
// strip follows every key, and only the frame chosen last is loaded after the one on
// its way.
TEST_F(ApplicationStripTest, HeldFrameKeysKeepTheLoopRunningAndEndOnTheLastFrame) {
  openStrip(24);
  const uint64_t before = app->framePreview().frame().hash;
  {
    test::GpuGate gate(app->gpuService());
    for (int k = 0; k < 100; ++k) {
      app->frameKey(k % 5 < 3 ? FrameKey::next : FrameKey::previous);
      if (k % 10 == 9) app->frame();
    }
    EXPECT_EQ(app->shell()->frameStrip().index, 20);
    gate.release();
    EXPECT_FALSE(gate.gaveUp()) << "the loop waited for a frame load";
  }
  ASSERT_TRUE(framesUntil([&] { return showsPreviewFrame(20); }));
  EXPECT_LE(app->framePreview().frame().hash - before, 2u);
}

// Closing the program while a frame loads neither waits for ever nor lets the frame
// reach the closed strip.
TEST_F(ApplicationStripTest, ClosingWhileAFrameLoads) {
  openStrip(3);
  app->frameKey(FrameKey::last);
  app->frame();  // the load starts
  app.reset();
}

}  // namespace
}  // namespace kelvo
