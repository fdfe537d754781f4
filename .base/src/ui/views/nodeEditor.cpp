/*
 * The editor keeps the bound graph, one box per node, a selection of node ids, a link drag and a
 * marquee drag. build recreates every box. layout positions each box from its node's editor
 * position plus panOffset, so moving nodes changes the nodes, and the boxes follow at the next
 * layout. A link drag runs beginConnection, then dragConnection at each step, then endConnection,
 * which connects, sets the preview or removes a link. draw paints the grid under the boxes, and
 * drawOverlay paints the links, connectors, selection outlines and marquee above them. The graph's
 * domain sets are cached per draw for coloring.
 */
#include "ui/views/nodeEditor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "nodes/graph.h"
#include "nodes/node.h"
#include "ui/canvas.h"
#include "ui/controls/nodeCard.h"
#include "ui/views/cardPlace.h"
#include "ui/views/nodeBox.h"
#include "ui/views/nodeLinks.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

// Equal to the cards' inset in their boxes, so subtracting it in layout puts each card's left edge
// at its node's editor position.
constexpr float kBoxInset = 10;

float length(vec2 v) { return std::hypot(v.x, v.y); }

// Rounded down to the half-point grid.
vec2 floorHalf(vec2 v) { return {std::floor(v.x * 2) / 2, std::floor(v.y * 2) / 2}; }

}  // namespace

NodeEditor::NodeEditor() {
  background = kContentBgColor;
  clip = true;
  interactive = true;
}

NodeEditor::~NodeEditor() = default;

void NodeEditor::setNodeTypes(std::vector<NodeType> types) { nodeTypes = std::move(types); }

void NodeEditor::build(Graph& newGraph) {
  // Each node forgets its card before the card is destroyed.
  for (NodeBox* box : boxes) box->node.releaseView();
  while (!children.empty()) remove(*children.back());
  // The pointers in boxes already refer to removed children, so they are dropped right after.
  boxes.clear();
  // The selection is cleared only when switching to a different graph.
  if (graph && graph != &newGraph) selection.clear();
  graph = &newGraph;
  // Drag ports may belong to the previous graph.
  clearDrag();
  panOffset = newGraph.pan;
  // Ids of nodes the rebuilt graph no longer has are dropped.
  std::erase_if(selection, [&](const std::string& id) { return !newGraph.find(id); });
  for (const auto& node : newGraph.nodes()) addBox(*node);
}

NodeEditor::NodeBox& NodeEditor::addBox(Node& node) {
  NodeBox& box = add<NodeBox>(*this, node);
  boxes.push_back(&box);
  return box;
}

NodeEditor::NodeBox* NodeEditor::takeBox(Node& node) {
  const auto touches = [&node](const Port* port) { return port && port->owner == &node; };
  // Drag pointers into the node would dangle once it is destroyed. The box stays a child; only the
  // editor's own references to it are dropped.
  if (touches(dragSource) || touches(dragTarget) || touches(dragHovered)) clearDrag();
  selection.erase(node.id());
  pressSelection.erase(node.id());
  const auto it = std::find_if(boxes.begin(), boxes.end(), [&node](NodeBox* box) { return &box->node == &node; });
  if (it == boxes.end()) return nullptr;
  NodeBox* box = *it;
  boxes.erase(it);
  return box;
}

void NodeEditor::setSelection(const std::vector<std::string>& ids) { selection = {ids.begin(), ids.end()}; }

// Walks the graph rather than the hash set, so the order is the graph's and not the set's.
std::vector<std::string> NodeEditor::selectedInGraphOrder() const {
  std::vector<std::string> ids;
  if (!graph) return ids;
  for (const auto& node : graph->nodes()) {
    if (selection.count(node->id())) ids.push_back(node->id());
  }
  return ids;
}

void NodeEditor::deleteSelected() {
  // Without an onDelete hook the selection is left untouched.
  if (!graph || selection.empty() || !onDelete) return;
  const std::vector<std::string> ids = selectedInGraphOrder();
  if (ids.empty()) return;
  menu.close();
  // The ids are unselected before the hook runs.
  for (const std::string& id : ids) selection.erase(id);
  callHook(onDelete, ids);
}

void NodeEditor::pan(vec2 delta) {
  panOffset = panOffset + delta;
  if (graph) graph->pan = panOffset;
  // Box positions shift now as well, so they are right before the next layout recomputes them from
  // panOffset.
  for (NodeBox* box : boxes) box->pos = box->pos + delta;
}

void NodeEditor::fitView() {
  if (boxes.empty()) return;
  vec2 low = boxes.front()->pos;
  vec2 high = low + boxes.front()->size;
  for (const NodeBox* box : boxes) {
    low = {std::min(low.x, box->pos.x), std::min(low.y, box->pos.y)};
    high = {std::max(high.x, box->pos.x + box->size.x), std::max(high.y, box->pos.y + box->size.y)};
  }
  // Worked example: boxes spanning x 0 to 200 in a 600-wide editor have centre 100, so the pan is
  // 300 - 100 = 200.
  pan(size * 0.5f - (low + high) * 0.5f);
}

vec2 NodeEditor::freePlace(const Node& node) const {
  std::vector<CardRect> cards;
  vec2 size;
  for (const NodeBox* box : boxes) {
    if (&box->node == &node) {
      // If the node has no box, size stays (0, 0).
      size = box->card->size;
    } else {
      cards.push_back({box->node.editorPosition(), box->card->size});
    }
  }
  // The search area is the visible rectangle in graph coordinates: the editor's origin minus the
  // pan, at the editor's size.
  return freeCardPlace(cards, size, kPlaceOrigin - panOffset, {vec2{} - panOffset, this->size});
}

vec2 NodeEditor::portPoint(const Port& port) const {
  const NodeBox* box = findBox(port.owner);
  if (!box) return {};
  return port.isInput ? box->inputPoint(port.index) : box->outputPoint(port.index);
}

bool NodeEditor::selected(const Node& node) const { return selection.count(node.id()) != 0; }

NodeEditor::NodeBox* NodeEditor::findBox(const Node* node) const {
  const auto it = std::find_if(boxes.begin(), boxes.end(), [node](NodeBox* box) { return &box->node == node; });
  return it == boxes.end() ? nullptr : *it;
}

void NodeEditor::selectOnly(Node& node) { selection = {node.id()}; }

void NodeEditor::selectForInteraction(Node& node, bool control, bool shift) {
  // A Control press leaves the selection unchanged, so the click that follows can toggle it.
  if (control) return;
  // Pressing a node of the selection keeps the group, so that it can be dragged.
  if (!shift && !selected(node)) selection.clear();
  selection.insert(node.id());
}

void NodeEditor::selectClick(Node& node, bool control, bool shift) {
  if (control) {
    // erase returns 0 when the id was absent; in that case the id is inserted, so the node's
    // selection is toggled.
    if (!selection.erase(node.id())) selection.insert(node.id());
  } else if (!shift) {
    selectOnly(node);
  } else {
    selection.insert(node.id());
  }
}

void NodeEditor::moveSelection(vec2 delta) {
  for (NodeBox* box : boxes) {
    // Only node positions change; the boxes move at the next layout.
    if (selected(box->node)) box->node.setEditorPosition(box->node.editorPosition() + delta);
  }
}

void NodeEditor::clearDrag() {
  dragSource = nullptr;
  dragTarget = nullptr;
  dragHovered = nullptr;
  dragDistance = 0;
}

void NodeEditor::beginConnection(Port& port) {
  clearDrag();
  dragSource = &port;
  dragPoint = portPoint(port);
}

void NodeEditor::dragConnection(vec2 delta) {
  dragPoint = dragPoint + delta;
  dragDistance += length(delta);
  // Compatible ports are searched first. hovered is set only when none is near, so a near but
  // refused port gets the refused ring.
  dragTarget = findConnectionPort(true);
  dragHovered = dragTarget ? nullptr : findConnectionPort(false);
}

Port* NodeEditor::findConnectionPort(bool compatibleOnly) const {
  if (!graph || !dragSource) return nullptr;
  Port* best = nullptr;
  // Starting at kTargetRadius with a strict comparison excludes a port exactly at the radius. Ties
  // keep the first port in box order.
  float bestDistance = kTargetRadius;
  for (NodeBox* box : boxes) {
    // Dragging from an input searches outputs, and dragging from an output searches inputs. Ports
    // on the source's own node are included, and with compatibleOnly, canConnect decides.
    for (Port& port : dragSource->isInput ? box->node.outputs() : box->node.inputs()) {
      if (compatibleOnly) {
        const Port& output = dragSource->isInput ? port : *dragSource;
        const Port& input = dragSource->isInput ? *dragSource : port;
        if (!graph->canConnect(output, input)) continue;
      }
      const float d = length(portPoint(port) - dragPoint);
      if (d < bestDistance) {
        best = &port;
        bestDistance = d;
      }
    }
  }
  return best;
}

void NodeEditor::endConnection() {
  Port* source = dragSource;
  Port* target = dragTarget;
  Port* hoveredPort = dragHovered;
  // The drag state is copied because clearDrag resets it before the branches read it.
  const float travel = dragDistance;
  clearDrag();
  if (!graph || !source) return;

  if (target) {
    Port& output = source->isInput ? *target : *source;
    Port& input = source->isInput ? *source : *target;
    // Re-making an existing link changes nothing and calls no hook.
    if (input.source == &output) return;
    graph->connect(output, input);
    callHook(onGraphChanged);
  } else if (source->kind == PortKind::image && travel <= kClickTravel && (!source->isInput || source->source)) {
    // A press without travel picks the port for the preview.
    if (graph->preview() == source) return;
    // Only image ports become the preview, and an input only while it has a source. For example, a
    // 3-point press counts as a click because it is within kClickTravel (4).
    graph->setPreview(*source);
    callHook(onGraphChanged);
  } else if (!hoveredPort && source->isInput && travel > kClickTravel && source->source) {
    // A link dragged off its input into empty space is removed.
    graph->disconnect(*source);
    callHook(onGraphChanged);
  }
}

void NodeEditor::openNodeMenu(Node& node, vec2 at) {
  // Opening the menu on an unselected node selects only it; on a selected node it keeps the group.
  selectForInteraction(node, false, false);
  const std::vector<std::string> ids = selectedInGraphOrder();
  bool cloneable = false;
  for (const std::string& id : ids) {
    const Node* found = graph ? graph->find(id) : nullptr;
    // Clone is offered if any selected node's type may be created; with no canCreate hook, every
    // type may.
    if (found && (!canCreate || canCreate(found->typeId()))) cloneable = true;
  }
  menu.clear();
  // The ids are captured by value, so the actions use the selection as it was when the menu
  // opened.
  if (cloneable) menu.add("Clone", [this, ids] { callHook(onClone, ids); });
  menu.add("Disconnect", [this, ids] { disconnectSelected(ids); });
  menu.add("Delete", [this] { deleteSelected(); });
  menu.open(at);
}

void NodeEditor::disconnectSelected(const std::vector<std::string>& ids) {
  if (!graph) return;
  const std::unordered_set<std::string> chosen(ids.begin(), ids.end());
  std::vector<Port*> inputs;
  for (const auto& node : graph->nodes()) {
    for (Port& input : node->inputs()) {
      // Inputs without a source, or whose source has no owner, have no link to remove.
      if (!input.source || !input.source->owner) continue;
      if (chosen.count(node->id()) || chosen.count(input.source->owner->id())) inputs.push_back(&input);
    }
  }
  // Ports are collected first and disconnected afterwards, so the graph is not changed while its
  // nodes and ports are being walked.
  for (Port* input : inputs) graph->disconnect(*input);
  if (!inputs.empty()) callHook(onGraphChanged);
}

void NodeEditor::layout(const Font& font) {
  for (NodeBox* box : boxes) {
    // Worked example: position (100.3, 50.7) plus pan (20, 18) minus (10, 0) gives (110.3, 68.7),
    // which rounds down to (110, 68.5).
    box->pos = floorHalf(box->node.editorPosition() + panOffset - vec2{kBoxInset, 0});
    box->size = box->measure(font, box->node.viewWidth());
  }
  View::layout(font);
}

void NodeEditor::drawGrid(Canvas& canvas) const {
  float x = std::fmod(panOffset.x, kGridStep);
  // fmod keeps the sign of the pan; for example, pan.x = -30 gives -6, and adding the step makes
  // the first line x = 18.
  if (x < 0) x += kGridStep;
  for (; x < size.x; x += kGridStep) canvas.line({x, 0}, {x, size.y}, kEditorGrid, 1);
  float y = std::fmod(panOffset.y, kGridStep);
  if (y < 0) y += kGridStep;
  for (; y < size.y; y += kGridStep) canvas.line({0, y}, {size.x, y}, kEditorGrid, 1);
}

vec4 NodeEditor::linkColor(const Port& port) const {
  if (!graph) return portColor(port, port.domains);
  // The sets are computed on the first color request after draw resets them, and reused until the
  // next draw.
  if (!domains_) domains_.emplace(graph->domainSets());
  return portColor(port, domains_->domain(port));
}

void NodeEditor::draw(Canvas& canvas) {
  View::draw(canvas);
  // The boxes draw after this, with the same sets.
  domains_.reset();
  canvas.pushClip({0, 0}, size);
  // A non-finite pan would never end the grid's loops.
  if (std::isfinite(panOffset.x) && std::isfinite(panOffset.y)) drawGrid(canvas);
  canvas.popClip();
}

// Above the cards, so a link passing a card is never taken for one running through
// it; the connectors go on top of the links' ends.
void NodeEditor::drawLinks(Canvas& canvas) const {
  canvas.pushClip({0, 0}, size);
  for (const NodeBox* box : boxes) {
    for (const Port& input : box->node.inputs()) {
      // Links whose source node has no box are skipped, since portPoint would return (0, 0).
      if (!input.source || !findBox(input.source->owner)) continue;
      drawLink(canvas, portPoint(*input.source), portPoint(input), linkColor(input));
    }
  }
  if (dragSource) {
    const vec2 connector = portPoint(*dragSource);
    const vec4 color = linkColor(*dragSource);
    // The drag link is always drawn from the output side to the input side, whichever end the drag
    // started from.
    if (dragSource->isInput) {
      drawLink(canvas, dragPoint, connector, color);
    } else {
      drawLink(canvas, connector, dragPoint, color);
    }
  }
  for (const NodeBox* box : boxes) box->drawConnectors(canvas);
  canvas.popClip();
}

void NodeEditor::drawOverlay(Canvas& canvas) {
  drawLinks(canvas);
  for (const NodeBox* box : boxes) {
    if (!selected(box->node)) continue;
    // The outline covers the card only: 8 points in from each side of the box, 2 points beyond its
    // top and bottom.
    canvas.roundedRect(box->pos + vec2{8, -2}, box->size + vec2{-16, 4}, kEditorSelection, 8, false);
  }
  if (!marqueeActive) return;
  const vec2 low{std::min(marqueeStart.x, marqueeEnd.x), std::min(marqueeStart.y, marqueeEnd.y)};
  const vec2 high{std::max(marqueeStart.x, marqueeEnd.x), std::max(marqueeStart.y, marqueeEnd.y)};
  canvas.rect(low, high - low, kMarqueeFill);
  canvas.line(low, {high.x, low.y}, kMarqueeEdge, 1);
  canvas.line({high.x, low.y}, high, kMarqueeEdge, 1);
  canvas.line(high, {low.x, high.y}, kMarqueeEdge, 1);
  canvas.line({low.x, high.y}, low, kMarqueeEdge, 1);
}

void NodeEditor::press() {
  if (menu.isOpen) return;
  // A plain press on the empty area clears the selection; with Shift it adds to it.
  pressSelection = pressShift ? selection : std::unordered_set<std::string>{};
  // The selection at the press is kept so each marquee step can rebuild from it.
  selection = pressSelection;
  marqueeStart = marqueeEnd = pointer;
  marqueeDistance = 0;
  marqueeActive = false;
}

void NodeEditor::drag(vec2 delta) {
  if (menu.isOpen) return;
  marqueeEnd = marqueeEnd + delta;
  marqueeDistance += length(delta);
  // Movement shorter than kClickTravel leaves the gesture a click with no marquee.
  if (marqueeDistance < kClickTravel) return;
  marqueeActive = true;
  updateMarqueeSelection();
}

void NodeEditor::updateMarqueeSelection() {
  const vec2 low{std::min(marqueeStart.x, marqueeEnd.x), std::min(marqueeStart.y, marqueeEnd.y)};
  const vec2 high{std::max(marqueeStart.x, marqueeEnd.x), std::max(marqueeStart.y, marqueeEnd.y)};
  // Rebuilt from the press's selection at every step, so shrinking the marquee deselects boxes it
  // no longer touches.
  selection = pressSelection;
  for (const NodeBox* box : boxes) {
    const vec2 end = box->pos + box->size;
    // Touching edges count as overlap.
    if (box->pos.x <= high.x && end.x >= low.x && box->pos.y <= high.y && end.y >= low.y) {
      selection.insert(box->node.id());
    }
  }
}

void NodeEditor::release() {
  if (menu.isOpen) return;
  marqueeActive = false;
  marqueeDistance = 0;
}

void NodeEditor::click() { menu.click(pointer); }

void NodeEditor::secondaryClick() {
  menu.clear();
  // Stored in graph coordinates, so the new node appears where the menu was opened.
  const vec2 at = pointer - panOffset;
  for (const NodeType& type : nodeTypes) {
    if (canCreate && !canCreate(type.id)) continue;
    // The type id and place are captured by value, because the item's action runs after this
    // loop's type has gone.
    menu.add("Add " + type.name, [this, id = type.id, at] { callHook(onAddNode, id, at); });
  }
  // Shown even after an empty list of types, as the menu's fixed part begins here.
  menu.items.push_back({.label = {}, .action = {}, .separator = true, .children = {}});
  // The fixed items run whatever the hooks allow; Save Flow calls onSaveFlow.
  menu.add("Fit View", [this] { fitView(); });
  menu.add("Save Flow...", [this] { callHook(onSaveFlow); });
  menu.open(pointer);
}

bool NodeEditor::popupOpen() const { return menu.isOpen; }

void NodeEditor::dismissPopup() { menu.close(); }

void NodeEditor::placePopup(vec2 origin, vec2 viewport) { menu.place(origin, viewport); }

bool NodeEditor::popupContains(vec2 local) const { return menu.contains(local); }

void NodeEditor::drawPopup(Canvas& canvas) {
  if (hovered) menu.track(pointer);
  menu.draw(canvas, pointer, hovered);
}

}  // namespace kelvo::ui
