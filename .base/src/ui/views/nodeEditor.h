#pragma once
// ui::NodeEditor: the graph view of the lower panel. One NodeBox per node of the bound
// Graph (the node's card with a connector view per port), the links drawn as curves
// between connectors, a 24-point grid moving with the pan. The user selects and moves
// nodes, drags links from port to port (a port press without travel picks the
// preview), drags a link off an input to remove it, pans, and opens the add menu or
// a node menu. Links and the preview it changes itself through Graph, then calls
// onGraphChanged; adding, cloning, deleting and saving go to the application's hooks.
// No zoom: one point per graph unit, shifted by panOffset.
//
// Owns its boxes (child views) and its one menu; borrows the graph, which outlives
// every build that bound it (the application rebuilds or clears the editor before it
// destroys a graph or a node: takeBox, build). `boxes` follows graph order; a
// connection is only made to a target that passed Graph::canConnect at the last drag
// step. User-interface thread only.
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "nodes/nodeFactory.h"
#include "nodes/portSets.h"
#include "ui/controls/contextMenu.h"
#include "ui/view.h"

namespace kelvo {
class Graph;
class Node;
struct Port;
}  // namespace kelvo

namespace kelvo::ui {

class NodeEditor : public View {
public:
  class NodeBox;

  static constexpr vec2 kInitialPan{20, 18};
  static constexpr float kGridStep = 24;
  // A port row's height, and the title row above the first.
  static constexpr float kPortRow = 20;
  // A press this near a connector starts a link; a connector this near the pointer
  // (strictly) is the drop target.
  static constexpr float kPortPressRadius = 12;
  static constexpr float kTargetRadius = 16;
  // Travel up to this is a click, not a drag.
  static constexpr float kClickTravel = 4;
  // Cards the program places start this far from the visible top-left corner.
  static constexpr vec2 kPlaceOrigin{24, 24};

  NodeEditor();
  ~NodeEditor() override;

  // The add menu's rows, in menu order.
  void setNodeTypes(std::vector<NodeType> types);
  // Rebuilds every box for the graph: the selection survives a rebuild of the same
  // graph (minus nodes gone) and is cleared for another; the pan comes from the graph.
  void build(Graph& graph);
  // A box for a node just added, as the last child. Throws what the box throws.
  NodeBox& addBox(Node& node);
  // Forgets the node's box (drag state touching it, its selection) and returns it for
  // the caller to remove and destroy; null when the node has none.
  NodeBox* takeBox(Node& node);
  void setSelection(const std::vector<std::string>& ids);
  // Hands the selected ids, in graph order, to onDelete.
  void deleteSelected();
  // Moves the graph (and every box) by delta; the graph stores the new pan.
  void pan(vec2 delta);
  // Centres the bounding rectangle of the boxes in the editor.
  void fitView();
  // Where the node's card, at the size the last layout gave it, covers no other card:
  // the first free place in view in columns from the visible top-left corner, else
  // beside every card (ui/views/cardPlace.h). Graph coordinates.
  vec2 freePlace(const Node& node) const;
  // A port's connector in editor coordinates; (0, 0) when its node has no box.
  vec2 portPoint(const Port& port) const;
  // The port's color by its kind and the domain the graph resolves for it, from the
  // domain sets taken once per draw.
  vec4 linkColor(const Port& port) const;
  bool selected(const Node& node) const;
  NodeBox* findBox(const Node* node) const;
  void selectOnly(Node& node);

  // Gestures, called by the boxes and their port views.
  void selectForInteraction(Node& node, bool control, bool shift);
  void selectClick(Node& node, bool control, bool shift);
  void moveSelection(vec2 delta);
  void beginConnection(Port& port);
  void dragConnection(vec2 delta);
  void endConnection();
  // The node menu at `pointer` (the box's coordinates: the box shows it).
  void openNodeMenu(Node& node, vec2 pointer);
  // Removes every link into or out of the listed nodes.
  void disconnectSelected(const std::vector<std::string>& ids);
  // The nearest connector across from the drag source within kTargetRadius; with
  // compatibleOnly, only those Graph::canConnect accepts.
  Port* findConnectionPort(bool compatibleOnly) const;

  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;
  void drawOverlay(Canvas& canvas) override;
  void press() override;
  void release() override;
  void click() override;
  void secondaryClick() override;
  void drag(vec2 delta) override;
  bool popupOpen() const override;
  void dismissPopup() override;
  void placePopup(vec2 origin, vec2 viewport) override;
  bool popupContains(vec2 local) const override;
  void drawPopup(Canvas& canvas) override;

  std::function<void()> onGraphChanged;
  std::function<void(const std::string& typeId, vec2 position)> onAddNode;
  std::function<bool(const std::string& typeId)> canCreate;
  std::function<void(const std::vector<std::string>& ids)> onClone;
  std::function<void(const std::vector<std::string>& ids)> onDelete;
  std::function<void()> onSaveFlow;
  Graph* graph = nullptr;
  std::vector<NodeBox*> boxes;
  vec2 panOffset = kInitialPan;
  Port* dragSource = nullptr;
  Port* dragTarget = nullptr;
  Port* dragHovered = nullptr;
  vec2 dragPoint;
  float dragDistance = 0;
  ContextMenu menu;
  std::vector<NodeType> nodeTypes;
  vec2 marqueeStart;
  vec2 marqueeEnd;
  float marqueeDistance = 0;
  bool marqueeActive = false;
  std::unordered_set<std::string> selection;
  std::unordered_set<std::string> pressSelection;

private:
  // The selected ids in graph order.
  std::vector<std::string> selectedInGraphOrder() const;
  void updateMarqueeSelection();
  void clearDrag();
  void drawGrid(Canvas& canvas) const;
  // The links, the drag link and then every connector, over the boxes.
  void drawLinks(Canvas& canvas) const;

  // The graph's domain sets as this draw found them; coloring each port by its own
  // flood would cost a frame time quadratic in the graph's size.
  mutable std::optional<PortSets> domains_;
};

}  // namespace kelvo::ui
