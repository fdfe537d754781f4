/*
 * Checks Graph's structural rules: which links are accepted or refused and with which message,
 * image domain inference through links and port groups, generated node ids, automatic editor
 * placement, downstream reach, and picking the last node to preview. Refusals are checked with
 * snapshot, which copies every node, port frame, link, editor position, the preview and the pan
 * into a GraphState compared member by member, so a refused call that changed anything shows up.
 * GraphRulesTest gives every port a distinct hash and note for the same reason. loadLink drives
 * the document-loading path, which keeps a link that breaks only the domain rule and logs a
 * warning.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "errorOf.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "testNodes.h"

namespace kelvo {
namespace {

using test::CountingNode;
using test::errorOf;
using test::imagePort;
using test::sequencePort;

// Short aliases so port specs below stay readable.
constexpr ImageDomain kLinear = ImageDomain::linear;
constexpr ImageDomain kNonlinear = ImageDomain::nonlinear;
constexpr ImageDomain kEither = ImageDomain::either;

// With an empty id the graph generates one from the node type, as the GraphIds tests show.
CountingNode* add(Graph& graph, std::initializer_list<test::PortSpec> inputs,
                  std::initializer_list<test::PortSpec> outputs, const std::string& id = {}) {
  return static_cast<CountingNode*>(graph.addNode(std::make_unique<CountingNode>(inputs, outputs), id));
}

// One link read back from a document.
void loadLink(Graph& graph, const Port& output, Port& input) {
  // connectLoaded takes a span of links; this wraps a single link as a one-element span.
  const Graph::LoadedLink link{&output, &input};
  graph.connectLoaded({&link, 1});
}

// Everything a graph call may change, compared member by member.
struct FrameState {
  uint64_t hash;
  // Images and the pointers below are compared by identity, so swapping in another image counts as
  // a change even if its content matches.
  const Image* image;
  ImageDomain domain;
  // Filled by copying nine floats from the frame's geometry, so == can compare them one by one.
  std::array<float, 9> geometry;
  FrameProvenance provenance;
  std::string name, note;
  // Defaulted ==, so any new member takes part in the comparison automatically.
  bool operator==(const FrameState&) const = default;
};
struct PortState {
  const Port* port;
  const Port* source;
  const Node* owner;
  ImageDomain domains;
  FrameState frame;
  const Sequence* sequence;
  bool operator==(const PortState&) const = default;
};
struct GraphState {
  // Kept in graph order with ids, so reordering or renaming a node also breaks equality.
  std::vector<std::pair<const Node*, std::string>> nodes;
  std::vector<std::pair<const Port*, const Port*>> links;
  std::vector<PortState> ports;
  std::vector<std::pair<float, float>> positions;
  const Port* preview;
  float panX, panY;
  bool operator==(const GraphState&) const = default;
};

// Input ports are read before output ports for each node, in node order; two snapshots line up
// only because that order is stable.
GraphState snapshot(const Graph& graph) {
  GraphState state{};
  const auto portState = [](const Port& p) {
    FrameState frame{p.frame.hash, p.frame.image.image(), p.frame.domain, {}, p.frame.provenance, p.frame.name,
                     p.frame.note};
    std::memcpy(frame.geometry.data(), p.frame.geometry.m, sizeof frame.geometry);
    return PortState{&p, p.source, p.owner, p.domains, frame, p.sequence.get()};
  };
  for (const auto& node : graph.nodes()) {
    state.nodes.emplace_back(node.get(), node->id());
    state.positions.emplace_back(node->editorPosition().x, node->editorPosition().y);
    for (const Port& p : node->inputs()) state.ports.push_back(portState(p));
    for (const Port& p : node->outputs()) state.ports.push_back(portState(p));
  }
  for (const Graph::Link& link : graph.links()) state.links.emplace_back(link.output, link.input);
  state.preview = graph.preview();
  state.panX = graph.pan.x;
  state.panY = graph.pan.y;
  return state;
}

// a (linear image out, sequence out) -> b (either in/out, group 0) -> d, previewed on
// d's input; c takes nonlinear images and sequences and is not linked. Every port
// holds a frame of its own, so a refused call that touched one would show.
class GraphRulesTest : public ::testing::Test {
protected:
  // Links are made before the frames are stamped, so the hashes and notes below replace whatever
  // connect left.
  void SetUp() override {
    a = add(graph, {}, {imagePort(kLinear), sequencePort()}, "a");
    b = add(graph, {imagePort(kEither, 0)}, {imagePort(kEither, 0)}, "b");
    c = add(graph, {imagePort(kNonlinear), sequencePort()}, {imagePort()}, "c");
    d = add(graph, {imagePort()}, {imagePort()}, "d");
    graph.connect(a->output(0), b->input(0));
    graph.connect(b->output(0), d->input(0));
    graph.setPreview(d->input(0));
    // Hashes run in node order, inputs before outputs: a's outputs get 101 and 102, b gets 103 in
    // and 104 out, c gets 105 and 106 in and 107 out, d gets 108 in and 109 out.
    uint64_t hash = 100;
    for (const auto& node : graph.nodes()) {
      for (Port& p : node->inputs()) {
        p.frame.hash = ++hash;
        p.frame.note = "in " + node->id();
      }
      for (Port& p : node->outputs()) {
        p.frame.hash = ++hash;
        p.frame.note = "out " + node->id();
      }
    }
  }

  Graph graph;
  CountingNode* a = nullptr;
  CountingNode* b = nullptr;
  CountingNode* c = nullptr;
  CountingNode* d = nullptr;
};

TEST_F(GraphRulesTest, RefusedCallsNameTheirRuleAndChangeNothing) {
  Port loose;  // a port no node owns
  CountingNode foreign({imagePort()}, {imagePort()});
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
    // Set only for link cases, where canConnect must also refuse the pair; the other cases leave
    // both null.
    const Port* output = nullptr;  // a refused link: canConnect must agree
    const Port* input = nullptr;
  };
  const std::vector<Case> cases = {
      {"input to input", [&] { graph.connect(d->input(0), c->input(0)); }, "link must go from an output to an input",
       &d->input(0), &c->input(0)},
      {"input to input of another kind", [&] { graph.connect(c->input(1), d->input(0)); },
       "link must go from an output to an input", &c->input(1), &d->input(0)},
      {"output to output", [&] { graph.connect(a->output(0), b->output(0)); },
       "link must go from an output to an input", &a->output(0), &b->output(0)},
      {"kind", [&] { graph.connect(a->output(1), d->input(0)); }, "port kind mismatch", &a->output(1), &d->input(0)},
      {"self", [&] { graph.connect(d->output(0), d->input(0)); }, "node cannot connect to itself", &d->output(0),
       &d->input(0)},
      {"no owner", [&] { graph.connect(loose, c->input(0)); }, "node cannot connect to itself", &loose, &c->input(0)},
      {"domain through the group", [&] { graph.connect(b->output(0), c->input(0)); }, "image domain mismatch",
       &b->output(0), &c->input(0)},
      {"cycle", [&] { graph.connect(d->output(0), b->input(0)); }, "link would create a cycle", &d->output(0),
       &b->input(0)},
      {"loaded cycle", [&] { loadLink(graph, d->output(0), b->input(0)); }, "link would create a cycle"},
      {"loaded direction", [&] { loadLink(graph, d->input(0), c->input(0)); },
       "link must go from an output to an input"},
      {"disconnect an output", [&] { graph.disconnect(a->output(0)); }, "only input ports can be disconnected"},
      {"preview a sequence", [&] { graph.setPreview(a->output(1)); }, "preview must be an image port"},
      {"preview an unlinked input", [&] { graph.setPreview(c->input(0)); }, "preview input is not connected"},
      {"remove a stranger", [&] { graph.removeNode(foreign); }, "node is not in the graph"},
      {"evaluate a stranger", [&] { graph.evaluate(foreign); }, "evaluation target is not in the graph"},
      {"add nothing", [&] { graph.addNode(nullptr); }, "cannot add an empty node"},
      {"add with a space", [&] { add(graph, {}, {}, "a b"); }, "invalid node id: a b"},
      {"add with a dot", [&] { add(graph, {}, {}, "stretch.1"); }, "invalid node id: stretch.1"},
      {"add twice", [&] { add(graph, {}, {}, "b"); }, "duplicate node id: b"},
  };
  // Each case is checked against a fresh snapshot, so one case's leftovers cannot hide another's.
  for (const Case& refused : cases) {
    const GraphState before = snapshot(graph);
    EXPECT_EQ(errorOf(refused.call), refused.message) << refused.what;
    EXPECT_TRUE(snapshot(graph) == before) << refused.what;
    if (refused.output) {
      EXPECT_FALSE(graph.canConnect(*refused.output, *refused.input)) << refused.what;
    }
  }
  // One notification each for b and d from the set-up links; no refused call adds one.
  EXPECT_EQ(b->portsChangedCalls + c->portsChangedCalls + d->portsChangedCalls, 2);  // the two set-up links
  EXPECT_EQ(a->aborts + b->aborts, 0);
}

TEST_F(GraphRulesTest, ARefusedNodeIsDestroyed) {
  auto node = std::make_unique<CountingNode>(std::initializer_list<test::PortSpec>{},
                                             std::initializer_list<test::PortSpec>{});
  // The weak pointer outlives the node, so its expiry shows the graph destroyed the refused node
  // instead of leaking or handing it back.
  const std::weak_ptr<const void> alive = node->liveness();
  EXPECT_EQ(errorOf([&] { graph.addNode(std::move(node), "a"); }), "duplicate node id: a");
  EXPECT_TRUE(alive.expired());
}

// Relinking an existing pair must neither duplicate the link nor notify the input again: d stays
// at the one call from set-up.
TEST_F(GraphRulesTest, LinkingTheSamePairAgainChangesNothing) {
  const GraphState before = snapshot(graph);
  EXPECT_TRUE(graph.canConnect(b->output(0), d->input(0)));
  graph.connect(b->output(0), d->input(0));
  EXPECT_TRUE(snapshot(graph) == before);
  EXPECT_EQ(d->portsChangedCalls, 1);
}

TEST_F(GraphRulesTest, RelinkingReplacesTheLinkAndClearsTheInput) {
  // This replaces b as d's source, so the count stays at 2: a to b and a to d.
  graph.connect(a->output(0), d->input(0));
  ASSERT_EQ(graph.links().size(), 2u);
  EXPECT_EQ(d->input(0).source, &a->output(0));
  // d's input held hash 108 and note "in d" from set-up; both are cleared.
  EXPECT_EQ(d->input(0).frame.hash, 0u);
  EXPECT_EQ(d->input(0).frame.note, "");
  EXPECT_EQ(d->portsChangedCalls, 2);
  EXPECT_EQ(b->portsChangedCalls, 1);  // the former source is not told
  EXPECT_FALSE(graph.connected(b->output(0)));
  EXPECT_TRUE(graph.connected(a->output(0)));  // and a keeps its link to b
  EXPECT_EQ(b->input(0).source, &a->output(0));
  // The preview stays on the same input but now resolves to the new source.
  EXPECT_EQ(graph.preview(), &d->input(0));  // the preview shows the new source
  EXPECT_EQ(graph.previewPicture(), &a->output(0));
}

TEST_F(GraphRulesTest, DisconnectEmptiesTheInputAndMovesThePreviewToTheSource) {
  const uint64_t held = c->input(0).frame.hash;
  // c's first input has no source, so the call changes neither its notifications nor its hash of
  // 105.
  graph.disconnect(c->input(0));  // unlinked: nothing
  EXPECT_EQ(c->portsChangedCalls, 0);
  EXPECT_EQ(c->input(0).frame.hash, held);

  graph.disconnect(d->input(0));
  EXPECT_EQ(d->input(0).source, nullptr);
  EXPECT_EQ(d->input(0).frame.hash, 0u);
  EXPECT_EQ(d->portsChangedCalls, 2);
  EXPECT_FALSE(graph.connected(d->input(0)));
  // Losing its source, the previewed input hands the preview on to the output that fed it.
  EXPECT_EQ(graph.preview(), &b->output(0));
  EXPECT_EQ(graph.links().size(), 1u);
}

TEST_F(GraphRulesTest, RemovingANodeUnlinksItsConsumersAndCancelsIt) {
  // Both of b's links go with it: a to b and b to d.
  graph.removeNode(*b);  // feeds the previewed input
  // The previewed input lost its source, so no preview remains.
  EXPECT_EQ(graph.preview(), nullptr);
  EXPECT_TRUE(graph.links().empty());
  EXPECT_EQ(d->input(0).source, nullptr);
  EXPECT_EQ(d->input(0).frame.hash, 0u);
  EXPECT_EQ(d->portsChangedCalls, 2);
  EXPECT_EQ(a->portsChangedCalls, 0);  // upstream is not told
  EXPECT_EQ(graph.find("b"), nullptr);
  ASSERT_EQ(graph.nodes().size(), 3u);
  // With b gone, the order is a, c, d.
  EXPECT_EQ(graph.nodes()[1].get(), c);  // the others keep their order

  graph.connect(a->output(0), d->input(0));
  graph.setPreview(d->output(0));
  // The preview is on d's own output, so removing d clears it.
  graph.removeNode(*d);  // owns the preview
  EXPECT_EQ(graph.preview(), nullptr);
  EXPECT_TRUE(graph.links().empty());
  EXPECT_FALSE(graph.connected(a->output(0)));
}

TEST_F(GraphRulesTest, RemovalCancelsTheNodesOperation) {
  // Overrides abortOperation to count calls through a reference that outlives the node, since
  // removal destroys the node itself.
  struct Watched : CountingNode {
    Watched(int& aborts) : CountingNode({}, {}), aborts_(aborts) {}
    void abortOperation() override { ++aborts_; }
    int& aborts_;
  };
  int aborts = 0;
  Node* node = graph.addNode(std::make_unique<Watched>(aborts));
  graph.removeNode(*node);
  EXPECT_EQ(aborts, 1);
}

TEST(GraphDomains, ImageLinksNeedACommonDomain) {
  Graph graph;
  CountingNode* linear = add(graph, {}, {imagePort(kLinear)});
  CountingNode* nonlinear = add(graph, {}, {imagePort(kNonlinear)});
  CountingNode* wantsNonlinear = add(graph, {imagePort(kNonlinear)}, {});
  CountingNode* either = add(graph, {imagePort()}, {imagePort()});
  // A linear output cannot feed an input that wants nonlinear images.
  EXPECT_EQ(errorOf([&] { graph.connect(linear->output(0), wantsNonlinear->input(0)); }), "image domain mismatch");
  EXPECT_EQ(graph.imageDomain(linear->output(0)), kLinear);
  EXPECT_EQ(graph.imageDomain(either->input(0)), kEither);

  // An ungrouped node does not carry its input's domain to its output.
  graph.connect(linear->output(0), either->input(0));
  // Once linked, the either input takes its source's domain.
  EXPECT_EQ(graph.imageDomain(either->input(0)), kLinear);
  EXPECT_EQ(graph.imageDomain(either->output(0)), kEither);
  // Accepted because the ungrouped either output stays unconstrained.
  graph.connect(either->output(0), wantsNonlinear->input(0));

  // A replaced link does not count: the linear source gives way to a nonlinear one.
  graph.connect(nonlinear->output(0), either->input(0));
  // Only the current link counts; the replaced linear link leaves no trace.
  EXPECT_EQ(graph.imageDomain(either->input(0)), kNonlinear);
}

TEST(GraphDomains, AGroupCarriesADomainThroughItsNode) {
  Graph graph;
  CountingNode* linear = add(graph, {}, {imagePort(kLinear)});
  CountingNode* nonlinear = add(graph, {}, {imagePort(kNonlinear)});
  CountingNode* grouped = add(graph, {imagePort(kEither, 0), imagePort(kEither, 1)},
                              {imagePort(kEither, 0), imagePort(kEither, 1)});
  CountingNode* wantsNonlinear = add(graph, {imagePort(kNonlinear)}, {});
  graph.connect(grouped->output(0), wantsNonlinear->input(0));
  // The nonlinear consumer of output 0 constrains input 0 in the same group, so inference runs
  // upstream across the node.
  EXPECT_EQ(graph.imageDomain(grouped->input(0)), kNonlinear);
  EXPECT_EQ(graph.imageDomain(grouped->input(1)), kEither);  // another group
  EXPECT_FALSE(graph.canConnect(linear->output(0), grouped->input(0)));
  EXPECT_EQ(errorOf([&] { graph.connect(linear->output(0), grouped->input(0)); }), "image domain mismatch");
  EXPECT_TRUE(graph.canConnect(linear->output(0), grouped->input(1)));
  EXPECT_TRUE(graph.canConnect(nonlinear->output(0), grouped->input(0)));

  // A sequence port is outside the inference.
  CountingNode* sequences = add(graph, {sequencePort()}, {});
  // A sequence port keeps mask 3 whatever it is linked to.
  EXPECT_EQ(graph.domainMask(sequences->input(0), nullptr), 3);
}

TEST(GraphDomains, ALoadedLinkFailingOnlyTheDomainRuleIsKeptWithAWarning) {
  Graph graph;
  CountingNode* linear = add(graph, {}, {imagePort(kLinear)}, "stretch-1");
  CountingNode* wantsNonlinear = add(graph, {imagePort(kNonlinear)}, {imagePort()}, "curves-1");
  test::LogCapture log;
  // Loaded links take the document path, where only the domain rule is relaxed.
  loadLink(graph, linear->output(0), wantsNonlinear->input(0));
  EXPECT_EQ(wantsNonlinear->input(0).source, &linear->output(0));
  // The warning names both ends as node id and port name.
  EXPECT_EQ(log.count("[graph] link stretch-1.image -> curves-1.image joins linear to nonlinear; kept as saved"), 1);
  // The set has no common bit: it resolves to either.
  EXPECT_EQ(graph.domainMask(linear->output(0), nullptr), 0);
  EXPECT_EQ(graph.imageDomain(linear->output(0)), kEither);
  // The editor still refuses such links, and a clean loaded link logs nothing.
  EXPECT_FALSE(graph.canConnect(linear->output(0), wantsNonlinear->input(0)));
  CountingNode* either = add(graph, {imagePort()}, {});
  loadLink(graph, wantsNonlinear->output(0), either->input(0));
  // Counting the bare prefix shows the clean second link added no log line.
  EXPECT_EQ(log.count("[graph] link"), 1);
}

TEST(GraphIds, GeneratedIdsAreTheTypeAndEightHexDigitsLowestNibbleFirst) {
  Graph graph;
  std::vector<uint32_t> draws = {0x12345678u, 0x12345678u, 0x0000abcdu};
  size_t next = 0;
  // Draws come from the vector in order; draws.at throws if more draws are taken than supplied.
  graph.setIdSource([&] { return draws.at(next++); });
  // The type name "counting" plus the draw's eight hex digits, lowest nibble first: 0x12345678
  // gives 87654321.
  EXPECT_EQ(add(graph, {}, {})->id(), "counting-87654321");
  // The second draw repeats the first id and is discarded; 0x0000abcd then gives nibbles d, c, b,
  // a and four zeros.
  EXPECT_EQ(add(graph, {}, {})->id(), "counting-dcba0000");  // the colliding draw is redrawn
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(graph.find("counting-dcba0000"), graph.nodes()[1].get());
  // Lookup matches whole ids only, never a prefix.
  EXPECT_EQ(graph.find("counting-"), nullptr);
  EXPECT_EQ(add(graph, {}, {}, "Stretch_2-b")->id(), "Stretch_2-b");

  int tries = 0;
  graph.setIdSource([&] {
    ++tries;
    return 0x12345678u;
  });
  EXPECT_EQ(errorOf([&] { add(graph, {}, {}); }), "cannot allocate node id");
  // A source that only repeats a taken id is tried 16 times before the call fails, and no node is
  // added.
  EXPECT_EQ(tries, 16);
  EXPECT_EQ(graph.nodes().size(), 3u);
}

TEST(GraphIds, TheSystemSourceGivesFreshIds) {
  // With no source set, the graph draws ids itself.
  Graph graph;
  const std::regex format("counting-[0-9a-f]{8}");
  const std::string first = add(graph, {}, {})->id();
  const std::string second = add(graph, {}, {})->id();
  EXPECT_TRUE(std::regex_match(first, format)) << first;
  EXPECT_TRUE(std::regex_match(second, format)) << second;
  EXPECT_NE(first, second);
}

TEST(GraphPlacement, UnplacedNodesLandRightOfTheLastNode) {
  Graph graph;
  CountingNode* first = add(graph, {}, {});
  first->width = 140;
  CountingNode* second = add(graph, {}, {});
  second->width = 140;
  EXPECT_EQ(first->editorPosition(), (vec2{0, 0}));
  // The second node lands at the first node's x plus its width 140 plus a gap of 24, giving 164.
  EXPECT_EQ(second->editorPosition(), (vec2{164, 0}));

  auto placed = std::make_unique<CountingNode>(std::initializer_list<test::PortSpec>{},
                                               std::initializer_list<test::PortSpec>{});
  placed->setEditorPosition({-40, 75.5f});
  placed->width = 100.3f;
  graph.addNode(std::move(placed));
  // A node given a position keeps it.
  EXPECT_EQ(graph.nodes()[2]->editorPosition(), (vec2{-40, 75.5f}));
  // -40 + 100.3 + 24, rounded to half a point.
  EXPECT_EQ(add(graph, {}, {})->editorPosition(), (vec2{84.5f, 0}));
  // The pan is checked after these adds, as set by the graph.
  EXPECT_EQ(graph.pan, (vec2{20, 18}));
}

TEST(GraphReach, PathsAndDistancesFollowLinksDownstream) {
  Graph graph;
  CountingNode* a = add(graph, {}, {imagePort()});
  CountingNode* b = add(graph, {imagePort()}, {imagePort()});
  CountingNode* c = add(graph, {imagePort(), imagePort()}, {imagePort()});
  CountingNode* lone = add(graph, {}, {});
  graph.connect(a->output(0), b->input(0));
  graph.connect(b->output(0), c->input(0));
  // Distance counts links along a downstream path, and a node is 0 from itself.
  EXPECT_EQ(graph.distance(*a, *a), 0);
  EXPECT_EQ(graph.distance(*a, *b), 1);
  EXPECT_EQ(graph.distance(*a, *c), 2);
  // -1 both for upstream nodes and for nodes with no path at all.
  EXPECT_EQ(graph.distance(*c, *a), -1);  // upstream
  EXPECT_EQ(graph.distance(*a, *lone), -1);
  graph.connect(a->output(0), c->input(1));
  // The new direct link gives a shorter path of one link, replacing the two-link route through b.
  EXPECT_EQ(graph.distance(*a, *c), 1);  // the shortest layer wins

  EXPECT_TRUE(graph.pathExists(a, c));
  // A node reaches itself.
  EXPECT_TRUE(graph.pathExists(b, b));
  EXPECT_FALSE(graph.pathExists(c, a));
  // A null end gives false rather than failing.
  EXPECT_FALSE(graph.pathExists(nullptr, a));
  EXPECT_FALSE(graph.pathExists(a, nullptr));
}

TEST(GraphPreview, TheLastNodeIsTheRightmostWithoutOutgoingLinks) {
  Graph graph;
  const auto at = [](CountingNode* node, float x) {
    node->setEditorPosition({x, 0});
    return node;
  };
  // source -> middle -> end, and source -> branch further right; a sink without an
  // image output further right still; a source of its own on the left.
  CountingNode* source = at(add(graph, {}, {imagePort()}), 0);
  CountingNode* middle = at(add(graph, {imagePort()}, {imagePort()}), 200);
  CountingNode* end = at(add(graph, {imagePort()}, {sequencePort(), imagePort()}), 400);
  CountingNode* branch = at(add(graph, {imagePort()}, {imagePort()}), 500);
  // A sink with no outputs at all, far right, which must be passed over.
  at(add(graph, {imagePort()}, {}), 900);
  CountingNode* lone = at(add(graph, {}, {imagePort()}), -100);
  graph.connect(source->output(0), middle->input(0));
  graph.connect(middle->output(0), end->input(0));
  graph.connect(source->output(0), branch->input(0));

  ASSERT_TRUE(graph.previewLastNode());
  // source and middle have outgoing links, and the sink at 900 has nothing to show, so branch at
  // 500 is the rightmost candidate.
  EXPECT_EQ(graph.preview(), &branch->output(0));
  // From a node: only what lies downstream of it; the first image output.
  ASSERT_TRUE(graph.previewLastNode(middle));
  // Only middle's downstream cone counts, leaving end; its first output is a sequence port, so the
  // first image output is output 1.
  EXPECT_EQ(graph.preview(), &end->output(1));
  ASSERT_TRUE(graph.previewLastNode(lone));
  // A node with nothing downstream previews itself.
  EXPECT_EQ(graph.preview(), &lone->output(0));
  // A tie goes to the later node.
  at(lone, 500);
  ASSERT_TRUE(graph.previewLastNode());
  // lone now ties branch at 500 and wins because it was added later.
  EXPECT_EQ(graph.preview(), &lone->output(0));

  Graph empty;
  // With no nodes there is nothing to pick, and the call leaves the preview null.
  EXPECT_FALSE(empty.previewLastNode());
  EXPECT_EQ(empty.preview(), nullptr);
}

}  // namespace
}  // namespace kelvo
