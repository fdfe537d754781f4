// Byte-for-byte round trips that hold the file formats still: the shipped flows, and a
// project holding one node of every type with settings away from their defaults.
// Each saved file is compared with the bytes the format produced when these tests
// were written, so a rearranged node that writes its settings differently shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "project/flow.h"
#include "project/projectDocument.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {

// 64-bit FNV-1a: each byte is XORed into the hash, which is then multiplied by the FNV prime,
// wrapping modulo 2^64. It gives a short fingerprint of a saved file's bytes.
uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

json::value parsed(const char* text) {
  json::value value;
  EXPECT_TRUE(value.from_string(text)) << text;
  return value;
}

class RoundTrip : public ::testing::Test {
protected:
  // Builds nodes through the factory rig, the same way the program does, unlike the doc-node maker
  // in the flow tests.
  NodeMaker maker() {
    return [this](const std::string& type) { return factory.create(type); };
  }

  test::ScopedAppData appData;
  test::TempDir dir;
  test::NodeFactoryRig rig;
  NodeFactory& factory = rig.factory;
};

TEST_F(RoundTrip, ShippedFlowsSaveAsTheyDid) {
  // Holds one fingerprint per shipped flow name. A shipped flow with no entry here fails at the
  // lookup below.
  const std::map<std::string, uint64_t> expected = {{"Stretch", 14735327569912928791ull}};
  const std::vector<flow::Info> flows = flow::list();
  ASSERT_FALSE(flows.empty());
  for (const flow::Info& info : flows) {
    SCOPED_TRACE(info.name);
    const std::string first = (dir.path() / (info.name + ".1.kelvoflow")).string();
    const std::string second = (dir.path() / (info.name + ".2.kelvoflow")).string();
    // The shipped file is loaded and saved once, and that copy is loaded and saved again. The two
    // saves must match byte for byte, so saving is stable after one round, whatever the shipped
    // file's own bytes are.
    flow::save(first, *flow::load(info.path, maker()));
    flow::save(second, *flow::load(first, maker()));
    const std::string bytes = test::fileText(first);
    EXPECT_EQ(bytes, test::fileText(second));
    const auto found = expected.find(info.name);
    ASSERT_NE(found, expected.end());
    EXPECT_EQ(fnv1a(bytes), found->second);
  }
}

TEST_F(RoundTrip, EveryNodeTypeSavesItsSettingsAsItDid) {
  // Values away from the defaults, so every field must be written from the node's state.
  const std::map<std::string, const char*> settings = {
      {nodeTypes::adjustments, R"({"green": 0.25, "temp": -0.5, "tint": 0.125, "vibrance": 0.75, "saturation": 2.5})"},
      {nodeTypes::sharpen, R"({"weights": [0.5, 1.25, 2], "onMask": 5})"},
      {nodeTypes::stretch,
       R"({"mode": "ghs", "mtf": {"black": 0.01, "midtone": 0.25, "white": 0.9},
           "asinh": {"stretch": 120, "black": 0.02, "midtone": 0.4, "white": 0.8},
           "ghs": {"black": 0.03, "white": 0.95, "stretch": 4.5, "local": 2, "symmetry": 0.2,
                   "lowProtect": 0.1, "highProtect": 0.7}, "points": "unit"})"},
      {nodeTypes::background, R"({"samples": 31, "tolerance": 3.5, "smoothing": 0.25})"},
      {nodeTypes::colorCalibration, R"({"gain": [1.5, 0.8, 4], "backgroundMean": [0.01, 0.02, 0.03]})"},
      {nodeTypes::curves,
       R"({"master": {"enabled": true, "points": [[0, 0], [0.25, 0.4], [1, 1]]},
           "red": {"enabled": false, "points": [[0, 0.1], [1, 0.9]]},
           "green": {"enabled": true, "points": [[0, 0], [0.5, 0.6], [1, 1]]},
           "blue": {"enabled": true, "points": [[0, 0], [1, 1]]}})"},
      {nodeTypes::transform, R"({"flipH": true, "flipV": false, "angle": 12.5, "crop": [0.125, 0.25, 0.75, 1]})"},
      {nodeTypes::hdrCompose, R"({"clip": 0.9, "feather": 0.125})"},
      {nodeTypes::blend, R"({"mode": "screen"})"},
      {nodeTypes::graxpertBackground, R"({"correction": "division", "smoothing": 0.25})"},
      {nodeTypes::graxpertDenoise, R"({"strength": 0.75})"},
      {nodeTypes::graxpertDeconvolution, R"({"target": "stars", "strength": 0.25, "fwhm": 4.5})"},
      {nodeTypes::dsoStacker,
       R"({"quality": {"minStars": 12, "minRoundness": 0.5, "maxWeightedFwhm": 4.25, "maxBackground": 0},
           "debayer": 2, "dropSize": 0.7})"},
  };
  // Settings are held as single-precision floats and printed with nine significant digits. So 0.9
  // reads back as 0.899999976 and 0.03 as 0.029999999, while 0.25 and 12.5, exact in a float,
  // print as given. The image and sequence nodes write null because their files are not settings;
  // starnet writes an empty object.
  const std::map<std::string, std::string> expected = {
      {nodeTypes::image, "null"},
      {nodeTypes::sequence, "null"},
      {nodeTypes::adjustments, R"({"green":0.25,"temp":-0.5,"tint":0.125,"vibrance":0.75,"saturation":2.5})"},
      {nodeTypes::sharpen, R"({"weights":[0.5,1.25,2],"onMask":5})"},
      {nodeTypes::stretch,
       R"({"mode":"ghs","mtf":{"black":0.01,"midtone":0.25,"white":0.899999976},)"
       R"("asinh":{"stretch":120,"black":0.02,"midtone":0.400000006,"white":0.800000012},)"
       R"("ghs":{"black":0.029999999,"white":0.949999988,"stretch":4.5,"local":2,"symmetry":0.200000003,)"
       R"("lowProtect":0.100000001,"highProtect":0.699999988},"points":"unit"})"},
      {nodeTypes::background, R"({"samples":31,"tolerance":3.5,"smoothing":0.25})"},
      {nodeTypes::colorCalibration,
       R"({"gain":[1.5,0.800000012,4],"backgroundMean":[0.01,0.02,0.029999999]})"},
      {nodeTypes::curves,
       R"({"master":{"enabled":true,"points":[[0,0],[0.25,0.400000006],[1,1]]},)"
       R"("red":{"enabled":false,"points":[[0,0],[1,1]]},)"
       R"("green":{"enabled":true,"points":[[0,0],[0.5,0.600000024],[1,1]]},)"
       R"("blue":{"enabled":true,"points":[[0,0],[1,1]]}})"},
      {nodeTypes::transform, R"({"flipH":true,"flipV":false,"angle":12.5,"crop":[0.125,0.25,0.75,1]})"},
      {nodeTypes::hdrCompose, R"({"clip":0.899999976,"feather":0.125})"},
      {nodeTypes::blend, R"({"mode":"screen"})"},
      {nodeTypes::graxpertBackground, R"({"correction":"division","smoothing":0.25})"},
      {nodeTypes::graxpertDenoise, R"({"strength":0.75})"},
      {nodeTypes::graxpertDeconvolution, R"({"target":"stars","strength":0.25,"fwhm":4.5})"},
      {nodeTypes::dsoStacker,
       R"({"quality":{"minStars":12,"minRoundness":0.5,"maxWeightedFwhm":4.25,"maxBackground":0},)"
       R"("debayer":2,"dropSize":0.699999988})"},
      {nodeTypes::starnet, "{}"},
  };
  const std::string frame = test::writeFrame(dir.path() / "frames" / "a.fit");
  const std::string other = test::writeFrame(dir.path() / "frames" / "b.fit");

  Graph graph;
  for (const NodeType& type : NodeFactory::types()) {
    Node& node = *graph.addNode(factory.create(type.id));
    if (const auto found = settings.find(type.id); found != settings.end()) {
      node.readSettings(parsed(found->second));
    } else if (type.id == nodeTypes::image) {
      static_cast<NodeImage&>(node).open(frame);
    } else if (type.id == nodeTypes::sequence) {
      static_cast<NodeSequence&>(node).open({frame, other});
    }
    // Compact output, so the text can be compared with the one-line strings above.
    const std::string text = node.writeSettings().to_string(json::serialize_options{.pretty = false});
    const auto want = expected.find(type.id);
    if (want == expected.end()) {
      // A type with no expected entry fails and prints its actual text.
      ADD_FAILURE() << "no expected settings for " << type.id << ": " << text;
    } else {
      EXPECT_EQ(text, want->second) << type.id;
    }
  }

  // Both saves use the same id, so the id cannot be what makes the two files differ.
  const std::string id = ProjectDocument::makeProjectId();
  const std::string first = (dir.path() / "first.kelvoproj").string();
  const std::string second = (dir.path() / "second.kelvoproj").string();
  ProjectDocument::saveProject(first, graph, ProjectUiState{}, id);
  const LoadedProject loaded = ProjectDocument::loadProject(first, maker());
  ASSERT_TRUE(loaded.graph);
  // The second file is saved from what was loaded, including its UI state. Identical bytes mean
  // loading loses nothing and saving reorders nothing.
  ProjectDocument::saveProject(second, *loaded.graph, loaded.ui, id);
  EXPECT_EQ(test::fileText(first), test::fileText(second));
}

}  // namespace
}  // namespace kelvo
