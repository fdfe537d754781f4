#pragma once
// ui::NodeCard: the card every node shows in the node editor: a 20-point header with
// the title and an optional header button at its right end (the node's icon action, or
// its enable switch), room for the port rows under it (`portsHeight`, set by the
// editor), and the `body` column for the node's controls.
//
// Gestures: a press in the header (off the header button) drags the card through
// onDrag; a release within 4 points of travel is also a click (onClick with the
// modifiers of the press); a press and release both on the header button runs the icon
// action or flips the switch. The header (title, tooltip, icon) is either set or bound:
// a bound card reads it again whenever it is laid out or drawn. Owns its body column.
// Owned by its parent (the editor's node box); user-interface thread only.
#include <functional>
#include <string>

#include "ui/controls/column.h"
#include "ui/view.h"

namespace kelvo::ui {

// What a card's header shows.
struct CardHeader {
  std::string title;
  std::string tooltip;
  const char* iconName = nullptr;  // an icon of the atlas
};

class NodeCard : public View {
public:
  static constexpr float kHeaderHeight = 20;

  NodeCard();

  // Whether p (card coordinates) is on the header button, when the card has one.
  bool headerButton(vec2 p) const;
  // `title`, `tooltip` and `iconName`, read again from `headerOf` when it is bound.
  void refreshHeader();

  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;
  void press() override;
  void drag(vec2 delta) override;
  void release() override;
  void click() override;
  CursorStyle cursorStyle() const override;

  std::string title;
  float portsHeight = 0;
  const char* iconName = nullptr;  // an icon of the atlas
  bool hasToggle = false;
  bool toggleOn = true;
  bool highlighted = false;  // the node holds the preview
  std::function<CardHeader()> headerOf;  // when set, the header shown
  std::function<void()> onIcon;
  std::function<void(bool)> onToggle;
  std::function<void(vec2)> onDrag;
  std::function<void(bool control, bool shift)> onPress;
  std::function<void(bool control, bool shift)> onClick;
  Column* body = nullptr;
  bool dragging = false;
  bool headerPressed = false;
  float dragDistance = 0;

private:
  float ports() const;
};

}  // namespace kelvo::ui
