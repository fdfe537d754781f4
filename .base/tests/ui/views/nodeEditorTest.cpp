// The node editor on a real Graph through the UI context: the Image node from the
// factory and document test nodes with inputs (an either-domain "stretch", a
// linear-only node). Dragging between connectors links ports or shows the rule's
// refusal, a port click picks the preview, a link dragged off its input goes, the add
// menu places the new card where it opened, the node menu deletes and disconnects,
// selection and marquee, the pan kept in the graph; links flattened into 1 to 128
// segments; offscreen probes of a card header and a link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "documentTestNodes.h"
#include "errorOf.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "offscreenFrame.h"
#include "syntheticFont.h"
#include "ui/canvasRecorder.h"
#include "ui/context.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/views/nodeBox.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/nodeLinks.h"
#include "ui/theme.h"
#include "nodeFactoryRig.h"

namespace kelvo::ui {
namespace {

using test::Rgba;

constexpr int kWidth = 800;
constexpr int kHeight = 400;

// Editor points of the connectors with the default pan (20, 18): the Image node at
// (20, 20) has its box at (30, 38), 160 wide; the stretch at (300, 20) its box at
// (310, 38), 260 wide; the linear node at (300, 200) its box at (310, 218).
constexpr vec2 kImageOut{180, 68};
constexpr vec2 kStretchIn{320, 68};
constexpr vec2 kStretchOut{560, 68};
constexpr vec2 kLinearIn{320, 248};

class NodeEditorTest : public ::testing::Test {
protected:
  void SetUp() override {
    context = std::make_unique<Context>(test::gpu(), test::syntheticFont());
    context->resize(kWidth, kHeight);
    editor = &context->root()->add<NodeEditor>();
    editor->size = {kWidth, kHeight};
    editor->setNodeTypes(NodeFactory::types());
    editor->canCreate = NodeFactory::creatable;
    editor->onGraphChanged = [this] { ++changes; };
    editor->onDelete = [this](const std::vector<std::string>& ids) { deleted = ids; };
    editor->onAddNode = [this](const std::string& type, vec2 at) {
      std::unique_ptr<Node> node = factory.create(type);
      ASSERT_TRUE(node);
      node->setEditorPosition(at);
      editor->addBox(*graph.addNode(std::move(node)));
    };

    image = place(factory.create("image"), {20, 20});
    stretch = place(test::makeDocNode(test::kDocStretchType), {300, 20});
    linear = place(test::makeDocNode(test::kDocLinearType), {300, 200});
    editor->build(graph);
    context->layoutFor(kWidth, kHeight);
  }

  Node* place(std::unique_ptr<Node> node, vec2 at) {
    node->setEditorPosition(at);
    return graph.addNode(std::move(node));
  }

  void gesture(std::vector<vec2> path, bool control = false, bool shift = false) {
    context->pointerDown(path.front(), control, shift);
    for (size_t i = 1; i < path.size(); ++i) context->pointerMove(path[i]);
    context->pointerUp(path.back());
    context->layoutFor(kWidth, kHeight);
  }

  std::vector<std::string> menuLabels() const {
    std::vector<std::string> labels;
    for (const auto& item : editor->menu.items) labels.push_back(item.separator ? "-" : item.label);
    return labels;
  }

  GpuContext& gpu = test::gpu();
  test::NodeFactoryRig rig;
  NodeFactory& factory = rig.factory;
  Graph graph;
  std::unique_ptr<Context> context;
  NodeEditor* editor = nullptr;
  Node* image = nullptr;
  Node* stretch = nullptr;
  Node* linear = nullptr;
  int changes = 0;
  std::vector<std::string> deleted;
};

TEST_F(NodeEditorTest, BoxesFollowTheNodesAndThePan) {
  ASSERT_EQ(editor->boxes.size(), 3u);
  const NodeEditor::NodeBox& box = *editor->boxes[0];
  EXPECT_EQ(box.pos, (vec2{30, 38}));
  EXPECT_EQ(box.size.x, 160);  // the Image card is 140 wide
  EXPECT_EQ(box.card->title, "Image");  // no view of its own: a plain card
  EXPECT_EQ(box.card->portsHeight, 20);
  EXPECT_EQ(editor->portPoint(image->output(0)), kImageOut);
  EXPECT_EQ(editor->portPoint(stretch->input(0)), kStretchIn);
  EXPECT_EQ(editor->portPoint(stretch->output(0)), kStretchOut);
  EXPECT_EQ(editor->portPoint(linear->input(0)), kLinearIn);

  editor->pan({10, -5});
  EXPECT_EQ(graph.pan, (vec2{30, 13}));
  EXPECT_EQ(box.pos, (vec2{40, 33}));
  // A rebuild takes the pan from the graph; a position rounds down to half points.
  graph.pan = {0.75f, 0};
  editor->build(graph);
  context->layoutFor(kWidth, kHeight);
  EXPECT_EQ(editor->boxes[0]->pos, (vec2{10.5f, 20}));

  editor->fitView();  // the boxes' bounds centred
  const NodeEditor::NodeBox& first = *editor->boxes[0];
  const NodeEditor::NodeBox& last = *editor->boxes[2];
  EXPECT_FLOAT_EQ(first.pos.x + (last.pos.x + last.size.x - first.pos.x) / 2, kWidth / 2);
}

TEST_F(NodeEditorTest, DraggingBetweenConnectorsFollowsTheLinkRules) {
  // Output to a compatible input: linked, one notice; the target ring shows on the way.
  context->pointerDown(kImageOut, false, false);
  context->pointerMove({250, 70});
  context->pointerMove(kStretchIn + vec2{5, 5});  // 7.1 points off: still the target
  EXPECT_EQ(editor->dragTarget, &stretch->input(0));
  context->pointerUp(kStretchIn + vec2{5, 5});
  EXPECT_EQ(stretch->input(0).source, &image->output(0));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(editor->dragSource, nullptr);

  // Nonlinear output to a linear-only input: refused (shown as hovered), nothing changes.
  context->pointerDown(kStretchOut, false, false);
  context->pointerMove({400, 150});
  context->pointerMove(kLinearIn);
  EXPECT_EQ(editor->dragTarget, nullptr);
  EXPECT_EQ(editor->dragHovered, &linear->input(0));
  context->pointerUp(kLinearIn);
  EXPECT_EQ(linear->input(0).source, nullptr);
  EXPECT_EQ(changes, 1);

  // A connector exactly 16 points away is not a target.
  gesture({kImageOut, {250, 200}, kLinearIn + vec2{16, 0}});
  EXPECT_EQ(linear->input(0).source, nullptr);
  EXPECT_EQ(changes, 1);

  // Dropping on the output that already feeds the input changes nothing.
  gesture({kStretchIn, {250, 70}, kImageOut});
  EXPECT_EQ(stretch->input(0).source, &image->output(0));
  EXPECT_EQ(changes, 1);

  // A link dragged off its input onto a refusing port stays; into empty space it goes.
  gesture({kStretchIn, {250, 200}, kStretchOut});
  EXPECT_EQ(stretch->input(0).source, &image->output(0));
  gesture({kStretchIn, {250, 200}, {250, 300}});
  EXPECT_EQ(stretch->input(0).source, nullptr);
  EXPECT_EQ(changes, 2);

  // A press 13 points from the connector starts nothing and selects nothing.
  gesture({kStretchIn + vec2{13, 0}, {250, 200}, kImageOut});
  EXPECT_EQ(stretch->input(0).source, nullptr);
  EXPECT_TRUE(editor->selection.empty());
}

TEST_F(NodeEditorTest, APortClickPicksThePreviewOnce) {
  gesture({kImageOut});
  EXPECT_EQ(graph.preview(), &image->output(0));
  EXPECT_EQ(changes, 1);
  gesture({kImageOut, kImageOut + vec2{2, 1}});  // within 4 points: still a click
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(editor->boxes[0]->card->highlighted);

  // An unlinked input is no preview; a linked one is.
  gesture({kStretchIn});
  EXPECT_EQ(graph.preview(), &image->output(0));
  EXPECT_EQ(changes, 1);
  graph.connect(image->output(0), stretch->input(0));
  gesture({kStretchIn});
  EXPECT_EQ(graph.preview(), &stretch->input(0));
  EXPECT_EQ(changes, 2);
}

TEST_F(NodeEditorTest, AddMenuPlacesTheCardWhereItOpened) {
  int flowsSaved = 0;
  editor->onSaveFlow = [&] { ++flowsSaved; };
  editor->canCreate = [](const std::string& id) { return id == "image" || id == "sequence"; };
  context->pointerSecondary({400, 300});
  ASSERT_EQ(context->popup(), editor);
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"Add Image", "Add Sequence", "-", "Fit View", "Save Flow..."}));

  gesture({{420, 310}});  // the first row
  ASSERT_EQ(graph.nodes().size(), 4u);
  const NodeEditor::NodeBox& added = *editor->boxes.back();
  EXPECT_EQ(added.node.typeId(), std::string("image"));
  EXPECT_EQ(added.pos + added.card->pos, (vec2{400, 300}));

  // Types the factory cannot make now are left out; the fixed part stays.
  editor->canCreate = [](const std::string&) { return false; };
  context->pointerSecondary({100, 300});
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"-", "Fit View", "Save Flow..."}));
  gesture({{150, 300 + 9 + 22 + 5}});
  EXPECT_EQ(flowsSaved, 1);

  // With the factory deciding, every type it makes now has its row, in the factory's
  // order (an add-on's type only while its tool is installed).
  editor->canCreate = NodeFactory::creatable;
  context->pointerSecondary({100, 300});
  std::vector<std::string> expected;
  for (const NodeType& type : NodeFactory::types())
    if (NodeFactory::creatable(type.id)) expected.push_back("Add " + type.name);
  expected.insert(expected.end(), {"-", "Fit View", "Save Flow..."});
  EXPECT_EQ(menuLabels(), expected);
}

TEST_F(NodeEditorTest, NodeMenuClonesDisconnectsAndDeletes) {
  graph.connect(image->output(0), stretch->input(0));
  std::vector<std::string> cloned;
  editor->onClone = [&](const std::vector<std::string>& ids) { cloned = ids; };

  // The stretch test type cannot be created: no "Clone".
  context->pointerSecondary({400, 45});
  ASSERT_EQ(context->popup(), editor->boxes[1]);
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"Disconnect", "Delete"}));
  EXPECT_EQ(editor->selection, (std::unordered_set<std::string>{stretch->id()}));
  gesture({{410, 50}});  // "Disconnect"
  EXPECT_EQ(stretch->input(0).source, nullptr);
  EXPECT_EQ(changes, 1);

  // With the Image selected too, "Clone" is offered for both, in graph order.
  editor->setSelection({stretch->id(), image->id()});
  context->pointerSecondary({400, 45});
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"Clone", "Disconnect", "Delete"}));
  gesture({{410, 50}});
  EXPECT_EQ(cloned, (std::vector<std::string>{image->id(), stretch->id()}));
  context->pointerSecondary({400, 45});
  gesture({{410, 45 + 22 + 22 + 5}});  // "Delete"
  EXPECT_EQ(deleted, (std::vector<std::string>{image->id(), stretch->id()}));
  EXPECT_TRUE(editor->selection.empty());

  // The application removes a node after takeBox.
  NodeEditor::NodeBox* box = editor->takeBox(*stretch);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(editor->boxes.size(), 2u);
  context->dropInside(*box);
  editor->remove(*box);
  graph.removeNode(*stretch);
  EXPECT_EQ(editor->findBox(stretch), nullptr);
  EXPECT_EQ(editor->takeBox(*image)->node.id(), image->id());
}

TEST_F(NodeEditorTest, SelectionByClickModifiersAndMarquee) {
  const vec2 imageHeader{60, 45};
  const vec2 stretchHeader{400, 45};
  using Ids = std::unordered_set<std::string>;
  gesture({imageHeader});
  EXPECT_EQ(editor->selection, Ids{image->id()});
  gesture({stretchHeader}, false, true);  // Shift adds
  EXPECT_EQ(editor->selection, (Ids{image->id(), stretch->id()}));
  gesture({imageHeader}, true);  // Control toggles
  EXPECT_EQ(editor->selection, Ids{stretch->id()});

  // Dragging a header moves every selected node.
  editor->setSelection({image->id(), stretch->id()});
  gesture({imageHeader, imageHeader + vec2{10, 6}});
  EXPECT_EQ(image->editorPosition(), (vec2{30, 26}));
  EXPECT_EQ(stretch->editorPosition(), (vec2{310, 26}));
  EXPECT_EQ(editor->selection, (Ids{image->id(), stretch->id()}));

  // A plain press on the empty area clears; a marquee selects what it touches.
  gesture({{700, 380}});
  EXPECT_TRUE(editor->selection.empty());
  gesture({{700, 380}, {702, 381}});  // under 4 points: no marquee
  EXPECT_TRUE(editor->selection.empty());
  gesture({{700, 380}, {500, 300}, {319, 240}});
  EXPECT_EQ(editor->selection, Ids{linear->id()});
  gesture({{5, 5}, {50, 50}}, false, true);  // Shift keeps what was selected
  EXPECT_EQ(editor->selection, (Ids{linear->id(), image->id()}));
  EXPECT_FALSE(editor->marqueeActive);

  // A rebuild of the same graph keeps the selection; another graph clears it.
  editor->build(graph);
  EXPECT_EQ(editor->selection.size(), 2u);
  Graph other;
  editor->build(other);
  EXPECT_TRUE(editor->selection.empty());
  EXPECT_TRUE(editor->boxes.empty());
  editor->fitView();  // nothing to fit
  EXPECT_EQ(editor->panOffset, other.pan);
}

// A node that builds its own view, wrongly.
class BadViewNode : public test::DocNode {
public:
  explicit BadViewNode(int views) : DocNode(test::kDocSourceType, {}, {{"image"}}), views_(views) {}
  void buildView(View& box) override {
    if (views_ == 1) {
      box.add<Label>();
    } else {
      for (int i = 0; i < views_; ++i) box.add<NodeCard>();
    }
  }
  void releaseView() override { ++released; }
  int released = 0;

private:
  int views_;
};

TEST_F(NodeEditorTest, NodeViewsMustBeOneCard) {
  BadViewNode two(2);
  EXPECT_EQ(test::errorOf([&] { editor->addBox(two); }), "node view must contain exactly one card");
  BadViewNode label(1);
  EXPECT_EQ(test::errorOf([&] { editor->addBox(label); }), "node view must be a NodeCard");
  EXPECT_EQ(two.released + label.released, 2);
  EXPECT_EQ(editor->boxes.size(), 3u);
  EXPECT_EQ(editor->children.size(), 3u);
}

// A node whose card is rebuilt: it is told to forget the old card first.
class CardNode : public test::DocNode {
public:
  CardNode() : DocNode(test::kDocSourceType, {}, {{"image"}}) {}
  void buildView(View& box) override {
    card = &box.add<NodeCard>();
    cardAlive = card->liveness();
  }
  void releaseView() override {
    ++released;
    releasedWhileAlive += !cardAlive.expired();
    card = nullptr;
  }
  NodeCard* card = nullptr;
  std::weak_ptr<const void> cardAlive;
  int released = 0;
  int releasedWhileAlive = 0;
};

TEST_F(NodeEditorTest, RebuildReleasesTheCardsBeforeDestroyingThem) {
  auto* node = static_cast<CardNode*>(place(std::make_unique<CardNode>(), {20, 300}));
  editor->build(graph);
  EXPECT_EQ(node->released, 0);  // it had no card before
  editor->build(graph);
  EXPECT_EQ(node->released, 1);
  EXPECT_EQ(node->releasedWhileAlive, 1);
  EXPECT_NE(node->card, nullptr);
}

TEST(NodeLinks, FlattenedIntoOneTo128Segments) {
  std::vector<vec2> points;
  appendBezier(points, {0, 0}, {1, 0}, {2, 0}, {3, 0}, 0);  // straight: one segment
  EXPECT_EQ(points.size(), 1u);
  points.clear();
  appendBezier(points, {0, 0}, {0, 100000}, {100000, 100000}, {100000, 0}, 0);  // a high arch
  EXPECT_EQ(points.size(), 128u);
  EXPECT_EQ(points.back(), (vec2{100000, 0}));
  points.clear();
  appendBezier(points, {0, 0}, {48, 0}, {52, 40}, {100, 40}, 0);
  EXPECT_GT(points.size(), 4u);
  EXPECT_LT(points.size(), 128u);
}

TEST_F(NodeEditorTest, OffscreenCardHeaderAndLinkColors) {
  graph.connect(image->output(0), stretch->input(0));
  graph.setPreview(image->output(0));
  context->layoutFor(kWidth, kHeight);
  const test::FramePixels frame = test::drawOffscreen(gpu, kWidth * 2, kHeight * 2,
                                                      [&](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot) {
                                                        context->render(cb, w, h, slot);
                                                      });
  const auto at = [&](vec2 p) { return frame.at(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2)); };
  // The previewed node's header, right of its title; the plain header of the other.
  const Rgba highlighted = test::toBytes(kCardHighlightedHeader);
  const Rgba plain = test::toBytes(kCardHeader);
  // The straight link between y 67 and 69, grey (either domain) at alpha 0.7.
  const Rgba link = test::blend(kEitherLinkColor, 0.7f, test::toBytes(kContentBgColor));
  const Rgba background = test::toBytes(kContentBgColor.x, kContentBgColor.y, kContentBgColor.z);
  struct Probe {
    vec2 p;
    Rgba expected;
    const char* what;
  } probes[] = {{{170.25f, 48.25f}, highlighted, "previewed header"},
                {{540.25f, 48.25f}, plain, "plain header"},
                {{250.25f, 68.25f}, link, "link"},
                {{250.25f, 100.25f}, background, "below the link"}};
  for (const Probe& probe : probes) {
    EXPECT_TRUE(test::near(at(probe.p), probe.expected))
        << probe.what << ": " << test::describe(at(probe.p)) << ", expected " << test::describe(probe.expected);
  }
  if (HasFailure()) frame.writePng("nodeEditor-offscreen.png");
}

TEST_F(NodeEditorTest, ALinkPassingACardIsDrawnOverIt) {
  // The stretch moved right and the linear node set on the straight link between
  // the Image node's output (180, 68) and the stretch's input (520, 68): its card
  // spans x 220 to 360, its port row y 58 to 78.
  stretch->setEditorPosition({500, 20});
  linear->setEditorPosition({200, 20});
  editor->build(graph);
  graph.connect(image->output(0), stretch->input(0));
  context->layoutFor(kWidth, kHeight);
  const test::FramePixels frame = test::drawOffscreen(gpu, kWidth * 2, kHeight * 2,
                                                      [&](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot) {
                                                        context->render(cb, w, h, slot);
                                                      });
  const auto at = [&](vec2 p) { return frame.at(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2)); };
  const Rgba card = at({290.25f, 74.25f});
  const Rgba background = test::toBytes(kContentBgColor.x, kContentBgColor.y, kContentBgColor.z);
  ASSERT_FALSE(test::near(card, background)) << "no card under the link";
  const Rgba expected = test::blend(kEitherLinkColor, 0.7f, card);
  EXPECT_TRUE(test::near(at({290.25f, 68.25f}), expected))
      << test::describe(at({290.25f, 68.25f})) << ", expected " << test::describe(expected);
  if (HasFailure()) frame.writePng("nodeEditor-linkOverCard.png");
}

}  // namespace
}  // namespace kelvo::ui
