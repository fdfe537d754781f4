/*
 * Each box is a node's card plus one PortView per port. The constructor lets the node build its
 * card, then adds port views after it and routes the card's press, click and drag to the editor's
 * selection gestures. A PortView starts a link only on a press near its dot and then forwards drag
 * and release to the editor's connection methods. drawConnector picks its ring from the editor's
 * drag ports and the graph's preview. inputPoint and outputPoint compute the same dot centres as
 * dotCentre, in editor coordinates, so links end on the dots. The popup overrides all delegate to
 * the editor's single menu.
 */
#include "ui/views/nodeBox.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/error.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "ui/canvas.h"
#include "ui/controls/nodeCard.h"
#include "ui/font.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

// Equal to the card's left offset in layout, so a dot kCardInset from a port view's outer edge
// lands on the card's border.
constexpr float kCardInset = 10;  // the connectors sit on the card's edges
constexpr float kDotRadius = 5;
constexpr float kLabelInset = 24;

float distance(vec2 a, vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// One port's connector: the dot (filled while linked) and the drag rings (drawn by the
// editor), the port's name unless it is the plain "image", and the press that starts a
// link.
class PortView : public View {
public:
  PortView(NodeEditor& editor, Port& port) : editor_(editor), port_(port) {
    interactive = true;
    tooltip = std::string(port.isInput ? "Input: " : "Output: ") + port.name;
  }

  vec2 dotCentre() const {
    return port_.isInput ? vec2{kCardInset, size.y / 2} : vec2{size.x - kCardInset, size.y / 2};
  }

  // The rings and the dot, at the view's own origin; the editor draws them above the
  // links, which lie above the cards.
  void drawConnector(Canvas& canvas) const {
    const vec2 centre = dotCentre();
    const Graph* graph = editor_.graph;
    // Only one ring is drawn: the compatible drop target first, then a hovered incompatible port,
    // then the preview.
    if (editor_.dragTarget == &port_) {
      canvas.drawCircles(&centre, 1, 7, kPortTargetRing, false, 0);
    } else if (editor_.dragHovered == &port_) {
      canvas.drawCircles(&centre, 1, 7, kPortRefusedRing, false, 0);
    } else if (graph && graph->preview() == &port_) {
      canvas.drawCircles(&centre, 1, 8, kPortPreviewRing, false, 2.5f);
    }
    // The dot is filled only while the graph reports the port as connected.
    const bool linked = graph && graph->connected(port_);
    canvas.drawCircles(&centre, 1, kDotRadius, editor_.linkColor(port_), linked, 0);
  }

  void draw(Canvas& canvas) override {
    const std::string name = port_.name;
    if (name.empty() || name == "image") return;
    const Font& font = canvas.font();
    // Output labels are right-aligned against their connector side.
    const float x = port_.isInput ? kLabelInset : size.x - kLabelInset - font.textWidth(name);
    canvas.text({x, (size.y - font.lineHeight()) / 2}, kPortLabel, name);
  }

  void press() override {
    // A press away from the dot leaves dragging_ false, so the following drag and release are
    // ignored.
    if (distance(pointer, dotCentre()) > NodeEditor::kPortPressRadius) return;
    dragging_ = true;
    editor_.beginConnection(port_);
  }

  void drag(vec2 delta) override {
    if (dragging_) editor_.dragConnection(delta);
  }

  void release() override {
    if (!dragging_) return;
    dragging_ = false;
    editor_.endConnection();
  }

  CursorStyle cursorStyle() const override {
    return distance(pointer, dotCentre()) <= NodeEditor::kPortPressRadius ? CursorStyle::sizeAll : CursorStyle::arrow;
  }

private:
  NodeEditor& editor_;
  Port& port_;
  bool dragging_ = false;
};

}  // namespace

NodeEditor::NodeBox::NodeBox(NodeEditor& editorView, Node& boxNode) : editor(editorView), node(boxNode) {
  // The node adds its own views as children; if it adds none, a plain card titled with the type
  // name is used.
  node.buildView(*this);
  if (children.empty()) add<NodeCard>().title = node.typeName();
  // The cast succeeds only when the single child is a NodeCard.
  card = children.size() == 1 ? dynamic_cast<NodeCard*>(children[0].get()) : nullptr;
  if (!card) {
    // The views die with this box: the node must not keep pointers into them.
    node.releaseView();
    if (children.size() != 1) throw error_t("node view must contain exactly one card");
    throw error_t("node view must be a NodeCard");
  }
  // Port views are added after the card, so the card stays children[0]. inputPoint(port.index)
  // finds the right view only when a port's index equals its position in inputs() or outputs().
  for (Port& port : node.inputs()) inputViews.push_back(&add<PortView>(editor, port));
  for (Port& port : node.outputs()) outputViews.push_back(&add<PortView>(editor, port));

  const size_t rows = std::max(inputViews.size(), outputViews.size());
  // Rows are counted on the longer side; for example, 2 inputs and 3 outputs give 60 points.
  card->portsHeight = kPortRow * static_cast<float>(rows);
  card->onPress = [this](bool control, bool shift) { editor.selectForInteraction(node, control, shift); };
  card->onClick = [this](bool control, bool shift) { editor.selectClick(node, control, shift); };
  card->onDrag = [this](vec2 delta) { editor.moveSelection(delta); };
}

vec2 NodeEditor::NodeBox::inputPoint(int i) const {
  const View& view = *inputViews.at(static_cast<size_t>(i));
  // Matches PortView::dotCentre, shifted by the box's and the view's positions. at() throws for an
  // index without a view.
  return pos + view.pos + vec2{kCardInset, view.size.y / 2};
}

vec2 NodeEditor::NodeBox::outputPoint(int i) const {
  const View& view = *outputViews.at(static_cast<size_t>(i));
  return pos + view.pos + vec2{view.size.x - kCardInset, view.size.y / 2};
}

void NodeEditor::NodeBox::drawConnectors(Canvas& canvas) const {
  if (hidden) return;
  for (const std::vector<View*>* views : {&inputViews, &outputViews}) {
    for (const View* view : *views) {
      canvas.push(pos + view->pos);
      // The static_cast holds because only PortViews are pushed into these vectors.
      static_cast<const PortView*>(view)->drawConnector(canvas);
      canvas.pop();
    }
  }
}

vec2 NodeEditor::NodeBox::measure(const Font& font, float width) {
  // The card's width plus the connector inset on both sides.
  return card->measure(font, width) + vec2{2 * kCardInset, 0};
}

void NodeEditor::NodeBox::layout(const Font& font) {
  card->pos = {kCardInset, 0};
  card->size = {size.x - 2 * kCardInset, size.y};
  const Port* preview = editor.graph ? editor.graph->preview() : nullptr;
  // The card is highlighted while the graph's preview port belongs to this node.
  card->highlighted = preview && preview->owner == &node;
  const float half = size.x / 2;
  for (size_t i = 0; i < inputViews.size(); ++i) {
    // Rows start one kPortRow down, under the title row; for example, input 1 sits at y 40.
    inputViews[i]->pos = {0, kPortRow + kPortRow * static_cast<float>(i)};
    inputViews[i]->size = {half, kPortRow};
  }
  for (size_t i = 0; i < outputViews.size(); ++i) {
    outputViews[i]->pos = {half, kPortRow + kPortRow * static_cast<float>(i)};
    // Outputs take the remaining width, so an odd box width is still covered.
    outputViews[i]->size = {size.x - half, kPortRow};
  }
  View::layout(font);
}

// A click on the box can only be a click in the node menu it shows.
void NodeEditor::NodeBox::click() { editor.menu.click(pointer); }

void NodeEditor::NodeBox::secondaryClick() { editor.openNodeMenu(node, pointer); }

bool NodeEditor::NodeBox::popupOpen() const { return editor.menu.isOpen; }

void NodeEditor::NodeBox::dismissPopup() { editor.menu.close(); }

void NodeEditor::NodeBox::placePopup(vec2 origin, vec2 viewport) { editor.menu.place(origin, viewport); }

bool NodeEditor::NodeBox::popupContains(vec2 local) const { return editor.menu.contains(local); }

void NodeEditor::NodeBox::drawPopup(Canvas& canvas) {
  if (hovered) editor.menu.track(pointer);
  editor.menu.draw(canvas, pointer, hovered);
}

}  // namespace kelvo::ui
