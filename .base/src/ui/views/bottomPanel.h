#pragma once
// ui::BottomPanel: the lower panel of the window: a 24-point toolbar row on top (its
// buttons are children the shell places) and the node editor filling the rest.
// Dragging from the toolbar row's empty space resizes the panel: preferredHeight
// stays within [64, max(maxHeight, 64)], maxHeight being the room below the caption
// row that the shell's layout stores. Collapsed, the panel is the toolbar row alone
// and does not resize.
//
// Owns the node editor (its first child) and the toolbar's views. User-interface
// thread only.
#include "ui/view.h"

namespace kelvo::ui {

class NodeEditor;

class BottomPanel : public View {
public:
  static constexpr float kToolbarHeight = 24;
  static constexpr float kMinHeight = 64;

  BottomPanel();

  void layout(const Font& font) override;
  void drawOverlay(Canvas& canvas) override;
  void press() override;
  void release() override;
  void drag(vec2 delta) override;
  CursorStyle cursorStyle() const override;

  NodeEditor* editor = nullptr;
  float preferredHeight = 312;
  float maxHeight = 312;
  bool collapsed = false;
  bool resizing = false;
};

}  // namespace kelvo::ui
