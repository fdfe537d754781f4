// The cards of the Adjustments, Sharpen and Blend nodes: one card with the enable
// switch, the controls of each node's table, controls that set the parameters and
// parameters that show on the controls, and `adjusting` raised while a slider is held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/tone/nodeSharpen.h"
#include "ui/controls/column.h"
#include "ui/controls/combo.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {
namespace {

// The one card buildView left in `box`.
ui::NodeCard& onlyCard(ui::View& box) {
  // dynamic_cast yields null if the one child is not a NodeCard, and the check below reports it.
  EXPECT_EQ(box.children.size(), 1u);
  auto* card = dynamic_cast<ui::NodeCard*>(box.children.at(0).get());
  EXPECT_NE(card, nullptr);
  return *card;
}

// Collects only direct children of the card body, in the order buildView added them; the tests
// index the result by that order.
template <class T>
std::vector<T*> controls(ui::NodeCard& card) {
  std::vector<T*> found;
  for (const auto& child : card.body->children)
    if (auto* control = dynamic_cast<T*>(child.get())) found.push_back(control);
  return found;
}

// The enable switch shows the flag and turns the node off and on, leaving `adjusting`
// lowered afterwards.
void expectEnableSwitch(Node& node, ui::NodeCard& card, const char* title) {
  EXPECT_EQ(card.title, title);
  EXPECT_TRUE(card.hasToggle);
  EXPECT_TRUE(card.toggleOn);
  // Clears the flag first so that the check after the toggle sees only the toggle's change.
  node.takeParametersDirty();
  card.onToggle(false);
  EXPECT_FALSE(node.enabled);
  EXPECT_TRUE(node.takeParametersDirty());
  EXPECT_FALSE(node.adjusting);
  card.onToggle(true);
  EXPECT_TRUE(node.enabled);
}

// Press raises `adjusting`, release lowers it.
void expectHeldWhileDragged(Node& node, ui::Slider& slider) {
  slider.onPress();
  EXPECT_TRUE(node.adjusting) << slider.label;
  slider.onRelease();
  EXPECT_FALSE(node.adjusting) << slider.label;
}

TEST(ToneCardsTest, AdjustmentsShowsFiveSlidersOfItsTable) {
  NodeAdjustments node(test::gpu());
  // Green 0.5 shows as 50: the sliders show parameters times 100, except saturation.
  node.setGreen(0.5f);
  ui::View box;
  node.buildView(box);
  ui::NodeCard& card = onlyCard(box);
  expectEnableSwitch(node, card, "Adjustments");

  const std::vector<ui::Slider*> sliders = controls<ui::Slider>(card);
  ASSERT_EQ(sliders.size(), 5u);
  struct Expected {
    const char* label;
    float min, max, value;
    const char* suffix;
    int decimals;
    bool gradient;
  };
  // Each row gives label, range, shown value, suffix, decimals and whether a gradient is drawn.
  // SCNR's 0 to 100 covers green's [0, 1]; temp and tint's ±100 cover ±1.
  const Expected expected[] = {{"SCNR", 0, 100, 50, "%", 0, false},
                               {"Temp", -100, 100, 0, "", 1, true},
                               {"Tint", -100, 100, 0, "", 1, true},
                               {"Vibrance", -100, 100, 0, "", 1, false},
                               {"Saturation", 0, 10, 1, "", 1, false}};
  for (size_t i = 0; i < 5; ++i) {
    const ui::Slider& s = *sliders[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.label, e.label);
    EXPECT_EQ(s.min, e.min) << e.label;
    EXPECT_EQ(s.max, e.max) << e.label;
    EXPECT_EQ(s.shownValue(), e.value) << e.label;
    EXPECT_EQ(s.suffix, e.suffix) << e.label;
    EXPECT_EQ(s.decimals, e.decimals) << e.label;
    EXPECT_EQ(s.gradient, e.gradient) << e.label;
    EXPECT_EQ(s.sensitivity, 0.25f) << e.label;
    expectHeldWhileDragged(node, *sliders[i]);
  }
  EXPECT_EQ(sliders[1]->gradientFrom.x, 0.22f);
  EXPECT_EQ(sliders[1]->gradientTo.x, 0.52f);
  EXPECT_EQ(sliders[2]->gradientFrom.y, 0.42f);
  EXPECT_EQ(sliders[2]->gradientTo.z, 0.40f);

  // The slider's value goes back divided by 100, saturation as it is.
  sliders[3]->onChange(-25);
  EXPECT_FLOAT_EQ(node.vibrance(), -0.25f);
  sliders[4]->onChange(2.5f);
  EXPECT_FLOAT_EQ(node.saturation(), 2.5f);
  // The sliders show the clamped value, whatever they last drew.
  node.setGreen(2);
  EXPECT_EQ(sliders[0]->shownValue(), 100);
  node.setTemp(-3);
  EXPECT_EQ(sliders[1]->shownValue(), -100);
  // Green is already 1 after the clamp from 2, so setGreen(1) changes nothing. The slider still
  // shows 100 because shownValue reads the node, not the `value` field.
  sliders[0]->value = 7;
  node.setGreen(1);
  EXPECT_EQ(sliders[0]->shownValue(), 100);

  // After releaseView the node holds no slider, and a later setter just stores the value.
  node.releaseView();
  EXPECT_EQ(node.slider(NodeAdjustments::kGreen), nullptr);
  box.children.clear();
  node.setGreen(0.25f);  // no slider to show it on
  EXPECT_EQ(node.green(), 0.25f);
}

TEST(ToneCardsTest, SharpenShowsAScaleSliderWithASwitchPerScale) {
  NodeSharpen node(test::gpu());
  // Scale index 1 gets weight 1.5 and scale index 2 is switched off; the other weights stay at 0.
  node.setWeight(1, 1.5f);
  node.setScaleEnabled(2, false);
  ui::View box;
  node.buildView(box);
  ui::NodeCard& card = onlyCard(box);
  expectEnableSwitch(node, card, "Sharpen");

  const std::vector<ui::Slider*> sliders = controls<ui::Slider>(card);
  ASSERT_EQ(sliders.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const ui::Slider& s = *sliders[static_cast<size_t>(i)];
    EXPECT_EQ(s.label, "Scale " + std::to_string(i + 1));
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.decimals, 2);
    EXPECT_TRUE(s.hasSwitch);
    EXPECT_EQ(s.shownOn(), i != 2);
    EXPECT_EQ(s.shownValue(), i == 1 ? 1.5f : 0.0f);
    expectHeldWhileDragged(node, *sliders[static_cast<size_t>(i)]);
  }
  sliders[0]->onChange(0.75f);
  EXPECT_EQ(node.weight(0), 0.75f);
  sliders[2]->onToggle(true);
  // One bit per scale: with scale 2 back on, all three bits are set (0b111 = 7).
  EXPECT_EQ(node.onMask(), 7u);
  // A weight of 5 clamps to the slider's maximum of 3.
  node.setWeight(0, 5);
  EXPECT_EQ(sliders[0]->shownValue(), 3);
  node.setScaleEnabled(1, false);
  EXPECT_FALSE(sliders[1]->shownOn());
  node.releaseView();
  EXPECT_EQ(node.slider(0), nullptr);
}

TEST(ToneCardsTest, ACardDestroyedWithoutReleaseLeavesTheSettersHarmless) {
  NodeAdjustments adjustments(test::gpu());
  NodeSharpen sharpen(test::gpu());
  {
    ui::View box;
    adjustments.buildView(box);
    sharpen.buildView(box);
  }
  EXPECT_EQ(adjustments.slider(NodeAdjustments::kTemp), nullptr);
  EXPECT_EQ(sharpen.slider(1), nullptr);
  adjustments.setTemp(0.5f);
  sharpen.setWeight(1, 2);
  sharpen.setScaleEnabled(1, false);
  EXPECT_EQ(adjustments.temp(), 0.5f);
  EXPECT_EQ(sharpen.weight(1), 2.0f);
}

TEST(ToneCardsTest, BlendShowsItsModesInAComboAndDoesNotHoldUpstream) {
  NodeBlend node(test::gpu());
  node.setMode(NodeBlend::darken);
  ui::View box;
  node.buildView(box);
  ui::NodeCard& card = onlyCard(box);
  expectEnableSwitch(node, card, "Blend");

  const std::vector<ui::Combo*> combos = controls<ui::Combo>(card);
  ASSERT_EQ(combos.size(), 1u);
  ui::Combo& combo = *combos[0];
  EXPECT_EQ(combo.label, "Mode");
  EXPECT_EQ(combo.items,
            (std::vector<std::string>{"Add", "Screen", "Multiply", "Lighten", "Darken", "Difference"}));
  // Index 4 is Darken, the mode set before the card was built.
  EXPECT_EQ(combo.index, 4);
  node.takeParametersDirty();
  combo.onChange(5);
  EXPECT_EQ(node.mode(), NodeBlend::difference);
  EXPECT_TRUE(node.takeParametersDirty());
  // Choosing from the combo changes the mode but never raises `adjusting`, unlike pressing a
  // slider.
  EXPECT_FALSE(node.adjusting);
}

}  // namespace
}  // namespace kelvo
