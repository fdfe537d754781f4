// The Image and Sequence nodes' cards, built into a context with the synthetic font:
// what the header and the status line show with and without files (read again at each
// layout), the frame slider driving the index, and a card that is gone once destroyed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "fitsFile.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "syntheticFont.h"
#include "testData.h"
#include "ui/context.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class SourceCardTest : public ::testing::Test {
protected:
  SourceCardTest() : context_(test::syntheticFont()) { context_.resize(400, 300); }

  // Builds the node's card in a box of its own at (10, 10), laid out at the node's width.
  ui::NodeCard& build(Node& node) {
    box_ = &context_.root()->add<ui::View>();
    node.buildView(*box_);
    EXPECT_EQ(box_->children.size(), 1u);
    auto* card = dynamic_cast<ui::NodeCard*>(box_->children.front().get());
    EXPECT_NE(card, nullptr);
    card->pos = {10, 10};
    card->size = {node.viewWidth(), card->measure(context_.font(), node.viewWidth()).y};
    context_.layoutFor(400, 300);
    return *card;
  }

  // Lays the window out again: bound controls read the node's state.
  void relayout() { context_.layoutFor(400, 300); }

  // The body's children, which are the card's controls top to bottom.
  template <class T>
  static T& control(ui::NodeCard& card, size_t i) {
    EXPECT_LT(i, card.body->children.size());
    auto* view = dynamic_cast<T*>(card.body->children.at(i).get());
    EXPECT_NE(view, nullptr) << "control " << i;
    return *view;
  }

  // The view's middle in window points.
  vec2 middleOf(const ui::View& view) {
    vec2 origin;
    EXPECT_TRUE(ui::viewOrigin(*context_.root(), &view, {0, 0}, origin));
    return {origin.x + view.size.x / 2, origin.y + view.size.y / 2};
  }

  std::string fitsFrame(const std::string& name, int w = 4, int h = 3) {
    const std::string path = (dir_.path() / name).string();
    test::writeFitsFile(path, test::imageCards(8, w, h, 0, {}), std::string(static_cast<size_t>(w) * h, '\x40'));
    return path;
  }

  static void expectStatusStyle(const ui::Label& label) {
    EXPECT_EQ(label.color.x, 0.78f);
    EXPECT_EQ(label.color.y, 0.76f);
    EXPECT_EQ(label.color.z, 0.70f);
    EXPECT_EQ(label.color.w, 1);
    EXPECT_EQ(label.overflow, ui::Overflow::EllipsisPath);  // a failure keeps its reason
    EXPECT_TRUE(label.tooltipWhenCut);
    EXPECT_EQ(label.align, 1);
  }

  test::TempDir dir_;
  ui::Context context_;
  ui::View* box_ = nullptr;
};

TEST_F(SourceCardTest, ImageCardFollowsThePathAndTheLoad) {
  test::LogCapture log;
  NodeImage node(test::gpu());
  ui::NodeCard& card = build(node);
  EXPECT_FALSE(card.hasToggle);
  EXPECT_TRUE(card.onIcon);
  EXPECT_EQ(card.body->children.size(), 1u);
  const ui::Label& status = control<ui::Label>(card, 0);
  expectStatusStyle(status);
  EXPECT_EQ(card.title, "Image");
  EXPECT_EQ(card.tooltip, "");
  EXPECT_STREQ(card.iconName, "Load");
  EXPECT_EQ(status.text, "No file");

  const std::string path = fitsFrame("m31.fits", 6, 5);
  node.open(path);
  relayout();
  EXPECT_EQ(card.title, "m31.fits");
  EXPECT_EQ(card.tooltip, "m31.fits");
  EXPECT_STREQ(card.iconName, "Folder");
  node.evaluate();
  relayout();
  EXPECT_EQ(status.text, "6x5");

  // A failed load replaces the status; the file name stays the title.
  const std::string missing = (dir_.path() / "gone.fits").string();
  node.open(missing);
  node.evaluate();
  relayout();
  EXPECT_EQ(status.text, "failed to open '" + missing + "'");
  EXPECT_EQ(card.title, "gone.fits");

  json::value noFile;
  noFile("file") = "";
  node.readProjectState(noFile);
  relayout();
  EXPECT_EQ(card.title, "Image");
  EXPECT_EQ(card.tooltip, "");
  EXPECT_STREQ(card.iconName, "Load");
  node.evaluate();
  relayout();
  EXPECT_EQ(status.text, "No file");
}

TEST_F(SourceCardTest, SequenceCardWithoutAndWithFrames) {
  NodeSequence node(test::gpu());
  ui::NodeCard& card = build(node);
  EXPECT_FALSE(card.hasToggle);
  EXPECT_TRUE(card.onIcon);
  ASSERT_EQ(card.body->children.size(), 2u);
  const ui::Slider& slider = control<ui::Slider>(card, 0);
  const ui::Label& status = control<ui::Label>(card, 1);
  expectStatusStyle(status);
  EXPECT_EQ(slider.label, "Frame");
  EXPECT_EQ(slider.decimals, 0);

  struct Expected {
    std::string title, tooltip, icon, status;
    bool enabled;
    float max, value;
  };
  auto expect = [&](const Expected& e, const char* when) {
    relayout();
    EXPECT_EQ(card.title, e.title) << when;
    EXPECT_EQ(card.tooltip, e.tooltip) << when;
    EXPECT_EQ(card.iconName, e.icon) << when;
    EXPECT_EQ(status.text, e.status) << when;
    EXPECT_EQ(slider.enabled, e.enabled) << when;
    EXPECT_EQ(slider.min, 1) << when;
    EXPECT_EQ(slider.max, e.max) << when;
    EXPECT_EQ(slider.shownValue(), e.value) << when;
  };
  expect({"Sequence", "", "Load", "No file", false, 1, 1}, "new");

  const std::vector<std::string> paths = {fitsFrame("a.fit"), fitsFrame("b.fit"), fitsFrame("c.fit")};
  const std::string folder = dir_.path().filename().string();
  json::value state;
  state("files") = json::value{paths[0], paths[1], paths[2]};
  state("currentIndex") = 2;
  node.readProjectState(state);
  node.evaluate();
  expect({folder, folder, "Folder", "4x3 \u00b7 3/3", true, 3, 3}, "three frames, the last chosen");

  // A file list that no longer opens shows its failure, and the card is empty again.
  fs::remove(paths[1]);
  test::LogCapture log;
  state("files") = json::value{paths[0], paths[1]};
  node.readProjectState(state);
  expect({"Sequence", "", "Load", "failed to open '" + paths[1] + "'", false, 1, 1}, "stored list gone");

  node.open({""});
  node.evaluate();
  expect({"Sequence", "", "Load", "No file", false, 1, 1}, "no files");
}

// A card given a file says it is loading until the next evaluation loads it; "No file"
// is for a card without one, and a failed load shows why.
TEST_F(SourceCardTest, ACardSaysLoadingUntilItsFileLoadedOrFailed) {
  struct Case {
    const char* what;
    bool sequence;
    int frames;          // written, in a.fit, b.fit, ...
    bool firstMissing;   // the first file is removed before the load
    bool chosenTwice;    // loaded, then the same files chosen again
    std::string loaded;  // the label once evaluated
  };
  const std::string missing = "failed to open '" + (dir_.path() / "a.fit").string() + "'";
  const Case cases[] = {
      {"an image", false, 1, false, false, "4x3"},
      {"an image whose file is gone", false, 1, true, false, missing},
      {"an image chosen again", false, 1, false, true, "4x3"},
      {"a sequence of ten frames", true, 10, false, false, "4x3 \u00b7 1/10"},
      {"a sequence whose first frame is gone", true, 10, true, false, missing},
      {"a sequence chosen again", true, 10, false, true, "4x3 \u00b7 1/10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (int i = 0; i < c.frames; ++i) paths.push_back(fitsFrame(std::string(1, static_cast<char>('a' + i)) + ".fit"));
    std::unique_ptr<Node> node;
    std::function<void()> choose;
    if (c.sequence) {
      auto made = std::make_unique<NodeSequence>(test::gpu());
      choose = [&paths, sequence = made.get()] { sequence->open(paths); };
      node = std::move(made);
    } else {
      auto made = std::make_unique<NodeImage>(test::gpu());
      choose = [&paths, image = made.get()] { image->open(paths.front()); };
      node = std::move(made);
    }
    choose();
    if (c.chosenTwice) {
      node->evaluate();
      choose();
    }
    if (c.firstMissing) fs::remove(paths.front());
    ui::NodeCard& card = build(*node);
    const auto& status = dynamic_cast<const ui::Label&>(*card.body->children.back());
    EXPECT_EQ(status.text, "Loading\u2026");
    test::LogCapture log;  // a failed load is logged
    node->evaluate();
    relayout();
    EXPECT_EQ(status.text, c.loaded);
    context_.clearInteraction();
    node->releaseView();
    context_.root()->remove(*box_);
  }
}

// The slider's gesture through the context: pressing raises adjusting, a drag selects
// a frame (one-based on the slider), and the node does not move the slider under the
// pointer; releasing lowers the flag.
TEST_F(SourceCardTest, FrameSliderDrivesTheIndex) {
  NodeSequence node(test::gpu());
  node.open({fitsFrame("a.fit"), fitsFrame("b.fit"), fitsFrame("c.fit")});
  ui::NodeCard& card = build(node);
  ui::Slider& slider = control<ui::Slider>(card, 0);
  node.evaluate();
  node.takeParametersDirty();
  EXPECT_EQ(slider.shownValue(), 1);

  // The body's inner width is 140 less two margins of 6: 64 points is one frame.
  ASSERT_EQ(slider.size.x, 128);
  const vec2 start = middleOf(slider);
  context_.pointerDown(start, false, false);
  EXPECT_TRUE(node.adjusting);
  context_.pointerMove({start.x + 64, start.y});
  EXPECT_EQ(node.currentIndex(), 1);
  EXPECT_TRUE(node.takeParametersDirty());
  context_.pointerMove({start.x + 64 + 20, start.y});  // 2.3125 on the slider: still frame 2
  EXPECT_EQ(node.currentIndex(), 1);
  EXPECT_FALSE(node.takeParametersDirty());
  node.evaluate();  // the new frame loads while the drag goes on
  EXPECT_EQ(control<ui::Label>(card, 1).shownText(), "4x3 \u00b7 2/3");
  EXPECT_FLOAT_EQ(slider.shownValue(), 2.3125f);
  context_.pointerMove({start.x + 200, start.y});
  EXPECT_EQ(node.currentIndex(), 2);
  context_.pointerUp({start.x + 200, start.y});
  EXPECT_FALSE(node.adjusting);
  node.evaluate();
  EXPECT_EQ(slider.shownValue(), 3);

  // Without frames the slider is disabled and takes no gesture.
  node.open({});
  relayout();
  context_.pointerDown(start, false, false);
  EXPECT_FALSE(node.adjusting);
  context_.pointerUp(start);
}

// Once its card is destroyed, nothing the node does touches it (AddressSanitizer
// would see it), and a new card shows the state.
TEST_F(SourceCardTest, ReleasedCardsAreNotTouched) {
  NodeImage image(test::gpu());
  NodeSequence sequence(test::gpu());
  for (Node* node : {static_cast<Node*>(&image), static_cast<Node*>(&sequence)}) {
    build(*node);
    context_.clearInteraction();
    node->releaseView();
    context_.root()->remove(*box_);
  }
  const std::string path = fitsFrame("a.fit");
  image.open(path);
  image.evaluate();
  sequence.open({path});
  sequence.evaluate();

  ui::NodeCard& card = build(sequence);
  EXPECT_EQ(card.title, dir_.path().filename().string());
  EXPECT_EQ(control<ui::Label>(card, 1).text, "4x3");
}

}  // namespace
}  // namespace kelvo
