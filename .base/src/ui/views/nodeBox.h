#pragma once
// ui::NodeEditor::NodeBox: one node in the node editor: the node's card (built by the
// node, or a plain card titled with its type name) with one connector view per input
// on the left half and per output on the right half, a 20-point row each under the
// card's title. The box's own area is transparent and takes no presses, so a press
// beside the card reaches the editor. A node menu opened from the box is the box's
// popup: the box forwards the popup protocol to the editor's menu.
//
// Owns its card and connector views (children: the card first); borrows the editor
// (its parent) and the node, which outlive it. User-interface thread only.
#include <vector>

#include "ui/views/nodeEditor.h"

namespace kelvo::ui {

class NodeCard;

class NodeEditor::NodeBox : public View {
public:
  // Builds the node's card; throws error_t "node view must contain exactly one card"
  // or "node view must be a NodeCard" (the node forgets its views first).
  NodeBox(NodeEditor& editor, Node& node);

  // The connector of input (or output) view i, in editor coordinates.
  vec2 inputPoint(int i) const;
  vec2 outputPoint(int i) const;

  // The connector dots and rings of every port, in the editor's coordinates.
  void drawConnectors(Canvas& canvas) const;

  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;
  void click() override;
  void secondaryClick() override;
  bool popupOpen() const override;
  void dismissPopup() override;
  void placePopup(vec2 origin, vec2 viewport) override;
  bool popupContains(vec2 local) const override;
  void drawPopup(Canvas& canvas) override;

  NodeEditor& editor;
  Node& node;
  NodeCard* card = nullptr;
  std::vector<View*> inputViews;
  std::vector<View*> outputViews;
};

}  // namespace kelvo::ui
