// A StarNet run that fails, in the Application on the headless GPU context with the
// fake StarNet tool whose message spans lines: the "starless" output shown has no
// picture, so nothing to export, and the viewport's note gives the message on one line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "application/application.h"
#include "fitsFile.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/starnet/nodeStarNet.h"
#include "scopedAppData.h"
#include "starnet/starnetInstall.h"
#include "starnetTestBench.h"
#include "testData.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(ApplicationStarNetFailure, AFailedRunShowsNoPictureAndItsMessageOnOneLine) {
  test::ScopedAppData appData;
  test::installFakeStarnet();
  std::ofstream(starnetExePath().parent_path() / "behaviour") << "written 5";
  test::TempDir dir;
  const fs::path frame = dir.path() / "m31.fits";
  test::writeFitsFile(frame, test::imageCards(-32, 64, 48, 3), test::bigEndian(std::vector<float>(3 * 64 * 48, 0.3f)));

  Application app(test::gpu(), 640, 480);
  auto graph = std::make_unique<Graph>();
  auto* image = static_cast<NodeImage*>(graph->addNode(app.factory().create(nodeTypes::image)));
  image->open(frame.string());
  auto* starnet = static_cast<NodeStarNet*>(graph->addNode(app.factory().create(nodeTypes::starnet)));
  graph->connect(image->output(0), starnet->input(0));
  graph->setPreview(starnet->output(0));
  app.installGraph(std::move(graph));
  const auto framesUntil = [&](const std::function<bool()>& done) {
    return test::pollUntil(
        [&] {
          app.frame();
          return done();
        },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(framesUntil([&] { return starnet->viewportStatus() == "Needs Apply"; }));
  EXPECT_TRUE(app.shell()->exportEnabled());  // the input, until a split replaces it

  starnet->requestApply();
  ASSERT_TRUE(framesUntil([&] { return !starnet->errorText().empty() && starnet->ticket() == 0; }));
  app.frame();
  EXPECT_FALSE(app.shell()->exportEnabled());
  EXPECT_EQ(app.shell()->viewport().statusNote->text, "StarNet: StarNet2 fake; Backend: CPU; loading weights");
}

}  // namespace
}  // namespace kelvo
