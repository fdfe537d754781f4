// The viewport's status line once a long operation ends, on the headless GPU context:
// the status a busy node left on the frames it published goes when the operation
// finishes, fails or is cancelled, also on the frames of the nodes below it; and a
// real Color Calibration whose catalogue cannot be reached, or whose query is
// cancelled, leaves no "Loading catalog" behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appTestNodes.h"
#include "application/application.h"
#include "common/serviceAddresses.h"
#include "gpuTestContext.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"
#include "nodes/colorCalibration/nodeColorCalibration.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"
#include "skyField.h"
#include "ui/controls/label.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

std::string statusLine(Application& app) { return app.shell()->viewport().statusNote->text; }

// Draws frames until done() holds; false when the limit passed first.
bool framesUntil(Application& app, const std::function<bool()>& done) {
  return test::pollUntil(
      [&] {
        app.frame();
        return done();
      },
      std::chrono::seconds(60));
}

// A source, a busy node and the shown node below it, in a chain.
struct BusyChain {
  test::PaintNode* source = nullptr;
  test::PaintNode* busy = nullptr;
  test::PaintNode* shown = nullptr;

  explicit BusyChain(Application& app) {
    auto graph = std::make_unique<Graph>();
    source = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&test::gpu())));
    busy = static_cast<test::PaintNode*>(
        graph->addNode(std::make_unique<test::PaintNode>(&test::gpu(), 1, 1, "Color Calibration")));
    shown = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&test::gpu(), 1, 1, "Stretch")));
    graph->connect(source->output(0), busy->input(0));
    graph->connect(busy->output(0), shown->input(0));
    graph->setPreview(shown->output(0));
    app.installGraph(std::move(graph));
    app.publish();
  }
};

TEST(ApplicationStatus, AnEndedOperationTakesItsStatusOffTheShownFrames) {
  struct Case {
    const char* what;
    bool previewBusyNode;
    const char* statusAfter;  // what the node reports once the operation ended
    const char* line;
  };
  const Case cases[] = {
      {"failed or cancelled, the card says why", false, "", ""},
      {"failed, the node keeps a status of its own", false, "network error", "Color Calibration: network error"},
      {"the busy node itself shown", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedAppData data;
    auto app = std::make_unique<Application>(test::gpu(), 640, 480);
    BusyChain chain(*app);
    if (c.previewBusyNode) {
      app->graph()->setPreview(chain.busy->output(0));
      app->publish();
    }
    chain.busy->busy = true;
    chain.busy->status = "Loading catalog";
    // A change made while it runs republishes; the frames then carry its status.
    chain.busy->setColor({0.25f, 0.5f, 0.75f, 1});
    app->frame();
    ASSERT_EQ(statusLine(*app), "Color Calibration: Loading catalog");

    chain.busy->busy = false;
    chain.busy->status = c.statusAfter;
    app->frame();
    EXPECT_EQ(statusLine(*app), c.line);
  }
}

TEST(ApplicationStatus, ColorCalibrationThatFailsOrIsCancelledLeavesNoStatus) {
  struct Case {
    const char* what;
    test::HttpsTestServer::Behaviour server;
    bool cancel;
  };
  // The program does not trust the test servers' certificate: a served request fails
  // as a network error; one that never gets its handshake waits until cancelled.
  const Case cases[] = {
      {"the catalogue cannot be reached", test::HttpsTestServer::Behaviour::Serve, false},
      {"cancelled while the catalogue is asked", test::HttpsTestServer::Behaviour::NeverHandshake, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedAppData data;
    test::HttpsTestServer server(
        test::testPki().server, [](const test::ReceivedRequest&) { return test::httpReply(200, "ok"); }, c.server);
    ServiceAddresses table;
    table.gaiaTap = {server.url("/tap-server/tap/sync")};
    table.simbadTap = {server.url("/simbad/sim-tap/sync")};
    test::ScopedServiceAddresses addresses(table);

    auto app = std::make_unique<Application>(test::gpu(), 640, 480);
    auto graph = std::make_unique<Graph>();
    auto made = std::make_unique<test::PaintNode>(&test::gpu());
    made->width = 64;
    made->height = 48;
    made->domain = ImageDomain::linear;
    made->astrometry.wcs = test::tanWcs(150, 30, 3, 0, false, 64, 48);
    Node* source = graph->addNode(std::move(made));
    Node* calibration = graph->addNode(app->factory().create(nodeTypes::colorCalibration));
    auto* shown = static_cast<test::PaintNode*>(
        graph->addNode(std::make_unique<test::PaintNode>(&test::gpu(), 1, 1, "Stretch")));
    graph->connect(source->output(0), calibration->input(0));
    graph->connect(calibration->output(0), shown->input(0));
    graph->setPreview(shown->output(0));
    app->installGraph(std::move(graph));
    app->publish();
    auto& node = static_cast<NodeColorCalibration&>(*calibration);

    node.startAuto();
    ASSERT_TRUE(framesUntil(*app, [&] { return statusLine(*app) == "Color Calibration: Loading catalog"; }));
    if (c.cancel) node.requestCancelAuto();
    ASSERT_TRUE(framesUntil(*app, [&] { return !node.running(); }));
    app->frame();
    EXPECT_EQ(statusLine(*app), "");
    EXPECT_EQ(node.errorText().empty(), c.cancel) << node.errorText();
  }
}

}  // namespace
}  // namespace kelvo
