// A StarNet split and a GraXpert result whose run outlasts Project > Save As, in the
// Application on the headless GPU context with the fake StarNet tool and the identity
// model as GraXpert's: the result ends in the cache of every project saved during the
// run, and each reopens with it, running nothing; a run that ends otherwise leaves
// nothing in either cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/application.h"
#include "common/serviceAddresses.h"
#include "fitsFile.h"
#include "gpuTestContext.h"
#include "graxpert/gxModels.h"
#include "graxpert/nodeGraxpert.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/starnet/nodeStarNet.h"
#include "queueHold.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"
#include "starnet/starnetInstall.h"
#include "starnetTestBench.h"
#include "testData.h"
#include "testModels.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 200, kHeight = 150;

// A linear colour frame of smooth light, as 32-bit floats in three planes.
void writeFrame(const fs::path& path) {
  std::vector<float> planes;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) planes.push_back(0.2f + 0.1f * c + 0.3f * std::sin(0.05f * (x + 2 * y)));
    }
  }
  test::writeFitsFile(path, test::imageCards(-32, kWidth, kHeight, 3), test::bigEndian(planes));
}

// The node's Apply and what tells its state, whatever its type.
struct Runner {
  const char* typeId;
  std::function<void(Node&)> apply;
  std::function<bool(const Node&)> running;
  std::function<bool(const Node&)> idle;
  const char* ranLine;       // logged by a run of the tool or model
  const char* restoredLine;  // logged when the result comes from the cache
};

const Runner kStarNet{
    nodeTypes::starnet,
    [](Node& node) { static_cast<NodeStarNet&>(node).requestApply(); },
    [](const Node& node) { return static_cast<const NodeStarNet&>(node).running(); },
    [](const Node& node) {
      const auto& starnet = static_cast<const NodeStarNet&>(node);
      return !starnet.running() && starnet.ticket() == 0 && !starnet.operationPending();
    },
    "[starnet] split linear",
    "[starnet] split ready (cached)"};

const Runner kGraxpert{
    nodeTypes::graxpertDenoise,
    [](Node& node) { static_cast<NodeGraxpert&>(node).requestApply(); },
    [](const Node& node) { return static_cast<const NodeGraxpert&>(node).running(); },
    [](const Node& node) {
      const auto& graxpert = static_cast<const NodeGraxpert&>(node);
      return !graxpert.running() && graxpert.ticket() == 0 && !graxpert.operationPending();
    },
    "[graxpert] denoise ",
    "[graxpert] restored cache GraXpert Denoise"};

class ApplicationJobSaveAsTest : public ::testing::Test {
protected:
  ApplicationJobSaveAsTest() {
    test::installFakeStarnet();
    const fs::path model = gxModelPath(gxModelId::denoise);
    fs::create_directories(model.parent_path());
    fs::copy_file(test::testModel("identity"), model);
    ServiceAddresses table = serviceAddresses();
    table.graxpertModels[static_cast<size_t>(gxModelId::denoise)].size = fs::file_size(model);
    addresses_.emplace(table);
    gxModelPresence(gxModelId::denoise).refresh();
    writeFrame(frame_);
  }

  static std::unique_ptr<Application> makeApp() { return std::make_unique<Application>(test::gpu(), 640, 480); }

  // Draws frames until done() holds; false when the limit passed first.
  static bool framesUntil(Application& app, const std::function<bool()>& done) {
    return test::pollUntil(
        [&] {
          app.frame();
          return done();
        },
        std::chrono::seconds(120));
  }

  // The one node of the type in the open graph.
  static Node* find(Application& app, const char* typeId) {
    for (const auto& node : app.graph()->nodes()) {
      if (std::string(node->typeId()) == typeId) return node.get();
    }
    return nullptr;
  }

  // The frame in an Image card linked into a card of the type, that card shown.
  Node& openGraph(Application& app, const char* typeId) {
    auto graph = std::make_unique<Graph>();
    auto* image = static_cast<NodeImage*>(graph->addNode(app.factory().create(nodeTypes::image)));
    image->open(frame_.string());
    Node* node = graph->addNode(app.factory().create(typeId));
    graph->connect(image->output(0), node->input(0));
    graph->setPreview(node->output(0));
    app.installGraph(std::move(graph));
    EXPECT_TRUE(framesUntil(app, [&] { return node->input(0).frame.image && node->viewportStatus() == "Needs Apply"; }))
        << node->viewportStatus();
    return *node;
  }

  test::ScopedAppData appData_;
  test::TempDir dir_;
  const fs::path frame_ = dir_.path() / "m31.fits";

private:
  std::optional<test::ScopedServiceAddresses> addresses_;
};

// Save As once or twice while the run waits for the GPU, before it has written
// anything: the run ends into the folders of every project saved meanwhile, and each
// reopens with the result, running nothing.
TEST_F(ApplicationJobSaveAsTest, AResultFinishedAfterSaveAsReopensInEveryProjectSavedMeanwhile) {
  for (const Runner* runner : {&kStarNet, &kGraxpert}) {
    for (const int saves : {1, 2}) {
      SCOPED_TRACE(std::string(runner->typeId) + ", saved " + std::to_string(saves) + " times");
      const fs::path folder = dir_.path() / runner->typeId / std::to_string(saves);
      fs::create_directories(folder);
      std::vector<std::string> saved;
      for (int i = 1; i <= saves; ++i) saved.push_back((folder / ("m31 " + std::to_string(i) + ".kelvoproj")).string());
      {
        test::LogCapture log;
        auto app = makeApp();
        Node& node = openGraph(*app, runner->typeId);
        app->saveProject((folder / "m31.kelvoproj").string());
        {
          test::QueueHold hold(test::gpu());
          runner->apply(node);
          ASSERT_TRUE(runner->running(node));
          for (const std::string& path : saved) app->saveProject(path);
          hold.release();
          EXPECT_FALSE(hold.gaveUp()) << "the save waited for the GPU";
        }
        ASSERT_TRUE(framesUntil(*app, [&] { return runner->idle(node); }));
        EXPECT_EQ(node.viewportStatus(), "");
        EXPECT_EQ(log.count(runner->ranLine), 1) << log.text();
      }
      for (const std::string& path : saved) {
        SCOPED_TRACE(path);
        test::LogCapture log;
        auto app = makeApp();
        app->loadProject(path);
        Node* node = find(*app, runner->typeId);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(framesUntil(*app, [&] { return node->input(0).frame.image && runner->idle(*node); }));
        EXPECT_EQ(node->viewportStatus(), "");
        EXPECT_EQ(log.count(runner->restoredLine), 1) << log.text();
        EXPECT_EQ(log.count(runner->ranLine), 0) << log.text();
      }
    }
  }
}

// Save As while the StarNet tool runs, then Cancel: the new project's cache never holds
// the run's scratch input, and neither project's cache keeps anything of the run.
TEST_F(ApplicationJobSaveAsTest, SaveAsLeavesARunsScratchBehind) {
  const fs::path tool = starnetExePath().parent_path();
  std::ofstream(tool / "behaviour") << "sleep";
  auto app = makeApp();
  Node& node = openGraph(*app, kStarNet.typeId);
  app->saveProject((dir_.path() / "m31.kelvoproj").string());
  kStarNet.apply(node);
  ASSERT_TRUE(framesUntil(*app, [&] { return fs::exists(tool / "started"); }));
  const fs::path opened = node.cacheDirectory();
  ASSERT_TRUE(fs::exists(opened / "linear" / "in.fit"));

  app->saveProject((dir_.path() / "m31 starless.kelvoproj").string());
  const fs::path saved = node.cacheDirectory();
  ASSERT_NE(saved, opened);
  EXPECT_FALSE(fs::exists(saved / "linear" / "in.fit"));
  node.cancel();
  ASSERT_TRUE(framesUntil(*app, [&] { return kStarNet.idle(node); }));
  for (const fs::path& folder : {opened, saved}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> files;
    if (fs::exists(folder)) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(entry.path().filename().string());
      }
    }
    EXPECT_EQ(files, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kelvo
