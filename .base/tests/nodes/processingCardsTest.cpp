// The cards of the Transform, Background and HDR compose nodes, laid out and driven
// without a GPU canvas: one card titled with the type name, the controls the node
// keeps in step with its parameters, and the gestures that change them. Then the crop
// tool on a tool surface: hidden unless editing, its handles dragged through the
// interface's pointer dispatch, its buttons, and its hand-back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpuTestContext.h"
#include "nodes/transform/cropTool.h"
#include "nodes/background/nodeBackground.h"
#include "nodes/hdr/nodeHdrCompose.h"
#include "nodes/transform/nodeTransform.h"
#include "syntheticFont.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"
#include "ui/controls/statTable.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

// The one card buildView left in the box.
ui::NodeCard& onlyCard(ui::View& box) {
  EXPECT_EQ(box.children.size(), 1u);
  auto* card = dynamic_cast<ui::NodeCard*>(box.children.front().get());
  EXPECT_TRUE(card);
  return *card;
}

template <class T>
std::vector<T*> controls(ui::View& parent) {
  std::vector<T*> found;
  for (const auto& child : parent.children) {
    if (auto* view = dynamic_cast<T*>(child.get())) found.push_back(view);
  }
  return found;
}

// The text a stat table's row shows, by row name.
std::string row(ui::StatTable& table, const std::string& name) {
  for (const auto& [label, value] : table.rows) {
    if (label->text == name) return value->shownText();
  }
  return "(no row " + name + ")";
}

TEST(ProcessingCards, TransformCardFollowsTheNode) {
  NodeTransform node(test::gpu());
  ui::View box;
  node.buildView(box);
  ui::NodeCard& card = onlyCard(box);
  EXPECT_EQ(card.title, "Transform");
  EXPECT_TRUE(card.hasToggle);
  ui::Button& edit = *controls<ui::Button>(*card.body).at(0);
  ui::StatTable& table = *controls<ui::StatTable>(*card.body).at(0);
  EXPECT_EQ(edit.text, "Edit");
  EXPECT_EQ(edit.tooltip, "Crop, rotate and flip");
  EXPECT_EQ(row(table, "Rotate"), "0.0\u00b0");
  EXPECT_EQ(row(table, "Flip"), "\u2014");
  EXPECT_EQ(row(table, "Crop"), "Full");

  edit.click();
  EXPECT_TRUE(node.editing());
  EXPECT_FLOAT_EQ(edit.shownFace().x, 0.33f);
  node.setAngle(200);
  node.toggleFlipV();
  node.setCropRect({0.25f, 0, 0.75f, 0.75f});
  EXPECT_EQ(row(table, "Rotate"), "-160.0\u00b0");
  EXPECT_EQ(row(table, "Flip"), "V");
  EXPECT_EQ(row(table, "Crop"), "50\u00d775%");

  // The enable switch goes through setEnabled, and leaves `adjusting` as it found it.
  node.parametersDirty = false;
  card.onToggle(false);
  EXPECT_FALSE(node.enabled);
  EXPECT_TRUE(node.parametersDirty);
  EXPECT_FALSE(node.adjusting);

  node.releaseView();
  box.children.clear();
  node.setAngle(10);  // no card any more: nothing to update, nothing dangling
}

TEST(ProcessingCards, BackgroundCardFollowsTheNode) {
  NodeBackground node(test::gpu());
  ui::View box;
  node.buildView(box);
  ui::NodeCard& card = onlyCard(box);
  EXPECT_EQ(card.title, "Background");
  const std::vector<ui::Slider*> sliders = controls<ui::Slider>(*card.body);
  ASSERT_EQ(sliders.size(), 3u);
  EXPECT_EQ(sliders[0]->label, "Tolerance");
  EXPECT_EQ(sliders[1]->label, "Smoothing");
  EXPECT_EQ(sliders[2]->label, "Samples");
  EXPECT_FLOAT_EQ(sliders[0]->shownValue(), 2);
  EXPECT_FLOAT_EQ(sliders[2]->shownValue(), 20);
  EXPECT_EQ(sliders[2]->decimals, 0);

  // Settings read while the card exists move its sliders; a drag sets `adjusting`.
  json::value settings;
  ASSERT_TRUE(settings.from_string(R"({"samples": 33, "tolerance": 4.5, "smoothing": 0.1})"));
  node.readSettings(settings);
  EXPECT_FLOAT_EQ(sliders[0]->shownValue(), 4.5f);
  EXPECT_FLOAT_EQ(sliders[1]->shownValue(), 0.1f);
  EXPECT_FLOAT_EQ(sliders[2]->shownValue(), 33);
  sliders[1]->onPress();
  EXPECT_TRUE(node.adjusting);
  sliders[1]->onChange(0.6f);
  EXPECT_FLOAT_EQ(node.smoothing(), 0.6f);
  sliders[1]->onRelease();
  EXPECT_FALSE(node.adjusting);

  ui::Button& show = *controls<ui::Button>(*card.body).at(0);
  EXPECT_EQ(show.text, "Show");
  node.parametersDirty = false;
  show.click();
  EXPECT_TRUE(node.showSamples());
  EXPECT_FLOAT_EQ(show.shownFace().z, 0.58f);
  EXPECT_TRUE(node.parametersDirty);  // nothing measured yet: the node asks to run

  // The overlay shows only while samples are shown and the node is previewed.
  ui::View surface;
  node.buildTools(surface);
  ui::View* overlay = surface.children.at(0).get();
  EXPECT_TRUE(overlay->refreshHidden());  // as the surface reads it when laid out
  ImageViewSpace space{ImageGeometry{}, 100, 80};
  node.updateTools(&space, true);
  EXPECT_FALSE(overlay->refreshHidden());
  node.setShowSamples(false);
  EXPECT_TRUE(overlay->refreshHidden());
  ui::View* tools = nullptr;
  ui::View* floating = &surface;
  node.takeChrome(tools, floating);
  EXPECT_EQ(tools, overlay);
  EXPECT_EQ(floating, nullptr);
  node.releaseView();
}

TEST(ProcessingCards, HdrCardShowsTheSolutionOrTheFailure) {
  NodeHdrCompose node(test::gpu());
  ui::View box;
  node.buildView(box);
  ui::NodeCard& card = onlyCard(box);
  EXPECT_EQ(card.title, "HDR Compose");
  EXPECT_FALSE(card.hasToggle);
  const std::vector<ui::Slider*> sliders = controls<ui::Slider>(*card.body);
  ASSERT_EQ(sliders.size(), 2u);
  EXPECT_EQ(sliders[0]->label, "Clip");
  EXPECT_FLOAT_EQ(sliders[0]->shownValue(), 0.85f);
  EXPECT_FLOAT_EQ(sliders[0]->sensitivity, 0.16f);
  EXPECT_EQ(sliders[1]->label, "Feather");
  EXPECT_EQ(sliders[1]->decimals, 3);
  ui::StatTable& table = *controls<ui::StatTable>(*card.body).at(0);
  EXPECT_EQ(row(table, "Base"), "\u2014");
  EXPECT_EQ(row(table, "Scale"), "\u2014");
  ui::Label& status = *controls<ui::Label>(*card.body).at(0);
  EXPECT_TRUE(status.refreshHidden());  // no status: as the card's column reads it
  EXPECT_EQ(status.overflow, ui::Overflow::Wrap);

  // While the slider is held it shows the user's value, then the parameter again.
  sliders[0]->pressed = true;
  sliders[0]->value = 0.5f;
  node.setClip(0.7f);
  EXPECT_FLOAT_EQ(sliders[0]->shownValue(), 0.5f);
  sliders[0]->pressed = false;
  node.setClip(0.75f);
  EXPECT_FLOAT_EQ(sliders[0]->shownValue(), 0.75f);
  node.releaseView();
}

class CropToolTest : public ::testing::Test {
protected:
  // A 400 x 300 tool surface at (50, 40) in a 600 x 400 window (inside a panel, which
  // the context sizes to the window).
  CropToolTest() : context_(test::syntheticFont()) {
    context_.resize(600, 400);
    surface_ = &context_.root()->add<ui::View>().add<ui::View>();
    surface_->pos = {50, 40};
    surface_->size = {400, 300};
    node_.buildTools(*surface_);
    tool_ = dynamic_cast<CropTool*>(surface_->children.at(0).get());
  }
  ~CropToolTest() override {
    ui::View* tools = nullptr;
    ui::View* overlay = nullptr;
    node_.takeChrome(tools, overlay);
    context_.clearInteraction();
    if (tools) surface_->remove(*tools);
  }

  // The tool is laid out over the surface as the viewport does.
  void layout() {
    tool_->pos = {0, 0};
    tool_->size = surface_->size;
    context_.layoutFor(600, 400);
  }

  void drag(vec2 from, vec2 to) {
    context_.pointerDown(from, false, false);
    context_.pointerMove(to);
    context_.pointerUp(to);
  }

  NodeTransform node_{test::gpu()};
  ui::Context context_;
  ui::View* surface_ = nullptr;
  CropTool* tool_ = nullptr;
};

TEST_F(CropToolTest, HiddenUnlessEditing) {
  ASSERT_TRUE(tool_);
  layout();
  EXPECT_TRUE(tool_->hidden);
  node_.toggleEdit();
  layout();
  EXPECT_FALSE(tool_->hidden);
  node_.toggleEdit();
  layout();
  EXPECT_TRUE(tool_->hidden);
}

TEST_F(CropToolTest, HandlesDragTheCropThroughThePointer) {
  node_.toggleEdit();
  layout();
  EXPECT_FLOAT_EQ(tool_->handles[8]->pos.x, 392);
  EXPECT_FLOAT_EQ(tool_->handles[1]->pos.y, 146);

  // The left edge handle sits at window (50..58, 186..194); drag it 100 points right.
  drag({54, 190}, {154, 190});
  EXPECT_FLOAT_EQ(node_.cropRect().x, 0.25f);
  EXPECT_FLOAT_EQ(tool_->rect.x, 0.25f);
  EXPECT_FLOAT_EQ(tool_->handles[1]->pos.x, 100);
  EXPECT_FALSE(node_.cropApplied());  // still editing

  // The move handle (anywhere inside) moves the rectangle, stopping at the edge.
  drag({300, 100}, {500, 160});
  EXPECT_FLOAT_EQ(node_.cropRect().z, 1);
  EXPECT_FLOAT_EQ(node_.cropRect().x, 0.25f);
  EXPECT_NEAR(node_.cropRect().y, 0.0f, 1e-6f);
  EXPECT_EQ(tool_->handles[0]->cursorStyle(), CursorStyle::sizeAll);

  // "Full frame" puts the whole frame back; "Close" leaves editing and hides the tool.
  tool_->fullFrame->onClick();
  EXPECT_FLOAT_EQ(node_.cropRect().x, 0);
  EXPECT_FLOAT_EQ(tool_->rect.z, 1);
  tool_->close->onClick();
  EXPECT_FALSE(node_.editing());
  layout();
  EXPECT_TRUE(tool_->hidden);
}

TEST_F(CropToolTest, ControlsFlipAndRotate) {
  node_.toggleEdit();
  layout();
  EXPECT_FALSE(tool_->rotate->hidden);
  EXPECT_EQ(tool_->flipHorizontal->tooltip, "Flip horizontal");
  EXPECT_EQ(tool_->rotate->suffix, "\u00b0");
  EXPECT_FLOAT_EQ(tool_->rotate->min, -180);
  const auto same = [](vec4 a, vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
  EXPECT_TRUE(same(tool_->flipHorizontal->shownFace(), ui::kControlFace));
  tool_->flipHorizontal->onClick();
  EXPECT_TRUE(node_.flipH());
  EXPECT_TRUE(same(tool_->flipHorizontal->shownFace(), ui::kControlOnFace));
  tool_->flipVertical->onClick();
  EXPECT_TRUE(node_.flipV());
  EXPECT_TRUE(same(tool_->flipVertical->shownFace(), ui::kControlOnFace));

  tool_->rotate->onPress();
  EXPECT_TRUE(node_.adjusting);
  tool_->rotate->onChange(-30);
  EXPECT_FLOAT_EQ(node_.angle(), 330);
  tool_->rotate->onRelease();
  EXPECT_FALSE(node_.adjusting);
  node_.setAngle(45);  // an angle set elsewhere shows on the slider
  EXPECT_FLOAT_EQ(tool_->rotate->shownValue(), 45);

  // A tool narrower than 200 points has no room for the row.
  surface_->size = {199, 300};
  layout();
  EXPECT_TRUE(tool_->rotate->hidden);
  EXPECT_TRUE(tool_->close->hidden);
}

}  // namespace
}  // namespace kelvo
