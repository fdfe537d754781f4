// A real stacker's frame strip in the Application on the headless GPU context: the
// toolbar names the stacker's lights while the strip shows them, and a new stack that
// closes the strip is what the viewport shows next, not the node shown before.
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
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "scopedAppData.h"
#include "ui/controls/label.h"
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
    app->frame();
    ASSERT_NE(app->shownImage(), nullptr);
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

}  // namespace
}  // namespace kelvo
