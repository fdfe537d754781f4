/*
 * Tests how Graph writes and reads its documents. Expected BSON is spelled out byte by byte, so
 * the full and flow formats can be compared exactly against writeDocument and writeFlow. Reading
 * is checked for exact round trips, lenient conventions for numbers and flags, one error message
 * per malformed shape, and a policy for unknown node types. Nodes of an unknown type are kept
 * unopened, together with the links that touch them, and written back unchanged. They are dropped
 * instead when their id or a link end cannot be read back. Links that break only the domain rule
 * load with a warning.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "documentTestNodes.h"
#include "errorOf.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {
namespace {

using test::DocNode;
using test::errorOf;
using test::inputNamed;
using test::outputNamed;

// BSON spelled out element by element, independently of the writer under test.
namespace bson {

// This writes a 32-bit value as four little-endian bytes, low byte first, which is how BSON stores
// lengths and int32 values.
std::string word(int32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return out;
}
// Every element starts with its type byte and then its name as a NUL-terminated string.
std::string key(char kind, const std::string& name) { return std::string(1, kind) + name + '\0'; }
std::string document(const std::vector<std::string>& elements) {
  std::string body;
  for (const std::string& e : elements) body += e;
  // The document length counts the 4 length bytes and the trailing NUL as well as the body, hence
  // the + 5; an empty document is exactly 5 bytes.
  return word(static_cast<int32_t>(body.size() + 5)) + body + '\0';
}
std::string text(const std::string& name, const std::string& v) {
  // A string's length prefix includes its trailing NUL, so "a.fits" is stored with the length 7.
  return key(0x02, name) + word(static_cast<int32_t>(v.size() + 1)) + v + '\0';
}
std::string int32(const std::string& name, int32_t v) { return key(0x10, name) + word(v); }
std::string float64(const std::string& name, double v) {
  // A double is written as its IEEE bit pattern, low byte first.
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string out = key(0x01, name);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
  return out;
}
std::string boolean(const std::string& name, bool v) { return key(0x08, name) + (v ? '\x01' : '\x00'); }
// A null element carries only its type byte and name, with no payload.
std::string null(const std::string& name) { return key(0x0A, name); }
std::string object(const std::string& name, const std::vector<std::string>& elements) {
  return key(0x03, name) + document(elements);
}
// Elements made by a function of their index name ("0", "1", ...).
std::string array(const std::string& name, const std::vector<std::function<std::string(const std::string&)>>& items) {
  std::vector<std::string> elements;
  for (size_t i = 0; i < items.size(); ++i) elements.push_back(items[i](std::to_string(i)));
  // An array is an embedded document whose element names are the indices "0", "1", and so on,
  // under type byte 0x04.
  return key(0x04, name) + document(elements);
}
std::function<std::string(const std::string&)> item(std::vector<std::string> elements) {
  // This wraps a list of elements as an object named by its array index.
  return [elements](const std::string& name) { return object(name, elements); };
}
std::function<std::string(const std::string&)> number(double v) {
  // Positions and pan are written as doubles even when they are whole, so 20 is stored as a
  // float64, not an int32.
  return [v](const std::string& name) { return float64(name, v); };
}

}  // namespace bson

std::string bytesOf(const json::value& v) {
  // Comparing serialized bytes catches differences in element order and number kind, which value
  // equality might hide.
  const std::vector<uint8_t> bytes = v.to_bytes();
  return std::string(bytes.begin(), bytes.end());
}

class GraphDocumentTest : public ::testing::Test {
protected:
  DocNode& add(const char* type, const std::string& id, vec2 position) {
    // The type strings all come from makeDocNode, so every node added here is a DocNode and the
    // downcast matches what was made.
    Node* node = graph_.addNode(test::makeDocNode(type), id);
    node->setEditorPosition(position);
    return static_cast<DocNode&>(*node);
  }

  // doc-source "src-1" at (10.5, 20), without settings, project state {"file": "a.fits"};
  // doc-linear "lin-2" at (200, -4.5), disabled, gain 2.5; src-1.image -> lin-2.image;
  // pan (30, -12.5); preview on lin-2's output.
  void buildSmallGraph() {
    DocNode& source = add(test::kDocSourceType, "src-1", {10.5f, 20});
    source.withSettings = false;
    source.projectState("file") = "a.fits";
    DocNode& linear = add(test::kDocLinearType, "lin-2", {200, -4.5f});
    linear.gain = 2.5;
    linear.setEnabled(false);
    graph_.connect(outputNamed(source, "image"), inputNamed(linear, "image"));
    graph_.pan = {30, -12.5f};
    graph_.setPreview(outputNamed(linear, "image"));
  }

  std::unique_ptr<Graph> read(const json::value& doc, bool withState = true) {
    // When withState is false, each node's project state is skipped while reading.
    return Graph::readDocument(doc, test::makeDocNode, withState);
  }

  Graph graph_;
};

std::vector<std::function<std::string(const std::string&)>> smallLinks() {
  // There is one link, src-1.image to lin-2.image. The full and flow formats write it in the same
  // shape.
  return {bson::item({bson::text("fromNode", "src-1"), bson::text("fromPort", "image"), bson::text("toNode", "lin-2"),
                      bson::text("toPort", "image")})};
}

TEST_F(GraphDocumentTest, GraphDocumentBytes) {
  buildSmallGraph();
  // The element order is part of the format and is fixed. A node without settings writes "params"
  // as null, and a node with a null project state writes no "projectState" element at all. Only
  // the full format carries "enabled", the node version, "pan" and "preview".
  const std::string expected = bson::document({
      bson::text("format", "kelvo.graph"),
      bson::int32("version", 4),
      bson::array("nodes",
                  {bson::item({bson::text("id", "src-1"), bson::text("type", "doc-source"), bson::int32("version", 1),
                               bson::boolean("enabled", true),
                               bson::array("position", {bson::number(10.5), bson::number(20)}), bson::null("params"),
                               bson::object("projectState", {bson::text("file", "a.fits")})}),
                   bson::item({bson::text("id", "lin-2"), bson::text("type", "doc-linear"), bson::int32("version", 1),
                               bson::boolean("enabled", false),
                               bson::array("position", {bson::number(200), bson::number(-4.5)}),
                               bson::object("params", {bson::float64("gain", 2.5), bson::text("label", "")})})}),
      bson::array("links", smallLinks()),
      bson::array("pan", {bson::number(30), bson::number(-12.5)}),
      bson::object("preview", {bson::text("node", "lin-2"), bson::text("port", "image"), bson::boolean("input", false)}),
  });
  EXPECT_EQ(bytesOf(graph_.writeDocument(true)), expected);

  // Without project state the node's "projectState" is left out, and so it is for a
  // node whose project state is null (lin-2 above).
  const json::value plain = graph_.writeDocument(false);
  // Even src-1, which does have project state, loses the element when state is not requested.
  EXPECT_FALSE(plain("nodes")[0].has_key("projectState"));
}

TEST_F(GraphDocumentTest, FlowDocumentBytes) {
  buildSmallGraph();
  // A flow keeps only each node's id, type and position plus the links. It has no version per
  // node, enabled flag, params, pan or preview.
  const std::string expected = bson::document({
      bson::text("format", "kelvo.flow"),
      bson::int32("version", 1),
      bson::array("nodes", {bson::item({bson::text("id", "src-1"), bson::text("type", "doc-source"),
                                        bson::array("position", {bson::number(10.5), bson::number(20)})}),
                            bson::item({bson::text("id", "lin-2"), bson::text("type", "doc-linear"),
                                        bson::array("position", {bson::number(200), bson::number(-4.5)})})}),
      bson::array("links", smallLinks()),
  });
  EXPECT_EQ(bytesOf(graph_.writeFlow()), expected);
}

TEST_F(GraphDocumentTest, ReadingReproducesTheDocument) {
  DocNode& source = add(test::kDocSourceType, "src-1", {0, 0});
  source.projectState("file") = "x.fits";
  DocNode& stretch = add(test::kDocStretchType, "st_A-9", {140.5f, -3});
  stretch.label = "wide";
  stretch.gain = 0.125;
  DocNode& blend = add(test::kDocBlendType, "blend-3", {300, 60.5f});
  DocNode& other = add(test::kDocStretchType, "st-4", {140, 120});
  other.setEnabled(false);
  graph_.connect(outputNamed(source, "image"), inputNamed(other, "image"));
  graph_.connect(outputNamed(source, "image"), inputNamed(stretch, "image"));
  // The links are added in this order so that, on reading, the third link is expected to be
  // stretch -> blend-3.b again; the link order survives the round trip.
  graph_.connect(outputNamed(stretch, "image"), inputNamed(blend, "b"));
  graph_.connect(outputNamed(other, "image"), inputNamed(blend, "a"));
  graph_.pan = {-7.5f, 1024};
  // The preview is placed on an input port, so the input form of the preview reference is
  // round-tripped.
  graph_.setPreview(inputNamed(blend, "b"));

  const json::value first = graph_.writeDocument(true);
  const std::unique_ptr<Graph> back = read(first);
  // Rewriting the read graph must reproduce the first document byte for byte, including ids with
  // underscores and capitals, labels and disabled flags.
  EXPECT_EQ(bytesOf(back->writeDocument(true)), bytesOf(first));
  ASSERT_EQ(back->links().size(), 4u);
  EXPECT_EQ(back->links()[2].input->owner->id(), "blend-3");
  EXPECT_FALSE(back->find("st-4")->enabled);
  EXPECT_TRUE(back->preview()->isInput);
  EXPECT_EQ(static_cast<DocNode*>(back->find("st_A-9"))->label, "wide");
}

TEST_F(GraphDocumentTest, ReadingConventions) {
  buildSmallGraph();
  json::value doc = graph_.writeDocument(true);
  // 4.0 as a double is accepted where an int32 is written. In the x position, 10.26 snaps to the
  // nearest half, 10.5, because 10.26 * 2 = 20.52 rounds to 21.
  doc("version") = 4.0;                       // a double reading as 4
  doc("nodes")[0]("position")[0] = 10.26;     // rounded to the half point
  doc("nodes")[0]("position")[1] = int64_t{7};  // any number kind
  doc("nodes")[1]("enabled") = 1;             // not the boolean true: disabled
  json::value& first = doc("nodes")[0];
  json::value trimmed;
  for (const auto& [name, member] : first.object())
    if (name != "enabled") trimmed(name) = member;  // no "enabled": disabled
  first = trimmed;

  const std::unique_ptr<Graph> back = read(doc);
  const Node& source = *back->find("src-1");
  EXPECT_FLOAT_EQ(source.editorPosition().x, 10.5f);
  EXPECT_FLOAT_EQ(source.editorPosition().y, 7);
  // Only a literal true enables a node. A missing "enabled" and the number 1 both read as
  // disabled.
  EXPECT_FALSE(source.enabled);
  EXPECT_FALSE(back->find("lin-2")->enabled);
  // Project state is read only when asked for.
  EXPECT_EQ(static_cast<const DocNode&>(source).projectState("file").as_string(), "a.fits");
  const std::unique_ptr<Graph> stateless = read(doc, false);
  // When read without state, the project state is left null even though the document has it.
  EXPECT_EQ(static_cast<const DocNode*>(stateless->find("src-1"))->projectState.get_type(), json::type::null);
}

TEST_F(GraphDocumentTest, MalformedDocuments) {
  buildSmallGraph();
  DocNode& version2 = add(test::kDocVersion2Type, "v2-1", {0, 90});
  (void)version2;
  DocNode& blend = add(test::kDocBlendType, "blend-1", {400, 0});
  (void)blend;
  // The valid document also holds a doc-version2 node at index 2 and blend-1, so the cases can
  // break a settings version and link to a port of a different kind.
  const json::value valid = graph_.writeDocument(true);
  // errorOf returns "(no error)" when the call does not throw, so this shows the base document
  // reads cleanly.
  ASSERT_EQ(errorOf([&] { read(valid); }), "(no error)");

  struct Case {
    const char* name;
    std::function<void(json::value&)> change;
    std::string message;
  };
  // This builds a link entry with the four keys the reader expects.
  const auto link = [](const char* from, const char* fromPort, const char* to, const char* toPort) {
    json::value l;
    l("fromNode") = from;
    l("fromPort") = fromPort;
    l("toNode") = to;
    l("toPort") = toPort;
    return l;
  };
  const Case cases[] = {
      {"array", [](json::value& d) { d = json::value{1, 2}; }, "unsupported graph document"},
      {"flow format", [](json::value& d) { d("format") = "kelvo.flow"; }, "unsupported graph document"},
      {"version 5", [](json::value& d) { d("version") = 5; }, "unsupported graph document"},
      {"version text", [](json::value& d) { d("version") = "4"; }, "unsupported graph document"},
      {"nodes object", [](json::value& d) { d("nodes") = json::value(json::type::object); },
       "graph nodes or links are missing"},
      {"links null", [](json::value& d) { d("links") = json::value(); }, "graph nodes or links are missing"},
      {"pan of 3", [](json::value& d) { d("pan") = json::value{1.0, 2.0, 3.0}; }, "graph pan is missing"},
      {"node text", [](json::value& d) { d("nodes")[0] = "src-1"; }, "invalid graph node"},
      {"empty id", [](json::value& d) { d("nodes")[0]("id") = ""; }, "graph node id or type is missing"},
      {"type number", [](json::value& d) { d("nodes")[0]("type") = 3; }, "graph node id or type is missing"},
      {"position of 1", [](json::value& d) { d("nodes")[0]("position") = json::value{json::value(1.0)}; },
       "graph node position is missing"},
      {"settings version", [](json::value& d) { d("nodes")[2]("version") = 1; },
       "unsupported settings version for doc-version2"},
      {"bad id", [](json::value& d) { d("nodes")[1]("id") = "lin/2"; }, "invalid node id: lin/2"},
      {"duplicate id", [](json::value& d) { d("nodes")[1]("id") = "src-1"; }, "duplicate node id: src-1"},
      {"missing node", [&](json::value& d) { d("links")[0] = link("src-1", "image", "gone-1", "image"); },
       "graph link references a missing node"},
      {"output port", [&](json::value& d) { d("links")[0] = link("src-1", "nope", "lin-2", "image"); },
       "output port not found: src-1.nope"},
      {"input port", [&](json::value& d) { d("links")[0] = link("src-1", "image", "lin-2", "nope"); },
       "input port not found: lin-2.nope"},
      {"kind", [&](json::value& d) { d("links")[0] = link("src-1", "image", "blend-1", "frames"); },
       "port kind mismatch"},
      {"cycle", [&](json::value& d) { d("links").append(link("lin-2", "image", "blend-1", "a"));
                                      // lin-2 -> blend-1 is fine on its own, but blend-1 -> lin-2
                                      // then closes a loop. That second link also targets
                                      // lin-2.image, which src-1 already feeds.
                                      d("links").append(link("blend-1", "image", "lin-2", "image")); },
       "link would create a cycle"},
      {"self", [&](json::value& d) { d("links")[0] = link("lin-2", "image", "lin-2", "image"); },
       "node cannot connect to itself"},
      {"preview node", [](json::value& d) { d("preview")("node") = "gone-1"; }, "preview references a missing node"},
      {"preview output", [](json::value& d) { d("preview")("port") = "nope"; }, "output port not found: lin-2.nope"},
      {"preview input", [](json::value& d) { d("preview")("input") = true; d("preview")("port") = "nope"; },
       "input port not found: lin-2.nope"},
      {"preview unlinked", [](json::value& d) { d("preview")("node") = "blend-1"; d("preview")("port") = "a";
                                                d("preview")("input") = true; },
       "preview input is not connected"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy of the valid document, so the changes never add up.
    json::value doc = valid;
    c.change(doc);
    EXPECT_EQ(errorOf([&] { read(doc); }), c.message) << c.name;
  }

  // The nodes' own readers throw their own failures.
  json::value refused = valid;
  refused("nodes")[1]("params")("refuse") = true;
  // A node's own reader rejects "refuse". Only the exception type is checked here, because that
  // message belongs to the node.
  EXPECT_THROW(read(refused), std::runtime_error);
}

// A node of a type this build cannot make (a later version's, an add-on's not
// installed) is kept unopened: its entry and the links that touch it are written
// back byte for byte, while the graph opens only what it can make.
TEST_F(GraphDocumentTest, UnknownNodesAreKeptUnopenedAndWrittenBackUnchanged) {
  DocNode& source = add(test::kDocSourceType, "src-1", {0, 0});
  // The middle node's id has the shape of a generated id, so the check below can show that an
  // unopened node still reserves it against new ids.
  DocNode& middle = add(test::kDocLinearType, "doc-linear-87654321", {150, 0});
  DocNode& last = add(test::kDocLinearType, "lin-3", {300, 0});
  graph_.connect(outputNamed(source, "image"), inputNamed(middle, "image"));
  graph_.connect(outputNamed(middle, "image"), inputNamed(last, "image"));
  graph_.setPreview(outputNamed(middle, "image"));
  json::value doc = graph_.writeDocument(true);
  // Turning the middle node into an unknown type with an unknown version, params and state shows
  // that none of these fields are interpreted.
  json::value& unknown = doc("nodes")[1];
  unknown("type") = "starnet";
  unknown("version") = 7;
  unknown("params")("stride") = int64_t{256};
  unknown("projectState")("model") = "starnet2.onnx";

  test::LogCapture log;
  const std::unique_ptr<Graph> back = read(doc);
  ASSERT_EQ(back->nodes().size(), 2u);
  // Both links touch the unknown node, so neither is opened; the preview on it is dropped and
  // logged too.
  EXPECT_TRUE(back->links().empty());
  EXPECT_EQ(back->preview(), nullptr);
  ASSERT_EQ(back->unopenedNodes().size(), 1u);
  EXPECT_EQ(log.count("[graph] skipped unknown node starnet (doc-linear-87654321)"), 1);
  EXPECT_EQ(log.count("[graph] skipped preview on doc-linear-87654321"), 1);

  // After the opened nodes and links, unchanged; a second round trip changes nothing.
  const json::value again = back->writeDocument(true);
  ASSERT_EQ(again("nodes").array().size(), 3u);
  // Unopened nodes are written after the opened ones, which puts the one at index 1 of the input
  // at index 2 of the output.
  EXPECT_EQ(bytesOf(again("nodes")[2]), bytesOf(doc("nodes")[1]));
  ASSERT_EQ(again("links").array().size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(bytesOf(again("links")[i]), bytesOf(doc("links")[i])) << i;
  EXPECT_EQ(bytesOf(read(again)->writeDocument(true)), bytesOf(again));
  const json::value flow = back->writeFlow();
  EXPECT_EQ(flow("nodes")[2]("type").as_string(), "starnet");
  EXPECT_EQ(flow("links").array().size(), 2u);

  // Its id stays taken.
  const std::vector<uint32_t> draws = {0x12345678u, 0x1u};
  size_t next = 0;
  back->setIdSource([&] { return draws.at(next++); });
  EXPECT_EQ(back->addNode(test::makeDocNode(test::kDocLinearType))->id(), "doc-linear-10000000");
  EXPECT_EQ(errorOf([&] { back->addNode(test::makeDocNode(test::kDocLinearType), "doc-linear-87654321"); }),
            "duplicate node id: doc-linear-87654321");
  // Linking the input a kept link enters replaces that link; removing a node drops
  // the kept links that touch it.
  Node& opened = *back->find("src-1");
  // This link enters lin-3.image, the same input the kept middle -> lin-3 link entered, so that
  // kept link is replaced. Only src-1 -> middle remains.
  back->connect(outputNamed(opened, "image"), inputNamed(*back->find("lin-3"), "image"));
  ASSERT_EQ(back->unopenedLinks().size(), 1u);
  EXPECT_EQ(back->unopenedLinks()[0]("fromNode").as_string(), "src-1");
  back->removeNode(opened);
  // Removing src-1 drops the kept link from it, while the unopened node itself stays.
  EXPECT_TRUE(back->unopenedLinks().empty());
  EXPECT_EQ(back->unopenedNodes().size(), 1u);
}

// Kept only when it can be read back: an id that is not usable, or a link whose
// opened end names no port, is dropped as before.
TEST_F(GraphDocumentTest, UnknownNodesThatCouldNotBeReadBackAreDropped) {
  buildSmallGraph();
  json::value doc = graph_.writeDocument(true);
  // lin-2 becomes unknown, and its only link now names a missing port on the opened src-1, so the
  // link is dropped rather than kept.
  doc("nodes")[1]("type") = "mystery";
  doc("links")[0]("fromPort") = "gone";
  json::value twin = doc("nodes")[0];
  twin("type") = "mystery";
  // This twin reuses src-1's id with an unknown type, so it cannot be kept and is dropped with a
  // log line.
  doc("nodes").append(std::move(twin));  // the id of an opened node
  test::LogCapture log;
  const std::unique_ptr<Graph> back = read(doc);
  EXPECT_EQ(back->nodes().size(), 1u);
  EXPECT_EQ(back->unopenedNodes().size(), 1u);
  EXPECT_TRUE(back->unopenedLinks().empty());
  EXPECT_EQ(log.count("[graph] dropped unknown node src-1: its id is not usable"), 1);
}

// An unknown node dropped for the id of an opened node leaves that id to the opened
// node: its links are its own, made now rather than kept aside as the unknown node's
// (which would be made only when the saved document is read again).
TEST_F(GraphDocumentTest, AnIdTakenByAnOpenedNodeKeepsItsLinks) {
  buildSmallGraph();
  json::value doc = graph_.writeDocument(true);
  // The twin is dropped, so src-1's link to lin-2 belongs to the opened node and is made at once
  // rather than kept aside.
  json::value twin = doc("nodes")[0];
  twin("type") = "mystery";
  doc("nodes").append(std::move(twin));
  const std::unique_ptr<Graph> back = read(doc);
  ASSERT_EQ(back->nodes().size(), 2u);
  EXPECT_TRUE(back->unopenedNodes().empty());
  EXPECT_TRUE(back->unopenedLinks().empty());
  EXPECT_EQ(back->find("lin-2")->input(0).source, &back->find("src-1")->output(0));
  // The result must match a plain round trip of the same graph, as if the twin had never been
  // there.
  EXPECT_EQ(back->writeDocument(true), read(graph_.writeDocument(true))->writeDocument(true));
}

// A NaN or infinite position reads as none: the node is placed as a new one is; a
// non-finite pan keeps the default.
TEST_F(GraphDocumentTest, NonFinitePositionsReadAsMissing) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Every pair holds at least one non-finite value, and the pan receives the pair swapped, so both
  // the position and the pan go through the non-finite path.
  for (const auto& [x, y] : {std::pair{kNaN, 5.0}, {1.0, kInf}, {-kInf, kNaN}}) {
    buildSmallGraph();
    json::value doc = graph_.writeDocument(true);
    doc("nodes")[1]("position") = json::value{x, y};
    doc("pan") = json::value{y, x};
    const std::unique_ptr<Graph> back = read(doc);
    const Node& source = *back->find("src-1");
    const Node& placed = *back->find("lin-2");
    // A node without a position is placed to the right of src-1, at its x plus its view width plus
    // 24, with y = 0. The pan falls back to (20, 18).
    EXPECT_EQ(placed.editorPosition().x, source.editorPosition().x + source.viewWidth() + 24) << x << " " << y;
    EXPECT_EQ(placed.editorPosition().y, 0) << x << " " << y;
    EXPECT_EQ(back->pan.x, 20);
    EXPECT_EQ(back->pan.y, 18);
    // The source graph is emptied so the next pass can reuse the same ids.
    graph_.removeNode(*graph_.find("lin-2"));
    graph_.removeNode(*graph_.find("src-1"));
  }
}

// A disabled stretch passes its linear input through, so a linear-only input could be
// linked to it; reopened, the stretch's output says nonlinear again, and the saved
// link must still load.
TEST_F(GraphDocumentTest, LinkFailingOnlyTheDomainRuleLoadsWithAWarning) {
  DocNode& source = add(test::kDocSourceType, "src-1", {0, 0});
  DocNode& stretch = add(test::kDocStretchType, "st-2", {150, 0});
  DocNode& linear = add(test::kDocLinearType, "lin-3", {300, 0});
  graph_.connect(outputNamed(source, "image"), inputNamed(stretch, "image"));
  // An enabled stretch's output is nonlinear, so it may not feed a linear-only input.
  EXPECT_FALSE(graph_.canConnect(outputNamed(stretch, "image"), inputNamed(linear, "image")));
  stretch.setEnabled(false);
  // Disabled and evaluated, the stretch passes its linear input through, and the connection is
  // allowed.
  graph_.evaluate(stretch);
  graph_.connect(outputNamed(stretch, "image"), inputNamed(linear, "image"));

  test::LogCapture log;
  // On reading, the stretch is enabled again, yet the saved link still loads and a warning is
  // logged.
  const std::unique_ptr<Graph> back = read(graph_.writeDocument(true));
  ASSERT_EQ(back->links().size(), 2u);
  EXPECT_EQ(back->links()[1].input->owner->id(), "lin-3");
  EXPECT_EQ(log.count("[graph] link st-2.image -> lin-3.image joins nonlinear to linear; kept as saved"), 1);
}

}  // namespace
}  // namespace kelvo
