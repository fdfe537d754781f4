/*
 * Exercises flow files, which keep only a graph's nodes, positions and links. `listFolders` merges
 * several folders by name, and a later folder's flow hides an earlier one of the same name.
 * `defaultPath` picks the first flow by name. `save` and `load` round-trip a graph's shape, skip
 * nodes of unknown types together with their links, and report each failure with the file's path.
 * Each fixture test starts from the same three-node graph built by `buildGraph`, under a scoped
 * app-data folder and a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "errorOf.h"
#include "logCapture.h"
#include "project/flow.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// Creates an empty file, making its parent folders first so the listing tests can lay out nested
// trees.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
}

class FlowTest : public ::testing::Test {
protected:
  // source -> stretch (disabled, gain 3) -> linear, previewed, pan moved.
  void buildGraph() {
    // Fixed ids let the tests find the stretch as "st-2" and point broken links at "src-1".
    Node& source = *graph_.addNode(test::makeDocNode(test::kDocSourceType), "src-1");
    auto& stretch = static_cast<test::DocNode&>(*graph_.addNode(test::makeDocNode(test::kDocStretchType), "st-2"));
    Node& linear = *graph_.addNode(test::makeDocNode(test::kDocLinearType), "lin-3");
    stretch.setEditorPosition({150.5f, -20});
    // Gain 3 is away from the value a loaded node shows (1), so the load test can show that
    // settings are not stored in a flow.
    stretch.gain = 3;
    graph_.connect(source.output(0), stretch.input(0));
    // The stretch is disabled and evaluated before the second link is made, so that link is
    // connected to the disabled stretch's output as evaluation left it.
    stretch.setEnabled(false);
    graph_.evaluate(stretch);
    graph_.connect(stretch.output(0), linear.input(0));
    graph_.setPreview(linear.output(0));
    // The pan, like the preview and the enabled flag, is set only to show that a flow does not
    // keep it: the reloaded graph's pan is (20, 18).
    graph_.pan = {-100, 4};
  }

  // Builds nodes with the document test nodes, so no GPU is needed.
  std::unique_ptr<Graph> load(const std::string& path) { return flow::load(path, test::makeDocNode); }

  test::ScopedAppData appData_;
  test::TempDir dir_;
  Graph graph_;
};

TEST_F(FlowTest, UserFlowsHideShippedOnesInTheirPlace) {
  const fs::path shipped = dir_.path() / "shipped";
  const fs::path user = dir_.path() / "user";
  // "caps.KELVOFLOW", "both.Kelvoflow" and "notes.txt" are absent from the result, so only the
  // exact lower-case extension counts. The directory named like a flow is skipped too.
  for (const char* name : {"m-lrgb.kelvoflow", "alpha.kelvoflow", "zeta.kelvoflow", "caps.KELVOFLOW", "notes.txt"})
    touch(shipped / name);
  for (const char* name : {"m-lrgb.kelvoflow", "beta.kelvoflow", "Upper.kelvoflow", "both.Kelvoflow"})
    touch(user / name);
  fs::create_directories(user / "folder.kelvoflow");

  // The missing folder in the middle is passed on purpose: it is tolerated rather than reported.
  const std::vector<flow::Info> flows =
      flow::listFolders({shipped.string(), (dir_.path() / "missing").string(), user.string()});
  std::vector<std::string> names;
  for (const flow::Info& f : flows) names.push_back(f.name);
  // Names sort by byte value, so "Upper" comes before every lower-case name, and "m-lrgb", present
  // in both folders, is listed once.
  EXPECT_EQ(names, (std::vector<std::string>{"Upper", "alpha", "beta", "m-lrgb", "zeta"}));
  // The user's copy wins because the user folder comes after the shipped one.
  EXPECT_EQ(flows[3].path, (user / "m-lrgb.kelvoflow").string());
  EXPECT_EQ(flows[1].path, (shipped / "alpha.kelvoflow").string());
}

TEST_F(FlowTest, DefaultFlowIsTheFirstByName) {
  // User flows live in "flows" under the scoped app-data folder.
  EXPECT_EQ(flow::directory(), (appData_.folder() / "flows").string());
  const std::vector<flow::Info> shipped = flow::list();  // the flows beside the binary
  // With no user flows yet, the default is the first shipped flow, or empty when none ships.
  EXPECT_EQ(flow::defaultPath(), shipped.empty() ? "" : shipped.front().path);
  buildGraph();
  flow::save((appData_.folder() / "flows" / "stack.kelvoflow").string(), graph_);
  flow::save((appData_.folder() / "flows" / "deep sky.kelvoflow").string(), graph_);
  flow::save((appData_.folder() / "flows" / "Andromeda.kelvoflow").string(), graph_);
  EXPECT_EQ(flow::list().size(), shipped.size() + 3);
  // "Andromeda" sorts before every other name here, shipped or saved, so it becomes the default.
  // The size check shows that none of the three names hid a shipped flow.
  EXPECT_EQ(flow::defaultPath(), (appData_.folder() / "flows" / "Andromeda.kelvoflow").string());
}

// Saved and loaded: nodes, positions and links; settings, enabled flags, the preview
// and the pan are not part of a flow. The link to the disabled stretch's passed-on
// domain loads as graph documents do.
TEST_F(FlowTest, SavesTheShapeOfTheGraph) {
  buildGraph();
  // The two parent folders do not exist yet; `save` must create them.
  const std::string path = (dir_.path() / "made" / "here" / "shape.kelvoflow").string();
  flow::save(path, graph_);
  // The save leaves no ".tmp" file beside the flow.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const std::unique_ptr<Graph> back = load(path);
  ASSERT_EQ(back->nodes().size(), 3u);
  EXPECT_EQ(back->links().size(), 2u);
  // None of the graph-level state set in `buildGraph` comes back: there is no preview, and the pan
  // is not the one that was saved.
  EXPECT_EQ(back->preview(), nullptr);
  EXPECT_FLOAT_EQ(back->pan.x, 20);
  EXPECT_FLOAT_EQ(back->pan.y, 18);
  const auto& stretch = static_cast<const test::DocNode&>(*back->find("st-2"));
  EXPECT_TRUE(stretch.enabled);
  EXPECT_EQ(stretch.gain, 1);
  // Zero `readSettings` calls show that a loaded node keeps its constructed settings instead of
  // reading any from the file.
  EXPECT_EQ(stretch.readSettingsCalls, 0);
  EXPECT_FLOAT_EQ(stretch.editorPosition().x, 150.5f);
  // The shape written after reloading equals the original's, so a second save of the same flow
  // would match it.
  EXPECT_TRUE(back->writeFlow() == graph_.writeFlow());

  EXPECT_EQ(errorOf([&] { flow::save("", graph_); }), "flow path is empty");
}

TEST_F(FlowTest, UnknownTypesAreSkippedWithTheirLinks) {
  buildGraph();
  json::value doc = graph_.writeFlow();
  // Node 1 is the stretch, given a type the doc-node maker does not know. Both links touch it, so
  // both are dropped with a warning each.
  doc("nodes")[1]("type") = "starnet";
  const std::string path = (dir_.path() / "skip.kelvoflow").string();
  ASSERT_TRUE(doc.to_bson_file(path));
  test::LogCapture log;
  const std::unique_ptr<Graph> back = load(path);
  EXPECT_EQ(back->nodes().size(), 2u);
  EXPECT_TRUE(back->links().empty());
  EXPECT_EQ(log.count("<WARNING> [flow] skipped unknown node starnet (st-2)"), 1);
  EXPECT_EQ(log.count("<WARNING> [flow] skipped link "), 2);

  // With none left there is nothing to start from.
  for (size_t i = 0; i < doc("nodes").array().size(); ++i) doc("nodes")[i]("type") = "starnet";
  ASSERT_TRUE(doc.to_bson_file(path));
  EXPECT_EQ(errorOf([&] { load(path); }), "flow has no node of a known type\n" + path);
}

// Every failure names the flow's file on a line of its own, unless it names it already.
TEST_F(FlowTest, FailuresNameTheFile) {
  buildGraph();
  // Each case below edits its own copy of this valid document and writes it over the same file.
  const json::value valid = graph_.writeFlow();
  const std::string path = (dir_.path() / "bad.kelvoflow").string();
  struct Case {
    const char* name;
    std::function<void(json::value&)> change;
    std::string message;
  };
  // The two "unsupported flow" messages already end with the path after ": ", so they add no
  // second line; every other message appends "\n" and the path.
  const Case cases[] = {
      {"graph document", [](json::value& d) { d("format") = "kelvo.graph"; }, "unsupported flow: " + path},
      {"version", [](json::value& d) { d("version") = 2; }, "unsupported flow: " + path},
      {"links", [](json::value& d) { d("links") = 1; }, "flow nodes or links are missing\n" + path},
      {"node", [](json::value& d) { d("nodes")[0] = 1; }, "invalid flow node\n" + path},
      {"id", [](json::value& d) { d("nodes")[0]("id") = ""; }, "flow node id or type is missing\n" + path},
      {"position", [](json::value& d) { d("nodes")[0]("position") = json::value{1, 2, 3}; },
       "flow node position is missing\n" + path},
      {"link", [](json::value& d) { d("links")[0] = "src-1"; }, "invalid flow link\n" + path},
      {"link node", [](json::value& d) { d("links")[0]("toNode") = "gone-1"; },
       "flow link references a missing node\n" + path},
      {"link port", [](json::value& d) { d("links")[0]("toPort") = "nope"; },
       "flow link references a missing port\n" + path},
      {"duplicate", [](json::value& d) { d("nodes")[1]("id") = "src-1"; }, "duplicate node id: src-1\n" + path},
  };
  for (const Case& c : cases) {
    json::value doc = valid;
    c.change(doc);
    ASSERT_TRUE(doc.to_bson_file(path));
    EXPECT_EQ(errorOf([&] { load(path); }), c.message) << c.name;
  }
  // "failed to open" and "empty BSON document" already name the path, so nothing is appended.
  const std::string missing = (dir_.path() / "missing.kelvoflow").string();
  EXPECT_EQ(errorOf([&] { load(missing); }), "failed to open " + missing);
  // Truncating leaves a zero-byte file, which reads as an empty document rather than a missing
  // one.
  std::ofstream(path, std::ios::trunc).close();
  EXPECT_EQ(errorOf([&] { load(path); }), "empty BSON document: " + path);
}

}  // namespace
}  // namespace kelvo
