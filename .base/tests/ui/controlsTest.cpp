// The basic widgets without a GPU, measured with the synthetic font (8 points per code
// point, lines 14 high): label measuring, vertical layout and scrolling, segments,
// combo items and list placement, slider drags, detents and switch, the stat table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/platform.h"
#include "keyState.h"
#include "syntheticFont.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/column.h"
#include "ui/controls/combo.h"
#include "ui/controls/label.h"
#include "ui/controls/segmented.h"
#include "ui/controls/slider.h"
#include "ui/controls/statTable.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ControlsTest : public ::testing::Test {
protected:
  Font font = test::syntheticFont();
};

TEST_F(ControlsTest, LabelMeasuresOneLineOrItsWrappedLines) {
  Label label;
  label.text = "two words";
  EXPECT_EQ(label.measure(font, 60).y, 14);
  label.overflow = Overflow::Wrap;
  EXPECT_EQ(label.measure(font, 60).y, 28);
  EXPECT_EQ(label.measure(font, 60).x, 60);
  EXPECT_EQ(label.measure(font, 0).y, 14);  // no width to wrap in: one line
  label.text = "a\nb\nc\n";
  EXPECT_EQ(label.measure(font, 100).y, 42);

  // A bound label reads its text again each time it is measured.
  std::string source = "one";
  label.textOf = [&] { return source; };
  EXPECT_EQ(label.measure(font, 100).y, 14);
  source = "one\ntwo";
  EXPECT_EQ(label.measure(font, 100).y, 28);
  EXPECT_EQ(label.text, "one\ntwo");
}

TEST_F(ControlsTest, CutLabelShowsItsWholeTextAsTooltip) {
  const std::string failure = "failed to open '/tmp/abc/defgh.fits': no such file";  // 400 wide
  Label label;
  label.textOf = [&] { return failure; };
  label.overflow = Overflow::EllipsisPath;
  label.size = {200, 14};
  label.layout(font);
  EXPECT_EQ(label.tooltipText(), "");  // only when asked for
  label.tooltipWhenCut = true;
  EXPECT_EQ(label.tooltipText(), failure);
  EXPECT_EQ(label.tooltipAt({10, 5}), &label);
  label.size = {400, 14};
  label.layout(font);
  EXPECT_EQ(label.tooltipText(), "");
  EXPECT_EQ(label.tooltipAt({10, 5}), nullptr);
}

TEST_F(ControlsTest, ColumnStacksVisibleChildrenBetweenMargins) {
  Column column;
  EXPECT_EQ(column.measure(font, 200).y, 12);  // empty: one margin
  Label& label = column.add<Label>();
  Button& hiddenButton = column.add<Button>();
  hiddenButton.hidden = true;
  Button& button = column.add<Button>();
  EXPECT_EQ(column.measure(font, 200).y, 12 + 14 + 8 + 20 + 12);

  column.size = {200, 5};
  column.layout(font);
  EXPECT_EQ(column.size.y, 66);
  EXPECT_EQ(column.size.x, 200);
  EXPECT_EQ(label.pos.x, 12);
  EXPECT_EQ(label.pos.y, 12);
  EXPECT_EQ(label.size.x, 176);
  EXPECT_EQ(label.size.y, 14);
  EXPECT_EQ(button.pos.y, 34);
  EXPECT_EQ(button.size.y, 20);

  // Narrower than its margins: the children get no width, never a negative one.
  column.size = {10, 0};
  column.layout(font);
  EXPECT_EQ(label.size.x, 0);

  // A bound visibility is read again whenever the column measures or lays out.
  bool shown = false;
  hiddenButton.hiddenOf = [&] { return !shown; };
  EXPECT_EQ(column.measure(font, 200).y, 66);
  shown = true;
  EXPECT_EQ(column.measure(font, 200).y, 66 + 20 + 8);
  column.size = {200, 0};
  column.layout(font);
  EXPECT_FALSE(hiddenButton.hidden);
  EXPECT_EQ(hiddenButton.pos.y, 34);
  EXPECT_EQ(button.pos.y, 62);

  // So is a bound enabled state: a disabled child is not picked.
  bool editable = false;
  button.interactive = true;
  button.enabledOf = [&] { return editable; };
  column.layout(font);
  EXPECT_FALSE(button.enabled);
  EXPECT_EQ(column.pick(button.pos + vec2{4, 4}), nullptr);
  editable = true;
  column.layout(font);
  EXPECT_EQ(column.pick(button.pos + vec2{4, 4}), &button);
}

// A view whose measured height is whatever the test sets.
struct Measured : View {
  vec2 measure(const Font& /*font*/, float width) override { return {width, height}; }
  float height = 0;
};

TEST_F(ControlsTest, NonFiniteMeasuredHeightsLayOutAsZero) {
  Column column;
  column.margin = 0;
  column.spacing = 0;
  Measured& bad = column.add<Measured>();
  bad.height = kNaN;
  Measured& after = column.add<Measured>();
  after.height = 10;
  column.size = {100, 0};
  column.layout(font);
  EXPECT_EQ(bad.size.y, 0);
  EXPECT_EQ(after.pos.y, 0);
  EXPECT_EQ(column.size.y, 10);
  bad.height = -std::numeric_limits<float>::infinity();
  column.layout(font);
  EXPECT_EQ(column.size.y, 10);
}

TEST_F(ControlsTest, StackScrollsWithinItsContent) {
  Stack stack;
  stack.size = {100, 50};
  std::vector<Button*> buttons;
  for (int i = 0; i < 3; ++i) buttons.push_back(&stack.add<Button>());  // 60 points of content
  struct Case {
    float scroll;
    float expected;
  } cases[] = {{0, 0}, {4, 4}, {100, 10}, {-5, 0}, {kNaN, 0}};
  for (const Case& c : cases) {
    stack.scroll = c.scroll;
    stack.layout(font);
    EXPECT_EQ(stack.scroll, c.expected) << c.scroll;
    EXPECT_EQ(buttons[0]->pos.y, -c.expected);
    EXPECT_EQ(buttons[2]->pos.y, 40 - c.expected);
    EXPECT_EQ(stack.size.y, 50);  // keeps its size
  }
  stack.scroll = 0;
  stack.scrollBy(-6);  // the wheel down: content moves up
  stack.layout(font);
  EXPECT_EQ(stack.scroll, 6);
  stack.scrollBy(-100);
  stack.layout(font);
  EXPECT_EQ(stack.scroll, 10);
}

TEST_F(ControlsTest, SegmentedPicksBySharesOfItsWidth) {
  Segmented segmented;
  EXPECT_EQ(segmented.indexAt(5), -1);
  segmented.add("One", "");
  segmented.add("Two", "second");
  segmented.add("Three", "");
  EXPECT_EQ(segmented.indexAt(5), -1);  // no width yet
  segmented.size = {90, 20};
  struct Case {
    float x;
    int index;
  } cases[] = {{-5, 0}, {0, 0}, {29.9f, 0}, {30, 1}, {89.9f, 2}, {200, 2}, {kNaN, 0}};
  for (const Case& c : cases) EXPECT_EQ(segmented.indexAt(c.x), c.index) << c.x;

  std::vector<int> changes;
  segmented.onChange = [&](int i) { changes.push_back(i); };
  segmented.pointer = {70, 5};
  segmented.click();
  segmented.click();  // the same segment again: no change
  EXPECT_EQ(segmented.selected, 2);
  EXPECT_EQ(changes, std::vector<int>{2});

  // Tooltips per segment, else the view's own.
  EXPECT_EQ(segmented.tooltipAt({40, 5}), &segmented);
  EXPECT_EQ(segmented.tooltipText(), "second");
  EXPECT_EQ(segmented.tooltipAt({10, 5}), nullptr);
  segmented.tooltip = "whole";
  EXPECT_EQ(segmented.tooltipAt({10, 5}), &segmented);
  EXPECT_EQ(segmented.tooltipText(), "whole");
  EXPECT_EQ(segmented.tooltipAt({95, 5}), nullptr);
  EXPECT_EQ(segmented.tooltipSegment, -1);
}

TEST_F(ControlsTest, ComboKeepsItsIndexOnAnItem) {
  Combo combo;
  int changes = 0;
  combo.onChange = [&](int) { ++changes; };
  combo.setItems({});
  EXPECT_EQ(combo.index, -1);
  combo.click();  // no items: never opens
  EXPECT_FALSE(combo.isOpen);
  combo.setItems({"a", "b", "c"});
  EXPECT_EQ(combo.index, 0);
  combo.setIndex(2);
  combo.setItems({"a", "b"});  // shorter: the last item
  EXPECT_EQ(combo.index, 1);
  combo.setIndex(-4);
  EXPECT_EQ(combo.index, 0);
  combo.setIndex(9);
  EXPECT_EQ(combo.index, 1);
  EXPECT_EQ(changes, 0);

  // A bound selection is read again, kept on an item, and never reported.
  int bound = 0;
  combo.indexOf = [&] { return bound; };
  EXPECT_EQ(combo.shownIndex(), 0);
  bound = 7;
  combo.click();  // opens on the bound item
  EXPECT_EQ(combo.index, 1);
  EXPECT_TRUE(combo.isOpen);
  EXPECT_EQ(changes, 0);

  // A bound list is read again before the selection, which then stays on an item.
  std::vector<std::string> list{"x", "y", "z"};
  combo.itemsOf = [&] { return list; };
  bound = 2;
  EXPECT_EQ(combo.shownIndex(), 2);
  list = {"x"};
  EXPECT_EQ(combo.shownIndex(), 0);
  EXPECT_EQ(combo.items, (std::vector<std::string>{"x"}));
  EXPECT_EQ(changes, 0);
}

TEST_F(ControlsTest, ComboListStaysInsideTheWindow) {
  struct Case {
    const char* what;
    vec2 origin;
    vec2 viewport;
    int index;
    vec2 expected;
  } cases[] = {
      {"room all around: selected item over the combo", {150, 150}, {400, 300}, 2, {0, -40}},
      {"left edge", {0, 150}, {400, 300}, 0, {4, 0}},
      {"right edge", {350, 150}, {400, 300}, 0, {-54, 0}},
      {"top edge", {150, 10}, {400, 300}, 4, {0, -6}},
      {"bottom edge: ends 4 points above it", {150, 290}, {400, 300}, 0, {0, -94}},
      {"taller than the window: the top margin wins", {150, 20}, {400, 60}, 0, {0, -16}},
      {"wider than the window: the left margin wins", {10, 150}, {80, 300}, 0, {-6, 0}},
  };
  for (const Case& c : cases) {
    Combo combo;
    combo.size = {100, 20};
    combo.setItems({"a", "b", "c", "d", "e"});  // a list of 100 x 100
    combo.setIndex(c.index);
    combo.isOpen = true;
    combo.placePopup(c.origin, c.viewport);
    EXPECT_EQ(combo.popupOrigin.x, c.expected.x) << c.what;
    EXPECT_EQ(combo.popupOrigin.y, c.expected.y) << c.what;
    EXPECT_TRUE(combo.popupContains(c.expected)) << c.what;
    EXPECT_FALSE(combo.popupContains(c.expected + vec2{100, 0})) << c.what;
    EXPECT_FALSE(combo.popupContains(c.expected + vec2{0, 100})) << c.what;
  }
}

TEST_F(ControlsTest, ComboClickSelectsTheItemUnderThePointer) {
  Combo combo;
  combo.size = {100, 20};
  combo.setItems({"a", "b", "c"});
  std::vector<int> changes;
  combo.onChange = [&](int i) { changes.push_back(i); };
  combo.click();
  ASSERT_TRUE(combo.popupOpen());
  combo.placePopup({100, 100}, {400, 300});
  struct Case {
    float y;
    int index;
  } rows[] = {{45, 2}, {45, 2}, {-1, 2}, {5, 0}};  // a repeat, and a row off the list
  for (const Case& r : rows) {
    if (!combo.isOpen) combo.click();
    combo.pointer = {50, r.y};
    combo.click();
    EXPECT_FALSE(combo.isOpen);
    EXPECT_EQ(combo.index, r.index) << r.y;
  }
  EXPECT_EQ(changes, (std::vector<int>{2, 0}));
}

// A slider of 100 x 18 over [0, 10] with detents at 0 and 1: 5 points of travel is 0.5.
class SliderTest : public ::testing::Test {
protected:
  SliderTest() {
    slider.size = {100, 18};
    slider.max = 10;
    slider.onChange = [this](float v) { changes.push_back(v); };
  }
  ~SliderTest() override { setKeyState(Key::Option, false); }

  void gesture(float start, std::initializer_list<float> moves) {
    slider.value = start;
    slider.pointer = {50, 5};
    slider.press();
    for (float dx : moves) slider.drag({dx, 3});
    slider.release();
  }

  Slider slider;
  std::vector<float> changes;
};

TEST_F(SliderTest, DragCoversTheRangeOverTheTrack) {
  gesture(2, {10});
  EXPECT_FLOAT_EQ(slider.value, 3);
  gesture(2, {30, 50, 40});  // past max: stops there, and the way back starts at max
  EXPECT_FLOAT_EQ(slider.value, 10);
  EXPECT_FLOAT_EQ(slider.dragValue, 10);
  gesture(10, {200, -10});
  EXPECT_FLOAT_EQ(slider.value, 9);
  slider.sensitivity = 0.5f;
  gesture(0, {20});
  EXPECT_FLOAT_EQ(slider.value, 1);

  changes.clear();
  slider.min = slider.max = 4;  // an empty range changes nothing
  gesture(4, {30});
  EXPECT_EQ(slider.value, 4);
  EXPECT_TRUE(changes.empty());

  // A bound upper end is read when the drag starts.
  float top = 8;
  slider.maxOf = [&] { return top; };
  slider.sensitivity = 1;
  gesture(4, {100});
  EXPECT_FLOAT_EQ(slider.value, 8);
  top = 6;
  gesture(4, {100});
  EXPECT_FLOAT_EQ(slider.value, 6);
  EXPECT_EQ(slider.max, 6);
}

TEST_F(SliderTest, BoundSliderShowsItsParameterUnlessHeld) {
  float parameter = 4;
  bool on = false;
  slider.bind([&] { return parameter; }, [&](float v) { parameter = v; });
  slider.getOn = [&] { return on; };
  slider.labelOf = [&] { return parameter > 5 ? std::string("High") : std::string("Low"); };
  EXPECT_FLOAT_EQ(slider.shownValue(), 4);
  EXPECT_EQ(slider.shownLabel(), "Low");
  EXPECT_FALSE(slider.shownOn());

  // A drag starts from the parameter, not from a stale `value`, and sets it.
  slider.value = 0;
  slider.pointer = {50, 5};
  slider.press();
  slider.drag({20, 0});
  parameter = 1;  // changed elsewhere mid-drag: the held slider keeps the user's value
  EXPECT_FLOAT_EQ(slider.shownValue(), 6);
  slider.release();
  EXPECT_FLOAT_EQ(slider.shownValue(), 1);
  parameter = 7;
  EXPECT_EQ(slider.shownLabel(), "High");

  // The switch toggles from what it shows.
  slider.hasSwitch = true;
  slider.pointer = {5, 5};
  slider.press();
  slider.click();
  slider.release();
  EXPECT_TRUE(slider.switchOn);
}

TEST_F(SliderTest, DetentsSnapUnlessOptionIsHeld) {
  slider.detents = {0, 1};
  struct Case {
    const char* what;
    float start;
    std::vector<float> moves;
    bool option;
    float expected;
  } cases[] = {
      {"within 0.5 of 1", 3, {-22}, false, 1},
      {"still within, creeping", 3, {-22, -2}, false, 1},
      {"leaving needs the full distance", 3, {-22, -2, -2}, false, 0},
      {"first detent in list order", 3, {-25}, false, 0},
      {"between detents", 3, {-10}, false, 2},
      {"option held: no snapping", 3, {-22}, true, 0.8f},
  };
  for (const Case& c : cases) {
    setKeyState(Key::Option, c.option);
    slider.value = c.start;
    slider.pointer = {50, 5};
    slider.press();
    for (float dx : c.moves) slider.drag({dx, 0});
    slider.release();
    EXPECT_NEAR(slider.value, c.expected, 1e-5) << c.what;
  }
}

TEST_F(SliderTest, SwitchZoneTogglesAndNeverChangesTheValue) {
  slider.hasSwitch = true;
  std::vector<bool> toggles;
  int presses = 0, releases = 0;
  slider.onToggle = [&](bool on) { toggles.push_back(on); };
  slider.onPress = [&] { ++presses; };
  slider.onRelease = [&] { ++releases; };

  slider.value = 5;
  slider.pointer = {10, 5};
  EXPECT_EQ(slider.cursorStyle(), CursorStyle::arrow);
  slider.press();
  EXPECT_TRUE(slider.switchPressed);
  slider.drag({40, 0});
  slider.click();
  slider.release();
  EXPECT_EQ(slider.value, 5);
  EXPECT_FALSE(slider.switchOn);
  EXPECT_EQ(toggles, std::vector<bool>{false});
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);

  // Pressed in the zone, released beyond it: no toggle.
  slider.press();
  slider.pointer = {60, 5};
  slider.click();
  slider.release();
  EXPECT_FALSE(slider.switchOn);

  // Outside the zone the track is 74 points: 7.4 points of drag is one unit.
  slider.pointer = {60, 5};
  EXPECT_EQ(slider.cursorStyle(), CursorStyle::sliderMove);
  slider.press();
  EXPECT_FALSE(slider.switchPressed);
  slider.drag({7.4f, 0});
  slider.click();
  slider.release();
  EXPECT_FLOAT_EQ(slider.value, 6);
  EXPECT_EQ(toggles.size(), 1u);
}

TEST_F(SliderTest, GestureThroughTheContext) {
  Context context(test::syntheticFont());
  context.resize(300, 100);
  View& panel = context.root()->add<View>();
  Slider& s = panel.add<Slider>();
  s.pos = {20, 20};
  s.size = {100, 18};
  s.max = 10;
  std::vector<std::string> events;
  s.onPress = [&] { events.push_back("press"); };
  s.onChange = [&](float v) { events.push_back("change " + std::to_string(int(std::lround(v)))); };
  s.onRelease = [&] { events.push_back("release"); };

  context.pointerDown({50, 25}, false, false);
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sliderMove);
  context.pointerMove({70, 25});
  context.pointerMove({250, 25});  // far beyond the slider: still dragging it
  context.pointerUp({250, 25});
  EXPECT_EQ(events, (std::vector<std::string>{"press", "change 2", "change 10", "release"}));
}

TEST_F(SliderTest, NonFiniteValueIsTakenAsItsNearestValue) {
  slider.value = kNaN;
  EXPECT_EQ(slider.valueText(), "0.00");
  slider.suffix = "%";
  slider.value = std::numeric_limits<float>::infinity();
  EXPECT_EQ(slider.valueText(), "10.00%");
  gesture(kNaN, {10});
  EXPECT_FLOAT_EQ(slider.value, 1);
  slider.sensitivity = kNaN;  // an unusable step leaves the value alone
  gesture(4, {10});
  EXPECT_EQ(slider.value, 4);
  EXPECT_TRUE(std::isfinite(slider.dragValue));
}

TEST_F(ControlsTest, StatTableCutsValuesBeforeTheirNames) {
  StatTable table;
  EXPECT_EQ(table.measure(font, 120).y, 0);
  Label& first = table.add("Name");  // 32 wide
  first.text = "a long value text";  // 136 wide
  Label& second = table.add("RMS");
  second.text = "0.5";
  EXPECT_EQ(table.measure(font, 120).y, 14 + 2 + 14);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].first->text, "Name");
  EXPECT_EQ(first.overflow, Overflow::EllipsisEnd);
  EXPECT_EQ(first.color.x, kLabelText.x);

  table.size = {120, 30};
  table.layout(font);
  EXPECT_EQ(table.rows[0].first->size.x, 32);
  EXPECT_EQ(first.size.x, 120 - 32 - 6);
  EXPECT_EQ(first.pos.x, 32 + 6);
  EXPECT_EQ(second.pos.x, 120 - 24);
  EXPECT_EQ(second.pos.y, 16);
  EXPECT_EQ(second.size.y, 14);

  // A bound value is read again before the table lays it out.
  second.textOf = [] { return std::string("0.25"); };
  table.layout(font);
  EXPECT_EQ(second.pos.x, 120 - 32);

  // Narrower than the name: the name is cut, the value gets nothing.
  table.size = {20, 30};
  table.layout(font);
  EXPECT_EQ(table.rows[0].first->size.x, 20);
  EXPECT_EQ(first.size.x, 0);
}

// A bound visibility is read by any parent as it lays out (not only by columns); a
// bound tooltip and a bound icon are read whenever they are asked for.
TEST_F(ControlsTest, BoundVisibilityTooltipAndIconAreReadAgain) {
  View parent;
  parent.size = {100, 100};
  Button& button = parent.add<Button>();
  button.size = {100, 100};
  bool on = false;
  button.hiddenOf = [&] { return !on; };
  parent.layout(font);
  EXPECT_TRUE(button.hidden);
  on = true;
  parent.layout(font);
  EXPECT_FALSE(button.hidden);

  button.tooltipOf = [&] { return std::string(on ? "Disable" : ""); };
  EXPECT_EQ(parent.tooltipAt({10, 10}), &button);
  EXPECT_EQ(button.tooltipText(), "Disable");
  on = false;
  EXPECT_EQ(parent.tooltipAt({10, 10}), nullptr);

  const Icon lit{}, dark{};
  button.iconOf = [&] { return on ? &lit : &dark; };
  EXPECT_EQ(button.shownIcon(), &dark);
  on = true;
  EXPECT_EQ(button.shownIcon(), &lit);
  EXPECT_EQ(button.icon, &lit);
}

TEST_F(ControlsTest, DisabledButtonDoesNotClick) {
  Button button;
  int clicks = 0;
  button.onClick = [&] { ++clicks; };
  button.click();
  button.enabled = false;
  button.click();
  EXPECT_EQ(clicks, 1);
  Button unset;
  unset.click();  // no hook: nothing
}

}  // namespace
}  // namespace kelvo::ui
