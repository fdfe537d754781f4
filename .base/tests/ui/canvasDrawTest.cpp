// The canvas on lavapipe, drawn offscreen in the window's render pass: each pipeline's
// pixels probed at centres away from soft edges (the color x 255, within 2, blended
// with the straight-alpha equation where translucent), scissors, buffer growth and
// the two frame slots. The shared context fails a test on any validation message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "common/platform.h"
#include "gpuTestContext.h"
#include "offscreenFrame.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/canvasInstances.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

using test::blend;
using test::clearColor;
using test::Rgba;
using test::toBytes;

constexpr uint32_t kWidth = 400;  // device pixels: 200 x 160 points
constexpr uint32_t kHeight = 320;

class CanvasDrawTest : public ::testing::Test {
protected:
  void SetUp() override { canvas = std::make_unique<Canvas>(test::gpu(), font); }
  void TearDown() override {
    if (HasFailure()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      last.writePng(std::string("canvas-") + info->name() + ".png");
    }
  }

  // One frame: the primitives `draw` calls, recorded with the slot the frame takes
  // (plus `slotShift`, to test slot indices of 2 and more).
  test::FramePixels frame(const std::function<void(Canvas&)>& draw, unsigned slotShift = 0) {
    canvas->begin();
    draw(*canvas);
    last = test::drawOffscreen(test::gpu(), kWidth, kHeight, [&](VkCommandBuffer cb, uint32_t w, uint32_t h,
                                                                   uint32_t slot) {
      canvas->record(cb, slot + slotShift, w, h);
    });
    return last;
  }

  // The device pixel whose top-left is at this point: its centre is a quarter point in.
  void expectAt(float x, float y, Rgba expected, const char* what) {
    const Rgba actual = last.at(static_cast<int>(x * 2), static_cast<int>(y * 2));
    EXPECT_TRUE(test::near(actual, expected))
        << what << " at (" << x << ", " << y << "): " << test::describe(actual) << ", expected "
        << test::describe(expected);
  }

  Font font = test::syntheticFont();
  std::unique_ptr<Canvas> canvas;
  test::FramePixels last;
};

Rgba bytes(vec4 c) { return toBytes(c.x, c.y, c.z, c.w); }
Rgba mixed(vec4 a, vec4 b, float t) {
  return toBytes(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

constexpr vec4 kSteel{0.2f, 0.4f, 0.6f, 1};
constexpr vec4 kRed{1, 0, 0, 1};
constexpr vec4 kBlue{0, 0, 1, 1};
constexpr vec4 kGreen{0.1f, 0.8f, 0.3f, 1};

TEST_F(CanvasDrawTest, QuadsGradientsAndTranslucency) {
  frame([](Canvas& c) {
    c.rect({10, 10}, {20, 10}, kSteel);
    c.rect({15, 12}, {5, 5}, {1, 0, 0, 0.5f});
    c.gradient({40, 10}, {20, 10}, kRed, kBlue, 0);
  });
  expectAt(25, 18, bytes(kSteel), "rect");
  expectAt(17, 14, blend(1, 0, 0, 0.5f, bytes(kSteel)), "translucent rect");
  expectAt(5, 5, clearColor(), "outside");
  // The pixel's centre is at x = 45.25: a quarter of the way plus a bit.
  expectAt(45, 15, mixed(kRed, kBlue, 5.25f / 20), "gradient");
}

TEST_F(CanvasDrawTest, RoundedRectanglesOutlinesShadowsAndRoundedGradients) {
  frame([](Canvas& c) {
    c.roundedRect({10, 30}, {30, 20}, kGreen, 6, true);
    c.roundedRect({50, 30}, {30, 20}, kSteel, 4, false);
    c.shadow({90, 30}, {30, 20}, 4, 6, 0.5f);
    c.gradient({130, 30}, {30, 20}, kRed, kBlue, 3);
  });
  expectAt(25, 40, bytes(kGreen), "filled");
  expectAt(10, 30, clearColor(), "outside the rounded corner");
  expectAt(65, 40, clearColor(), "inside the outline");
  expectAt(50, 40, bytes(kSteel), "on the border");
  expectAt(51.5f, 40, clearColor(), "inside the border");
  expectAt(105, 40, blend(0, 0, 0, 0.5f, clearColor()), "under the shadow");
  expectAt(83, 40, clearColor(), "beyond the blur");
  expectAt(140, 40, mixed(kRed, kBlue, 10.25f / 30), "rounded gradient");
}

TEST_F(CanvasDrawTest, CirclesRingsAndDiscs) {
  frame([](Canvas& c) {
    const vec2 filled{20, 70};
    const vec2 ring{45, 70};
    c.drawCircles(&filled, 1, 5, kRed, true);
    c.drawCircles(&ring, 1, 6, kBlue, false, 2);
    c.disc({70, 70}, 5, kGreen);
  });
  expectAt(20, 70, bytes(kRed), "filled circle");
  expectAt(26, 70, clearColor(), "beyond the circle");
  expectAt(45, 70, clearColor(), "inside the ring");
  expectAt(51, 70, bytes(kBlue), "on the ring");
  expectAt(70, 70, bytes(kGreen), "disc");
}

TEST_F(CanvasDrawTest, StrokesWithCapsAndDashes) {
  frame([](Canvas& c) {
    c.line({10, 90}, {60, 90}, kRed, 2);
    c.dashedLine({10, 100}, {70, 100}, kBlue, 4, 4);
    const vec2 corner[] = {{80, 90}, {83, 90}, {83, 110}};
    c.lineStrip(corner, 3, kGreen, 4, 4, 2);
  });
  expectAt(35, 90, bytes(kRed), "line");
  expectAt(35, 92, clearColor(), "beside the line");
  expectAt(9, 90, bytes(kRed), "start cap");
  expectAt(60.5f, 90, bytes(kRed), "end cap");
  expectAt(62, 90, clearColor(), "past the cap");
  expectAt(11, 100, bytes(kBlue), "first dash");
  expectAt(15, 100, clearColor(), "first gap");
  expectAt(19, 100, bytes(kBlue), "second dash");
  // The second segment starts 3 points into the pattern.
  expectAt(83, 92, clearColor(), "gap carried round the corner");
  expectAt(83, 96, bytes(kGreen), "dash after the corner");
}

TEST_F(CanvasDrawTest, IconsTextAndIndeterminateBar) {
  const Icon* close = Icons::instance().get("Close");
  ASSERT_NE(close, nullptr);  // the canvas built the atlas
  frame([&](Canvas& c) {
    c.icon({100, 60}, *close);
    c.text({120, 80}, kSteel, "AB", true);
    c.indeterminateProgress({10, 120}, {90, 6}, 3, 0.75f);
    c.indeterminateProgress({10, 130}, {90, 6}, 3, 0.0f);
  });

  // One icon pixel per device pixel: the drawn pixels are the resource's own.
  const std::vector<uint8_t> png = loadResource("Close@2x");
  const PngImage image = readPNG(png.data(), png.size());
  ASSERT_EQ(image.channels, 4);
  int checked = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
      if (p[3] != 255 && p[3] != 0) continue;
      const Rgba expected = p[3] == 255 ? Rgba{p[0], p[1], p[2], 255} : clearColor();
      const Rgba actual = last.at(200 + x, 120 + y);
      if (!test::near(actual, expected)) {
        ADD_FAILURE() << "icon pixel (" << x << ", " << y << "): " << test::describe(actual);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);

  // Glyph blocks of the synthetic font: "A" at pen + (1, 2), 6 x 10 points.
  expectAt(124, 87, bytes(kSteel), "glyph");
  expectAt(132, 87, bytes(kSteel), "second glyph");
  expectAt(128, 87, clearColor(), "between glyphs");
  expectAt(124, 92.5f, blend(kTextShadow, kTextShadow.w, clearColor()), "text shadow");

  // At 0.75 s the highlight covers the bar's middle third; at 0 s it has not entered.
  expectAt(55, 123, toBytes(0.30f, 0.62f, 0.95f), "bar highlight");
  expectAt(15, 123, blend(1, 1, 1, 0.15f, clearColor()), "bar track");
  expectAt(55, 133, blend(1, 1, 1, 0.15f, clearColor()), "bar track at 0 s");
}

TEST_F(CanvasDrawTest, ScissorsCutAndClipsOutsideSkip) {
  frame([](Canvas& c) {
    c.pushClip({5, 5}, {10, 10});
    c.rect({0, 0}, {30, 30}, kRed);
    c.popClip();
    // Wholly outside the drawable on each side, and empty: each command is skipped
    // (a negative or empty scissor would be a validation error).
    for (vec2 at : {vec2{-50, -50}, vec2{250, 20}, vec2{20, 200}}) {
      c.pushClip(at, {20, 20});
      c.rect(at, {20, 20}, kBlue);
      c.line(at, at + vec2{20, 20}, kBlue);
      c.popClip();
    }
    c.pushClip({40, 40}, {0, 0});
    c.rect({40, 40}, {10, 10}, kBlue);
    c.popClip();
  });
  expectAt(7, 7, bytes(kRed), "inside the clip");
  expectAt(16, 7, clearColor(), "right of the clip");
  expectAt(7, 16, clearColor(), "below the clip");
  expectAt(45, 45, clearColor(), "empty clip");
  expectAt(199, 30, clearColor(), "right edge");
}

TEST_F(CanvasDrawTest, BuffersGrowAndSlotsAlternate) {
  const test::FramePixels first = frame([](Canvas& c) { c.rect({1, 1}, {2, 2}, kRed); });
  EXPECT_EQ(canvas->slotCapacity(first.slot), Canvas::kMinSlotBytes);

  // 1000 quads: 2000 triangle instances of 128 bytes, past the initial size.
  const test::FramePixels second = frame([](Canvas& c) {
    for (int i = 0; i < 1000; ++i) c.rect({static_cast<float>(i % 100), static_cast<float>(i / 100)}, {1, 1}, kRed);
    c.rect({150, 100}, {20, 20}, kGreen);
  });
  EXPECT_NE(second.slot, first.slot);
  EXPECT_EQ(canvas->slotCapacity(second.slot), 2002u * sizeof(CanvasInstance));
  EXPECT_EQ(canvas->slotCapacity(first.slot), Canvas::kMinSlotBytes);
  expectAt(160, 110, bytes(kGreen), "the last quad after growing");

  // A slot index of 2 or more records into slot 0.
  frame(
      [](Canvas& c) {
        for (int i = 0; i < 1500; ++i) c.rect({0, 0}, {1, 1}, kRed);
        c.rect({150, 100}, {20, 20}, kBlue);
      },
      2);
  EXPECT_EQ(canvas->slotCapacity(0), 3002u * sizeof(CanvasInstance));
  EXPECT_LT(canvas->slotCapacity(1), 3002u * sizeof(CanvasInstance));
  expectAt(160, 110, bytes(kBlue), "drawn from slot 0");
}

TEST_F(CanvasDrawTest, GeneratedFontDrawsItsGlyphs) {
  const Font real;
  canvas = std::make_unique<Canvas>(test::gpu(), real);
  frame([](Canvas& c) { c.text({10, 10}, {1, 1, 1, 1}, "H", false); });
  // The stems of an "H" reach full coverage somewhere in its box, and nothing is
  // drawn to the left of its pen.
  const Glyph& h = real.glyph('H');
  int brightest = 0;
  for (int y = static_cast<int>((10 + h.offset.y) * 2); y < static_cast<int>((10 + h.offset.y + h.size.y) * 2); ++y) {
    for (int x = 20; x < static_cast<int>((10 + h.advance) * 2); ++x) brightest = std::max(brightest, last.at(x, y).g);
  }
  EXPECT_GE(brightest, 250);
  expectAt(8, 15, clearColor(), "left of the pen");
}

// Large solid runs (backgrounds, gradients, translucent and clipped fills, sizes off
// the pixel grid, a channel at a rounding boundary) drawn through "canvasFill" give
// the bytes "canvas" gives them, in painter's order with the other kinds.
TEST_F(CanvasDrawTest, SolidRunsThroughTheFillPipelineKeepTheirPixels) {
  const auto scene = [](Canvas& c) {
    c.rect({0, 0}, {200, 160}, {0.16f, 0.16f, 0.14f, 1});
    c.text({4, 4}, {0.9f, 0.9f, 0.9f, 1}, "Fill", true);
    c.roundedRect({10, 20}, {80, 40}, kSteel, 6, true);
    c.rect({20, 30}, {100.25f, 50.75f}, {0.5f, 0.25f, 0.75f, 1});
    c.gradient({0, 90}, {200, 30}, kRed, kBlue, 0);
    c.line({0, 95}, {200, 150}, kGreen, 2);
    c.pushClip({30, 100}, {90.5f, 40});
    c.rect({0, 80}, {200, 80}, {0.2f, 0.6f, 0.3f, 0.6f});
    c.popClip();
    c.disc({150, 40}, 40, {1, 1, 1, 0.5f});
    c.rect({160, 60}, {4, 4}, kRed);
  };
  canvas->minFillPixels = std::numeric_limits<float>::infinity();
  const test::FramePixels shaded = frame(scene);
  EXPECT_EQ(canvas->drawCalls(), 1u);
  canvas->minFillPixels = Canvas::kMinFillPixels;
  const test::FramePixels filled = frame(scene);
  // Fills: the background; the rect and the gradient; the clipped rect, the disc and the
  // small rect (one run). Between them the text and rounded rect, then the line.
  EXPECT_EQ(canvas->drawCalls(), 5u);
  ASSERT_EQ(filled.bgra.size(), shaded.bgra.size());
  size_t differing = 0;
  for (size_t i = 0; i < filled.bgra.size(); ++i) differing += filled.bgra[i] != shaded.bgra[i];
  EXPECT_EQ(differing, 0u);
}

TEST_F(CanvasDrawTest, EmptyFrameRecordsNothing) {
  frame([](Canvas&) {});
  expectAt(100, 80, clearColor(), "empty frame");
  EXPECT_EQ(canvas->slotCapacity(0) + canvas->slotCapacity(1), 0u);
}

}  // namespace
}  // namespace kelvo::ui
