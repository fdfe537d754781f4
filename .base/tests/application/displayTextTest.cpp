// The toolbar's image information line and the viewport's status line, computed from
// a graph of test nodes without a GPU; and where the display reduces an image.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "appTestNodes.h"
#include "application/application.h"
#include "application/imageInfo.h"
#include "application/viewportStatus.h"
#include "common/json.h"
#include "nodes/graph.h"

namespace kelvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ImageInfo, ExposureFormats) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {7200, "2h 0m 0s"}, {59.9, "59s"}, {0, "0s"},          {65, "1m 5s"},   {3599.99, "59m 59s"},
      {3661, "1h 1m 1s"}, {-1, ""},      {kNaN, ""},          {kInf, ""},     {-0.0, "0s"},
      {1e300, "99999h 59m 59s"},  // held to a bound that fits 15 characters
  };
  for (const Case& c : cases) EXPECT_EQ(formatExposure(c.seconds), c.text) << c.seconds;
}

TEST(ImageInfo, FrameCountsAndZoom) {
  EXPECT_EQ(frameCountText(24, true, 300), "24 x 300s");
  EXPECT_EQ(frameCountText(24, false, 300), "24 frames");
  EXPECT_EQ(frameCountText(1, true, 0), "1 frame");
  EXPECT_EQ(frameCountText(3, true, -5), "3 frames");
  EXPECT_EQ(frameCountText(3, true, kNaN), "3 frames");
  EXPECT_EQ(frameCountText(0, true, 300), "");
  EXPECT_EQ(frameCountText(-2, true, 300), "");
  EXPECT_EQ(frameCountText(2, true, 1e300), "2 x 1000000000000000s");

  EXPECT_EQ(zoomText(500, 1000), "Zoom 100%");
  EXPECT_EQ(zoomText(250, 1000), "Zoom 50%");
  EXPECT_EQ(zoomText(100, 6000), "Zoom 3%");
  EXPECT_EQ(zoomText(100, 0), "Zoom 0%");
  EXPECT_EQ(zoomText(std::numeric_limits<float>::infinity(), 10), "Zoom 0%");
}

struct InfoGraph {
  Graph graph;
  test::PaintNode* source = nullptr;
  test::PaintNode* stack = nullptr;

  InfoGraph() {
    source = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 0, 2, "Sequence")));
    stack = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 1, 1, "DSO Stacker")));
    graph.connect(source->output(1), stack->input(0));
  }
};

TEST(ImageInfo, LineJoinsItsParts) {
  InfoGraph g;
  Frame frame;
  frame.domain = ImageDomain::linear;
  frame.provenance = FrameProvenance::stack;
  frame.astrometry.frameCount = 24;
  frame.astrometry.hasSubExposure = true;
  frame.astrometry.subExposureSec = 300;
  frame.astrometry.hasExposure = true;
  frame.astrometry.exposureSec = 7200;

  ImageInfoInput in{&g.graph, &frame, 6000, 4000, 1500, 6000};
  g.graph.setPreview(g.stack->output(0));
  EXPECT_EQ(imageInformation(in),
            "DSO Stacker \u00b7 Linear \u00b7 24 x 300s \u00b7 2h 0m 0s \u00b7 6000\u00d74000 \u00b7 Zoom 50%");

  // A composite shows its integration time, not a frame count; a bad exposure is left out.
  frame.provenance = FrameProvenance::composite;
  EXPECT_EQ(imageInformation(in), "DSO Stacker \u00b7 Linear \u00b7 2h 0m 0s \u00b7 6000\u00d74000 \u00b7 Zoom 50%");
  frame.astrometry.exposureSec = -1;
  EXPECT_EQ(imageInformation(in), "DSO Stacker \u00b7 Linear \u00b7 6000\u00d74000 \u00b7 Zoom 50%");
  frame.astrometry.exposureSec = kNaN;
  frame.provenance = FrameProvenance::stack;
  frame.astrometry.frameCount = 1;
  frame.astrometry.hasSubExposure = false;
  EXPECT_EQ(imageInformation(in), "DSO Stacker \u00b7 Linear \u00b7 1 frame \u00b7 6000\u00d74000 \u00b7 Zoom 50%");

  // A node of several outputs names the port; a nonlinear frame reads sRGB.
  g.graph.setPreview(g.source->output(1));
  frame.domain = ImageDomain::nonlinear;
  frame.provenance = FrameProvenance::file;
  EXPECT_EQ(imageInformation(in), "Sequence.b \u00b7 sRGB \u00b7 6000\u00d74000 \u00b7 Zoom 50%");

  // Without a frame the preview port's mask decides; without a preview the source is "-".
  in.frame = nullptr;
  g.source->output(1).domains = ImageDomain::nonlinear;
  EXPECT_EQ(imageInformation(in), "Sequence.b \u00b7 sRGB \u00b7 6000\u00d74000 \u00b7 Zoom 50%");
  in.graph = nullptr;
  EXPECT_EQ(imageInformation(in), "- \u00b7 Linear \u00b7 6000\u00d74000 \u00b7 Zoom 50%");
}

// A project's nodes of types this build cannot make are kept unopened; the status
// line says how many, below what the shown frame reports.
TEST(ViewportStatus, CountsNodesKeptUnopened) {
  for (const int kept : {1, 3}) {
    json::value doc;
    doc("format") = "kelvo.graph";
    doc("version") = 4;
    json::value& nodes = doc("nodes");
    nodes.check_type(json::type::array);
    for (int i = 0; i < kept; ++i) {
      json::value entry;
      entry("id") = "starnet-" + std::to_string(i);
      entry("type") = "starnet";
      entry("position") = json::value{0.0, 0.0};
      nodes.append(std::move(entry));
    }
    doc("links").check_type(json::type::array);
    doc("pan") = json::value{0.0, 0.0};
    const auto graph =
        Graph::readDocument(doc, [](const std::string&) -> std::unique_ptr<Node> { return nullptr; }, true);
    const std::string expected = kept == 1 ? "1 node kept unopened" : "3 nodes kept unopened";
    EXPECT_EQ(viewportStatusText(graph.get(), false, false), expected);
    EXPECT_EQ(viewportStatusText(graph.get(), false, true), expected);
    EXPECT_EQ(viewportStatusText(graph.get(), true, true), "Saving");
  }
}

TEST(ViewportStatus, Precedence) {
  Graph graph;
  auto* a = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 0, 1, "A")));
  auto* b = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 0, 1, "B")));
  auto* c = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 2, 1, "C")));
  auto* d = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 1, 1, "D")));
  graph.connect(a->output(0), c->input(0));
  graph.connect(b->output(0), c->input(1));
  graph.connect(c->output(0), d->input(0));

  // Nothing previewed, no image.
  EXPECT_EQ(viewportStatusText(nullptr, false, false), "No image");
  EXPECT_EQ(viewportStatusText(&graph, false, false), "No image");
  EXPECT_EQ(viewportStatusText(&graph, false, true), "");
  graph.setPreview(d->output(0));
  EXPECT_EQ(viewportStatusText(&graph, false, true), "");

  // The previewed frame's note, then a busy upstream node over it, then "Saving".
  d->output(0).frame.note = "D: warming up";
  EXPECT_EQ(viewportStatusText(&graph, false, true), "D: warming up");
  b->busy = true;
  b->status = "Loading 3/10";
  EXPECT_EQ(viewportStatusText(&graph, false, true), "B: Loading 3/10");
  a->busy = true;
  a->status = "Measuring";
  EXPECT_EQ(viewportStatusText(&graph, false, true), "A: Measuring");  // first input first
  a->status.clear();                                                    // busy without a status
  EXPECT_EQ(viewportStatusText(&graph, false, true), "B: Loading 3/10");
  EXPECT_EQ(viewportStatusText(&graph, true, true), "Saving");
  EXPECT_EQ(viewportStatusText(nullptr, true, true), "");  // saving counts with a graph only

  // A node holding its upstream stops the search there.
  c->holdUpstream = true;
  EXPECT_EQ(viewportStatusText(&graph, false, true), "D: warming up");
  c->busy = true;
  c->status = "Integrating";
  EXPECT_EQ(viewportStatusText(&graph, false, true), "C: Integrating");
}

TEST(ViewportStatus, EachNodeVisitedOnce) {
  // A diamond: the shared source is asked once.
  Graph graph;
  auto* s = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 0, 1, "S")));
  auto* l = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 1, 1, "L")));
  auto* r = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 1, 1, "R")));
  auto* j = static_cast<test::PaintNode*>(graph.addNode(std::make_unique<test::PaintNode>(nullptr, 2, 1, "J")));
  graph.connect(s->output(0), l->input(0));
  graph.connect(s->output(0), r->input(0));
  graph.connect(l->output(0), j->input(0));
  graph.connect(r->output(0), j->input(1));
  r->busy = true;
  r->status = "Working";
  std::unordered_set<const Node*> visited;
  EXPECT_EQ(activeViewportNote(*j, visited), "R: Working");
  EXPECT_EQ(visited.size(), 4u);
}

TEST(FrameViewReduction, ThresholdIsTheOnScreenSizeExactly) {
  // An image no larger than its on-screen size is drawn as it is; one pixel more in
  // either direction goes through the box.
  EXPECT_FALSE(Application::reducedForScreen(1000, 800, 1000, 800));
  EXPECT_FALSE(Application::reducedForScreen(999, 800, 1000, 800));
  EXPECT_TRUE(Application::reducedForScreen(1001, 800, 1000, 800));
  EXPECT_TRUE(Application::reducedForScreen(1000, 801, 1000, 800));
  EXPECT_FALSE(Application::reducedForScreen(5000, 5000, 0, 800));  // nothing on screen yet
}

}  // namespace
}  // namespace kelvo
