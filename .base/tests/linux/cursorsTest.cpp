/*
 * Checks the cursor table and image loading. Each of styles 1 to 6 has a named image, a hot spot
 * and a GLFW fallback shape, and each image loads at twice the design size. Under a virtual X
 * server, a CursorSet gives a cursor for every style and builds each one once. It falls back to a
 * standard shape when loading fails, and logs that fallback.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "cursors.h"
#include "logCapture.h"
#include "requireInput.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

TEST(CursorsTest, StylesMapToImagesHotSpotsAndStandardShapes) {
  struct Case {
    int style;
    const char* image;
    int hotX, hotY;
    int shape;
  };
  const std::vector<Case> cases = {
      {1, "CursorSizeWE", 16, 16, GLFW_HRESIZE_CURSOR},   {2, "CursorSizeNWSE", 16, 16, GLFW_ARROW_CURSOR},
      {3, "CursorSizeNS", 16, 15, GLFW_VRESIZE_CURSOR},   {4, "CursorSizeAll", 15, 15, GLFW_ARROW_CURSOR},
      {5, "CursorSizeNESW", 16, 16, GLFW_ARROW_CURSOR},   {6, "CursorSliderMove", 16, 16, GLFW_HRESIZE_CURSOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const CursorDesign* design = cursorDesign(c.style);
    ASSERT_NE(design, nullptr);
    EXPECT_STREQ(design->image, c.image);
    EXPECT_EQ(design->hotX, c.hotX);
    EXPECT_EQ(design->hotY, c.hotY);
    EXPECT_EQ(standardCursorShape(c.style), c.shape);
  }
  // Style 0, negative styles and anything past 6 have no design, and their shape is the arrow.
  for (int style : {0, -1, 7, 100}) {
    EXPECT_EQ(cursorDesign(style), nullptr) << style;
    EXPECT_EQ(standardCursorShape(style), GLFW_ARROW_CURSOR) << style;
  }
}

// The images the build generates beside the test binary.
TEST(CursorsTest, LoadsTheSharpImagesWithHotSpotsInPixels) {
  for (int style = 1; style <= 6; ++style) {
    SCOPED_TRACE(style);
    const CursorDesign& design = *cursorDesign(style);
    const CursorImage image = loadCursorImage(design);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    // The loaded image is 64 pixels square, so design hot spots double: 16,16 becomes 32,32
    // pixels.
    EXPECT_EQ(image.hotX, design.hotX * 2);
    EXPECT_EQ(image.hotY, design.hotY * 2);
    ASSERT_EQ(image.rgba.size(), size_t(64 * 64 * 4));
    // Something is drawn, and the corners are clear.
    int opaque = 0;
    for (size_t i = 3; i < image.rgba.size(); i += 4) opaque += image.rgba[i] > 128;
    EXPECT_GT(opaque, 50);
    // Index 3 is the alpha byte of the top-left pixel, which must be fully transparent.
    EXPECT_EQ(image.rgba[3], 0);
  }
  const CursorDesign missing{"CursorNotThere", 1, 1, GLFW_ARROW_CURSOR};
  EXPECT_THROW(loadCursorImage(missing), error_t);
}

TEST(CursorsTest, WindowSystemCursorsFallBackToStandardShapes) {
  test::XvfbServer server;
  REQUIRE_INPUT(server, "Xvfb");
  ASSERT_TRUE(glfwInit());
  {
    test::LogCapture log;
    CursorSet images;
    // The loader always throws, so every style with a design has to take the standard-shape path.
    CursorSet broken([](const CursorDesign&) -> CursorImage { throw error_t("resource not found: x"); });
    for (int style = 0; style <= 7; ++style) {
      SCOPED_TRACE(style);
      EXPECT_NE(images.forStyle(style), nullptr);
      EXPECT_EQ(images.fromImage(style), style >= 1 && style <= 6);
      EXPECT_EQ(images.forStyle(style), images.forStyle(style));  // made once
      EXPECT_NE(broken.forStyle(style), nullptr);
      EXPECT_FALSE(broken.fromImage(style));
    }
    // Six lines, one for each of styles 1 to 6 in the broken set. Styles 0 and 7 have no image to
    // try, so they log nothing.
    EXPECT_EQ(log.count("using a standard shape"), 6);
  }
  glfwTerminate();
}

}  // namespace
}  // namespace kelvo
