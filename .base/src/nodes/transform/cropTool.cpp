/*
 * Builds the crop tool's views and connects them to NodeTransform. The constructor creates the
 * nine handles and the control row and binds each control to the node. layout places the views
 * from cropToolLayout's boxes, and draw paints the shading, thirds and border around the tool's
 * copy of the rectangle. A handle drag snapshots the rectangle on press, recomputes it from the
 * total drag with cropDrag on each move, and passes the result to the node.
 */
#include "nodes/transform/cropTool.h"

#include "nodes/transform/cropToolLayout.h"
#include "nodes/transform/nodeTransform.h"
#include "nodes/processingCard.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/slider.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

// A hidden box only hides the view; the view keeps its last position and size.
void place(ui::View& view, const CropBox& box) {
  view.hidden = box.hidden;
  if (box.hidden) return;
  view.pos = box.pos;
  view.size = box.size;
}

ui::Button& iconButton(ui::View& parent, const char* icon, const char* tooltip) {
  ui::Button& button = parent.add<ui::Button>();
  button.icon = ui::Icons::instance().get(icon);
  button.tooltip = tooltip;
  return button;
}

}  // namespace

CropHandle::CropHandle(CropTool& tool, int index) : tool_(tool), index_(index) { interactive = true; }

void CropHandle::draw(ui::Canvas& canvas) {
  // The move handle covers the whole rectangle, whose border the tool already draws, so it paints
  // nothing itself.
  if (index_ == 0) return;
  canvas.rect({0, 0}, size, ui::kCropFrame, 1);
}

void CropHandle::press() {
  // Recording the rectangle at the press lets each drag step start again from that rectangle with
  // the running total. A drag that hit a limit and comes back therefore recovers, instead of
  // building on clamped steps.
  tool_.pressRect = tool_.rect;
  tool_.dragTotal = {0, 0};
}

void CropHandle::drag(vec2 delta) {
  tool_.dragTotal = tool_.dragTotal + delta;
  tool_.rect = cropDrag(index_, tool_.pressRect, tool_.dragTotal, tool_.size);
  // The node receives every intermediate rectangle, while the tool's copy drives the handle
  // positions at the next layout.
  tool_.node.setCropRect(tool_.rect);
}

CursorStyle CropHandle::cursorStyle() const { return cropHandleCursor(index_); }

CropTool::CropTool(NodeTransform& owner) : node(owner), rect(owner.cropRect()) {
  // Handles are created in index order, so handles[i] holds the handle whose index is i.
  for (int i = 0; i < kCropHandles; ++i) handles[i] = &add<CropHandle>(*this, i);
  fullFrame = &iconButton(*this, "SizeFull", "Full frame");
  fullFrame->onClick = [this] {
    // Resets both the tool's copy and the node to the whole frame.
    rect = {0, 0, 1, 1};
    node.setCropRect(rect);
  };
  flipHorizontal = &iconButton(*this, "FlipH", "Flip horizontal");
  flipHorizontal->onClick = [this] { node.toggleFlipH(); };
  // The button face shows whether the node's flip is currently on.
  flipHorizontal->faceOf = [this] { return node.flipH() ? ui::kControlOnFace : ui::kControlFace; };
  flipVertical = &iconButton(*this, "FlipV", "Flip vertical");
  flipVertical->onClick = [this] { node.toggleFlipV(); };
  flipVertical->faceOf = [this] { return node.flipV() ? ui::kControlOnFace : ui::kControlFace; };

  rotate = &add<ui::Slider>();
  rotate->label = "Rotate";
  rotate->suffix = "\u00b0";
  rotate->min = -180;
  rotate->max = 180;
  rotate->decimals = 1;
  rotate->detents = {-180, -90, 0, 90, 180};
  rotate->sensitivity = 0.25f;
  rotate->tooltip = "Drag to rotate";
  // The slider shows the signed angle, while setAngle wraps any value into one turn; dragging to
  // -90 stores 270.
  rotate->bind([this] { return node.signedAngle(); }, [this](float degrees) { node.setAngle(degrees); });
  holdWhileDragged(node, *rotate);

  close = &iconButton(*this, "Close", "Close");
  // Closing ends editing on the node, and the hiddenOf set in buildTools then hides this tool.
  close->onClick = [this] { node.toggleEdit(); };
}

void CropTool::layout(const ui::Font& font) {
  const CropToolLayout boxes = cropToolLayout(rect, size);
  for (int i = 0; i < kCropHandles; ++i) place(*handles[i], boxes.handles[i]);
  place(*rotate, boxes.slider);
  // This is the same order as the layout's buttons array: the two flips, then "Full frame", then
  // "Close".
  ui::Button* buttons[4] = {flipHorizontal, flipVertical, fullFrame, close};
  for (int i = 0; i < 4; ++i) place(*buttons[i], boxes.buttons[i]);
  // The children are laid out only after their boxes have been set.
  View::layout(font);
}

void CropTool::draw(ui::Canvas& canvas) {
  const float w = size.x, h = size.y;
  // Nothing is drawn until the tool is at least one point in each direction.
  if (w < 1 || h < 1) return;
  const CropEdges e = cropEdges(rect, size);
  // The top and bottom bands span the full width, and the side bands fill only the space between
  // them, so no area is shaded twice.
  canvas.rect({0, 0}, {w, e.top}, ui::kCropShade);
  canvas.rect({0, e.bottom}, {w, h - e.bottom}, ui::kCropShade);
  canvas.rect({0, e.top}, {e.left, e.bottom - e.top}, ui::kCropShade);
  canvas.rect({e.right, e.top}, {w - e.right, e.bottom - e.top}, ui::kCropShade);
  for (int i = 1; i <= 2; ++i) {
    // Thirds lines sit at one and two thirds across the rectangle, snapped to half points; edges
    // at 10 and 310 put them at 110 and 210.
    const float x = cropHalfPoint(e.left + (e.right - e.left) * static_cast<float>(i) / 3);
    const float y = cropHalfPoint(e.top + (e.bottom - e.top) * static_cast<float>(i) / 3);
    canvas.line({x, e.top}, {x, e.bottom}, ui::kCropThirds, 1);
    canvas.line({e.left, y}, {e.right, y}, ui::kCropThirds, 1);
  }
  // The border is four 1-point strips lying just inside the rectangle's edges.
  canvas.rect({e.left, e.top}, {e.right - e.left, 1}, ui::kCropFrame);
  canvas.rect({e.left, e.bottom - 1}, {e.right - e.left, 1}, ui::kCropFrame);
  canvas.rect({e.left, e.top}, {1, e.bottom - e.top}, ui::kCropFrame);
  canvas.rect({e.right - 1, e.top}, {1, e.bottom - e.top}, ui::kCropFrame);
}

}  // namespace kelvo
