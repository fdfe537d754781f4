#pragma once
// CropTool and CropHandle: the Transform node's viewport tool. The tool lies exactly
// over the displayed image (the viewport's tool surface sizes it), so the normalised
// crop rectangle maps linearly onto it: it shades the outside of the rectangle, draws
// thirds and a border, and holds a move handle, eight edge and corner handles, and a
// row of controls (the "Rotate" slider, the flips, "Full frame" and "Close"), bound to
// the node's angle and flips. Dragging a handle edits the tool's copy of the rectangle
// and hands it to the node, which applies its own limits; the handles follow the copy
// at the next layout. The arithmetic lives in nodes/cropToolLayout.h.
//
// The tool owns its children; it borrows the node, which outlives it (the node hands
// the tool back through takeChrome before it goes). Used by NodeTransform only.
// User-interface thread only.
#include "common/vecmath.h"
#include "ui/view.h"

namespace kelvo {

class NodeTransform;

namespace ui {
class Button;
class Slider;
}  // namespace ui

class CropTool;

class CropHandle : public ui::View {
public:
  CropHandle(CropTool& tool, int index);

  void draw(ui::Canvas& canvas) override;
  void press() override;
  void drag(vec2 delta) override;
  CursorStyle cursorStyle() const override;

  int index() const { return index_; }

private:
  CropTool& tool_;
  int index_;
};

class CropTool : public ui::View {
public:
  explicit CropTool(NodeTransform& node);

  // Places the handles on the rectangle and the row of controls for the tool's size.
  void layout(const ui::Font& font) override;
  void draw(ui::Canvas& canvas) override;

  NodeTransform& node;
  vec4 rect;        // the tool's copy of the crop rectangle
  vec4 pressRect;   // the rectangle when the current handle drag began
  vec2 dragTotal;   // points dragged since that press
  CropHandle* handles[9] = {};
  ui::Button* fullFrame = nullptr;
  ui::Button* flipHorizontal = nullptr;
  ui::Button* flipVertical = nullptr;
  ui::Slider* rotate = nullptr;
  ui::Button* close = nullptr;
};

}  // namespace kelvo
