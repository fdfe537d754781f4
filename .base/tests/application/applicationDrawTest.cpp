// Whole application frames drawn offscreen on lavapipe: the default shell's chrome, and
// images shown in the Auto, sRGB and Linear display modes (a painted image, a PNG file
// and a FITS file through the real Image node), probed at pixel centres away from edges.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appTestNodes.h"
#include "application/application.h"
#include "fileIO/pngFile.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpu/offscreenTarget.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/sources/nodeImage.h"
#include "offscreenFrame.h"
#include "scopedAppData.h"
#include "testData.h"
#include "ui/views/bottomPanel.h"
#include "ui/views/shell.h"
#include "ui/theme.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

float encode(float v) {
  v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

class ApplicationDraw : public ::testing::Test {
protected:
  void SetUp() override {
    app = std::make_unique<Application>(test::gpu(), kWidth, kHeight);
    target = std::make_unique<OffscreenTarget>(test::gpu(), 2 * kWidth, 2 * kHeight);
  }

  test::FramePixels draw() {
    app->frame(*target);
    test::FramePixels frame;
    frame.width = target->width();
    frame.height = target->height();
    frame.bgra.assign(target->pixels(), target->pixels() + size_t(frame.width) * frame.height * 4);
    return frame;
  }

  // A painted 40 x 30 image, not display-encoded (so the sRGB modes encode it), shown.
  test::PaintNode* showPainted() {
    auto graph = std::make_unique<Graph>();
    auto* node = static_cast<test::PaintNode*>(graph->addNode(std::make_unique<test::PaintNode>(&test::gpu())));
    node->width = 40;
    node->height = 30;
    node->color = {0.2f, 0.5f, 0.8f, 1};
    node->domain = ImageDomain::either;
    graph->setPreview(node->output(0));
    app->installGraph(std::move(graph));
    app->publish();
    return node;
  }

  // The device pixel at the centre of image pixel (x, y), for an image drawn unreduced
  // at its fitted size.
  vec2 imagePixel(int x, int y) const {
    const ui::Shell& shell = *app->shell();
    const ui::Viewport& viewport = *shell.viewportView;
    const vec2 origin = shell.viewportArea->pos + viewport.pos + viewport.drawOrigin;
    const Image& shown = *app->shownImage();
    const float sx = 2 * viewport.drawSize.x / static_cast<float>(shown.width());
    const float sy = 2 * viewport.drawSize.y / static_cast<float>(shown.height());
    return {std::floor(2 * origin.x) + (x + 0.5f) * sx, std::floor(2 * origin.y) + (y + 0.5f) * sy};
  }

  void expectPixel(const test::FramePixels& frame, vec2 at, test::Rgba expected, const std::string& what) {
    const test::Rgba actual = frame.at(static_cast<int>(at.x), static_cast<int>(at.y));
    EXPECT_TRUE(test::near(actual, expected)) << what << ": " << test::describe(actual) << " expected "
                                              << test::describe(expected);
    if (!test::near(actual, expected)) frame.writePng(::testing::TempDir() + "application-" + what + ".png");
  }

  // Puts an Image node reading `path` in a new graph, previewed, and publishes.
  void showFile(const std::string& path) {
    auto graph = std::make_unique<Graph>();
    Node* node = graph->addNode(app->factory().create("image"));
    static_cast<NodeImage*>(node)->open(path);
    graph->setPreview(node->output(0));
    app->installGraph(std::move(graph));
    app->publish();
    ASSERT_NE(app->shownImage(), nullptr) << path;
  }

  test::ScopedAppData data;
  std::unique_ptr<Application> app;
  std::unique_ptr<OffscreenTarget> target;
};

TEST_F(ApplicationDraw, DefaultShell) {
  const test::FramePixels frame = draw();
  // The caption row, below the window's 1-point border.
  expectPixel(frame, {2 * 300.0f, 2 * 4.0f}, test::toBytes(ui::kPanelSideBgColor), "caption");
  // The bottom panel's toolbar row (panel 312 points high), under the buttons' row.
  const float panelTop = kHeight - 312.0f;
  const vec4 panel = ui::kBottomPanelBackground;
  expectPixel(frame, {2 * 300.0f, 2 * (panelTop + 23) + 1},
              test::blend(panel.x, panel.y, panel.z, panel.w, test::clearColor()), "toolbar");
  // The node editor between its grid lines (24 points apart from the pan (20, 18)).
  const vec4 content = ui::kContentBgColor;
  expectPixel(frame, {2 * 32.0f + 1, 2 * (panelTop + 24 + 30) + 1}, test::toBytes(content.x, content.y, content.z),
              "editor");
}

TEST_F(ApplicationDraw, PaintedImageInEachMode) {
  showPainted();
  for (const DisplayMode mode : {DisplayMode::automatic, DisplayMode::srgb, DisplayMode::linear}) {
    app->setDisplayMode(mode);
    const test::FramePixels frame = draw();
    const bool srgb = mode != DisplayMode::linear;
    const auto value = [srgb](float v) { return srgb ? encode(v) : v; };
    expectPixel(frame, imagePixel(20, 15), test::toBytes(value(0.2f), value(0.5f), value(0.8f)),
                "paint-mode" + std::to_string(static_cast<int>(mode)));
  }
}

// A frame that would draw what the target already holds is not drawn again; a change
// on screen (the image's content, its encoding, the interface) is drawn, and so is
// every frame after something else was drawn into the target.
TEST_F(ApplicationDraw, OnlyFramesThatChangeSomethingAreDrawn) {
  test::PaintNode* node = showPainted();
  const test::FramePixels first = draw();
  const uint64_t drawn = target->framesDrawn();
  draw();
  app->pointerMove(imagePixel(20, 15) * 0.5f);
  EXPECT_EQ(draw().bgra, first.bgra);
  EXPECT_EQ(target->framesDrawn(), drawn);

  node->setColor({0.8f, 0.5f, 0.2f, 1});
  expectPixel(draw(), imagePixel(20, 15), test::toBytes(encode(0.8f), encode(0.5f), encode(0.2f)), "new-content");
  app->setDisplayMode(DisplayMode::linear);
  const test::FramePixels linear = draw();
  expectPixel(linear, imagePixel(20, 15), test::toBytes(0.8f, 0.5f, 0.2f), "linear");
  node->busy = true;
  node->status = "Working";
  const test::FramePixels noted = draw();
  EXPECT_NE(noted.bgra, linear.bgra);
  EXPECT_EQ(target->framesDrawn(), drawn + 3);

  target->draw(nullptr, nullptr);
  EXPECT_EQ(draw().bgra, noted.bgra);
  EXPECT_EQ(target->framesDrawn(), drawn + 5);
}

TEST_F(ApplicationDraw, PngInEachMode) {
  // Left half one color, right half another; 8-bit values are display-encoded.
  const int w = 64, h = 48;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      const bool left = x < w / 2;
      p[0] = left ? 200 : 20, p[1] = left ? 100 : 40, p[2] = left ? 50 : 60;
    }
  }
  test::TempDir dir;
  const std::string path = (dir.path() / "halves.png").string();
  writePNG(path, w, h, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  showFile(path);
  for (const DisplayMode mode : {DisplayMode::automatic, DisplayMode::srgb, DisplayMode::linear}) {
    app->setDisplayMode(mode);
    const test::FramePixels frame = draw();
    // A display-encoded image is neither stretched nor encoded again: every mode shows
    // the file's values.
    const auto value = [](int byte) { return byte / 255.0f; };
    expectPixel(frame, imagePixel(10, 20), test::toBytes(value(200), value(100), value(50)),
                "png-left-mode" + std::to_string(static_cast<int>(mode)));
    expectPixel(frame, imagePixel(50, 20), test::toBytes(value(20), value(40), value(60)),
                "png-right-mode" + std::to_string(static_cast<int>(mode)));
  }
}

TEST_F(ApplicationDraw, FitsInEachMode) {
  // A linear grey frame: left half 0.25, right half 0.0625, with a little texture so
  // that the automatic stretch has a background to measure.
  const int w = 64, h = 48;
  std::vector<float> values(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) values[size_t(y) * w + x] = (x < w / 2 ? 0.25f : 0.0625f) + 0.001f * ((x + y) % 3);
  }
  test::TempDir dir;
  const std::string path = (dir.path() / "halves.fits").string();
  test::writeFitsFile(path, test::imageCards(-32, w, h), test::bigEndian(values));
  showFile(path);

  for (const DisplayMode mode : {DisplayMode::automatic, DisplayMode::srgb, DisplayMode::linear}) {
    app->setDisplayMode(mode);
    const test::FramePixels frame = draw();
    ASSERT_NE(app->frameViewImage(), nullptr);
    for (int x : {10, 50}) {
      const float v = values[size_t(20) * w + x];
      test::Rgba expected;
      if (mode == DisplayMode::automatic) {
        // Auto: the automatic screen stretch of the frame, sRGB-encoded.
        ASSERT_NE(app->frameViewImage(), app->shownImage());
        std::vector<float> stretched(size_t(w) * h * 4);
        app->frameViewImage()->readback(stretched.data());
        const float* p = &stretched[(size_t(20) * w + x) * 4];
        expected = test::toBytes(encode(p[0]), encode(p[1]), encode(p[2]));
      } else {
        const float shown = mode == DisplayMode::srgb ? encode(v) : v;
        expected = test::toBytes(shown, shown, shown);
      }
      expectPixel(frame, imagePixel(x, 20), expected, "fits-x" + std::to_string(x) + "-mode" + std::to_string(static_cast<int>(mode)));
    }
  }
}

}  // namespace
}  // namespace kelvo
