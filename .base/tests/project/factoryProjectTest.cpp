// A project holding one node of every type the factory makes, the geometry and source
// nodes with settings (or project state) away from their defaults, saves and reopens with the same nodes, ids,
// settings and state.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "gpuTestContext.h"
#include "nodes/nodeFactory.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/nodeTypeIds.h"
#include "project/projectDocument.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "testData.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {

// Parses JSON text. A parse failure is recorded as a non-fatal test failure showing the text, and
// the test goes on.
json::value parsed(const char* text) {
  json::value value;
  EXPECT_TRUE(value.from_string(text)) << text;
  return value;
}

TEST(FactoryProject, EveryTypeSavesAndReopensWithItsSettings) {
  test::ScopedAppData appData;
  test::TempDir dir;
  test::NodeFactoryRig rig;
  NodeFactory& factory = rig.factory;

  // Only these three types get settings. The image and sequence nodes get opened frames instead,
  // and every other type keeps its defaults.
  const std::map<std::string, json::value> settings = {
      {nodeTypes::background, parsed(R"({"samples": 31, "tolerance": 3.5, "smoothing": 0.25})")},
      {nodeTypes::transform, parsed(R"({"flipH": true, "flipV": false, "angle": 12.5, "crop": [0.125, 0.25, 0.75, 1]})")},
      {nodeTypes::hdrCompose, parsed(R"({"clip": 0.9, "feather": 0.125})")},
  };
  // Two frames are written so the sequence holds more than one file.
  const std::string frame = test::writeFrame(dir.path() / "frames" / "a.fit");
  const std::string other = test::writeFrame(dir.path() / "frames" / "b.fit");

  Graph graph;
  for (const NodeType& type : NodeFactory::types()) {
    Node& node = *graph.addNode(factory.create(type.id));
    if (const auto found = settings.find(type.id); found != settings.end()) {
      // The settings are checked against the defaults first; a value equal to its default would
      // make the round trip prove nothing.
      const json::value defaults = node.writeSettings();
      node.readSettings(found->second);
      EXPECT_NE(node.writeSettings(), defaults) << type.id;
    } else if (type.id == nodeTypes::image) {
      // The cast relies on the factory making a `NodeImage` for this type id.
      static_cast<NodeImage&>(node).open(frame);
    } else if (type.id == nodeTypes::sequence) {
      static_cast<NodeSequence&>(node).open({frame, other});
    }  // the tone nodes keep their defaults, which must round-trip as well
  }

  const std::string file = (dir.path() / "all.kelvoproj").string();
  // A fresh project id and a default UI state are used, because only the graph is compared.
  ProjectDocument::saveProject(file, graph, ProjectUiState{}, ProjectDocument::makeProjectId());
  const LoadedProject loaded =
      ProjectDocument::loadProject(file, [&factory](const std::string& type) { return factory.create(type); });
  ASSERT_TRUE(loaded.graph);
  // Equal counts, plus every original id found below, mean the reopened graph has no node that is
  // missing or extra.
  ASSERT_EQ(loaded.graph->nodes().size(), graph.nodes().size());
  for (const auto& original : graph.nodes()) {
    SCOPED_TRACE(original->id());
    const Node* reopened = loaded.graph->find(original->id());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->typeId(), original->typeId());
    EXPECT_EQ(reopened->writeSettings(), original->writeSettings());
    // The files opened in the source nodes are checked through their project state, next to their
    // settings.
    EXPECT_EQ(reopened->writeProjectState(), original->writeProjectState());
  }
}

}  // namespace
}  // namespace kelvo
