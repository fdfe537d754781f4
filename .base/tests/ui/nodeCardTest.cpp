// The node card's layout and gestures through the context: dragging from the header,
// a click within 4 points of travel, the header toggle and icon button.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "syntheticFont.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/nodeCard.h"

namespace kelvo::ui {
namespace {

class NodeCardTest : public ::testing::Test {
protected:
  // A card of 200 x 100 at (10, 10): its header is window y 10..30, its header button
  // window x 184..210.
  NodeCardTest() : context(test::syntheticFont()) {
    context.resize(400, 300);
    View& panel = context.root()->add<View>();
    card = &panel.add<NodeCard>();
    card->pos = {10, 10};
    card->size = {200, 100};
    card->title = "Stretch";
    card->onDrag = [this](vec2 d) { events.push_back("drag " + std::to_string(int(d.x))); };
    card->onClick = [this](bool control, bool shift) {
      events.push_back(std::string("click") + (control ? " control" : "") + (shift ? " shift" : ""));
    };
    card->onPress = [this](bool, bool) { events.push_back("press"); };
  }

  void gesture(vec2 from, vec2 to, bool control = false) {
    context.pointerDown(from, control, false);
    context.pointerMove(to);
    context.pointerUp(to);
  }

  Context context;
  NodeCard* card = nullptr;
  std::vector<std::string> events;
};

TEST_F(NodeCardTest, ThreePointsIsStillAClickFiveIsOnlyADrag) {
  gesture({50, 15}, {53, 15}, true);
  EXPECT_EQ(events, (std::vector<std::string>{"press", "drag 3", "click control"}));
  events.clear();
  gesture({50, 15}, {55, 15});
  EXPECT_EQ(events, (std::vector<std::string>{"press", "drag 5"}));
  EXPECT_FALSE(card->dragging);

  // The body does not drag the card (only header travel counts), so a press there
  // is a click however far the pointer moves on the card.
  events.clear();
  gesture({50, 80}, {60, 80});
  EXPECT_EQ(events, (std::vector<std::string>{"press", "click"}));
}

TEST_F(NodeCardTest, HeaderToggleFlipsOnlyWhenReleasedOnIt) {
  std::vector<bool> toggles;
  card->hasToggle = true;
  card->onToggle = [&](bool on) { toggles.push_back(on); };
  EXPECT_TRUE(card->headerButton({174, 0}));
  EXPECT_FALSE(card->headerButton({173.9f, 0}));
  EXPECT_FALSE(card->headerButton({180, 20}));

  gesture({195, 15}, {195, 15});
  EXPECT_EQ(toggles, std::vector<bool>{false});
  EXPECT_FALSE(card->toggleOn);
  EXPECT_FALSE(card->dragging);
  gesture({195, 15}, {100, 60});  // released elsewhere on the card
  EXPECT_EQ(toggles, std::vector<bool>{false});
  EXPECT_EQ(events.back(), "click");  // still a click on the card

  // With an icon and its action, the button runs the action instead.
  int icons = 0;
  card->iconName = "Load";
  card->onIcon = [&] { ++icons; };
  gesture({195, 15}, {195, 15});
  EXPECT_EQ(icons, 1);
  EXPECT_EQ(toggles.size(), 1u);

  // An icon without an action and no toggle: no header button at all.
  card->hasToggle = false;
  card->onIcon = nullptr;
  EXPECT_FALSE(card->headerButton({195, 5}));

  // A bound header is read again at each layout.
  std::string file;
  card->headerOf = [&] { return CardHeader{file.empty() ? "Image" : file, file, file.empty() ? "Load" : "Folder"}; };
  context.layoutFor(400, 300);
  EXPECT_EQ(card->title, "Image");
  EXPECT_STREQ(card->iconName, "Load");
  file = "m31.fits";
  context.layoutFor(400, 300);
  EXPECT_EQ(card->title, "m31.fits");
  EXPECT_EQ(card->tooltip, "m31.fits");
  EXPECT_STREQ(card->iconName, "Folder");
}

TEST_F(NodeCardTest, CursorOverHeaderAndButton) {
  card->hasToggle = true;
  context.pointerMove({50, 15});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeAll);
  context.pointerMove({195, 15});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
  context.pointerMove({50, 60});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
  card->onDrag = nullptr;  // not draggable: the header is plain
  context.pointerMove({50, 15});
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
}

TEST_F(NodeCardTest, BodyLiesUnderTheHeaderAndThePorts) {
  const Font& font = context.font();
  card->portsHeight = 30;
  EXPECT_EQ(card->body->margin, 6);
  EXPECT_EQ(card->body->background.w, 0);
  EXPECT_EQ(card->measure(font, 200).y, 30 + 20 + 6);  // an empty body is one margin
  card->body->add<Button>();
  EXPECT_EQ(card->measure(font, 200).y, 30 + 20 + 6 + 20 + 6);
  card->layout(font);
  EXPECT_EQ(card->body->pos.y, 50);
  EXPECT_EQ(card->body->size.x, 200);

  card->portsHeight = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(card->measure(font, 200).y, 20 + 32);
  card->layout(font);
  EXPECT_EQ(card->body->pos.y, 20);
}

}  // namespace
}  // namespace kelvo::ui
