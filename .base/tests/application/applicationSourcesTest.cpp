// Source cards whose file nothing shown depends on, in the Application on the headless
// GPU context: a card just given its files says "Loading…" for a frame and is then
// loaded, showing the frame's size or why it failed, never "No file".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appTestNodes.h"
#include "application/application.h"
#include "fitsFile.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "scopedAppData.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(ApplicationSources, ACardOutsideThePreviewLoadsItsFile) {
  struct Case {
    const char* what;
    bool sequence;
    bool missing;  // the file is gone before the load
    const char* loaded;
  };
  const Case cases[] = {
      {"a sequence of ten darks", true, false, "4x3 \u00b7 1/10"},
      {"an image whose file is gone", false, true, "failed to open '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedAppData data;
    test::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
      const std::string path = (dir.path() / ("dark" + std::to_string(i) + ".fit")).string();
      test::writeFitsFile(path, test::imageCards(8, 4, 3, 0, {}), std::string(12, '\x40'));
      paths.push_back(path);
    }
    auto app = std::make_unique<Application>(test::gpu(), 640, 480);
    auto graph = std::make_unique<Graph>();
    Node* shown = graph->addNode(std::make_unique<test::PaintNode>(&test::gpu()));
    Node* card = graph->addNode(app->factory().create(c.sequence ? nodeTypes::sequence : nodeTypes::image));
    graph->setPreview(shown->output(0));
    app->installGraph(std::move(graph));
    app->publish();

    // As the card's header button fills it.
    auto* sequence = dynamic_cast<NodeSequence*>(card);
    auto* image = dynamic_cast<NodeImage*>(card);
    const auto label = [&] { return sequence ? sequence->statusLabel() : image->statusLabel(); };
    if (sequence) sequence->open(paths);
    if (image) image->open(paths.front());
    if (c.missing) fs::remove(paths.front());
    card->parametersDirty = true;
    ASSERT_TRUE(card->request);
    card->request();
    test::LogCapture log;
    app->frame();
    EXPECT_EQ(label(), "Loading\u2026");
    EXPECT_TRUE(app->changing());
    app->frame();
    EXPECT_EQ(label().rfind(c.loaded, 0), 0u) << label();
    EXPECT_EQ(app->graph()->preview(), &shown->output(0));
  }
}

}  // namespace
}  // namespace kelvo
