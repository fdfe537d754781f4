// The icon atlas: packing arithmetic, lookup by exact name, and the generated icons
// and cursors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "errorOf.h"
#include "ui/icons.h"

namespace kelvo::ui {
namespace {

// Builds an icon in which every channel of every pixel holds `value`. Scale is the number of
// pixels per point, and it divides the size in points.
IconImage image(const char* name, int width, int height, int channels, int scale, uint8_t value) {
  IconImage icon;
  icon.name = name;
  icon.scale = scale;
  icon.image.width = width;
  icon.image.height = height;
  icon.image.channels = channels;
  icon.image.bitDepth = 8;
  icon.image.pixels.assign(static_cast<size_t>(width * height * channels), value);
  return icon;
}

struct Rgba {
  // Widened to int so that all four channels compare in one expectation.
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

Rgba pixel(const std::vector<unsigned char>& atlas, int width, int x, int y) {
  // Four bytes per pixel in rows of `width` pixels, so (x, y) starts at (y * width + x) * 4.
  const unsigned char* p = atlas.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconsTest, PacksLeftToRightTopAligned) {
  Icons icons;
  std::vector<IconImage> images;
  images.push_back(image("Grey", 4, 6, 1, 2, 100));
  images.push_back(image("GreyAlpha", 2, 2, 2, 1, 50));
  images.push_back(image("Rgb", 3, 4, 3, 1, 30));
  images.push_back(image("Rgba", 2, 3, 4, 1, 70));
  std::vector<unsigned char> atlas;
  int width = 0, height = 0;
  icons.pack(images, atlas, width, height);

  // 1 + (4+1) + (2+1) + (3+1) + (2+1) across, the tallest down.
  ASSERT_EQ(width, 16);
  ASSERT_EQ(height, 6);
  ASSERT_EQ(atlas.size(), 16u * 6 * 4);
  struct Expected {
    const char* name;
    float x, w, h;
    vec2 size;
  };
  // Each icon starts one column after the previous one ends: 0..3, 5..6, 8..10 and 12..13. Grey
  // has scale 2, so its 4 x 6 pixels are 2 x 3 points; the others keep their pixel size.
  const Expected expected[] = {{"Grey", 0, 4, 6, {2, 3}},
                               {"GreyAlpha", 5, 2, 2, {2, 2}},
                               {"Rgb", 8, 3, 4, {3, 4}},
                               {"Rgba", 12, 2, 3, {2, 3}}};
  for (const Expected& e : expected) {
    const Icon* icon = icons.get(e.name);
    ASSERT_NE(icon, nullptr) << e.name;
    EXPECT_EQ(icon->uv0, (vec2{e.x / 16, 0})) << e.name;
    // Texture coordinates divide the pixel edges by the 16 x 6 atlas, with every icon at the top.
    EXPECT_EQ(icon->uv1, (vec2{(e.x + e.w) / 16, e.h / 6})) << e.name;
    EXPECT_EQ(icon->size, e.size) << e.name;
  }
  // Grey fills red, green and blue with its value and is opaque.
  EXPECT_EQ(pixel(atlas, width, 0, 5), (Rgba{100, 100, 100, 255}));
  EXPECT_EQ(pixel(atlas, width, 4, 0), (Rgba{0, 0, 0, 0}));  // the empty column
  // Grey with alpha copies the grey into the colour channels and keeps its own alpha, 50.
  EXPECT_EQ(pixel(atlas, width, 6, 1), (Rgba{50, 50, 50, 50}));
  EXPECT_EQ(pixel(atlas, width, 6, 2), (Rgba{0, 0, 0, 0}));  // below a short icon
  // RGB is made opaque, while RGBA is copied as it is.
  EXPECT_EQ(pixel(atlas, width, 10, 3), (Rgba{30, 30, 30, 255}));
  EXPECT_EQ(pixel(atlas, width, 13, 2), (Rgba{70, 70, 70, 70}));
  EXPECT_EQ(pixel(atlas, width, 13, 3), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(atlas, width, 15, 0), (Rgba{0, 0, 0, 0}));  // the last empty column
}

TEST(IconsTest, LooksUpExactNamesOnly) {
  Icons icons;
  EXPECT_EQ(icons.get("Close"), nullptr);  // before a build
  std::vector<unsigned char> atlas;
  int width = 0, height = 0;
  icons.pack({image("Close", 2, 2, 4, 1, 255)}, atlas, width, height);
  EXPECT_NE(icons.get("Close"), nullptr);
  // Lookup is case-sensitive, refuses a prefix and returns null for a null name.
  EXPECT_EQ(icons.get("close"), nullptr);
  EXPECT_EQ(icons.get("Clo"), nullptr);
  EXPECT_EQ(icons.get(nullptr), nullptr);
  // A new build replaces the entries.
  icons.pack({image("Open", 2, 2, 4, 1, 255)}, atlas, width, height);
  EXPECT_EQ(icons.get("Close"), nullptr);
  EXPECT_NE(icons.get("Open"), nullptr);
}

TEST(IconsTest, RefusesSixteenBitIcons) {
  Icons icons;
  std::vector<unsigned char> atlas{1, 2, 3};
  int width = 7, height = 9;
  IconImage deep = image("Deep", 2, 2, 4, 1, 0);
  deep.image.bitDepth = 16;
  deep.image.pixels.resize(deep.image.pixels.size() * 2);
  // The first image is valid, yet the second's 16-bit depth alone fails the whole pack.
  EXPECT_EQ(test::errorOf([&] { icons.pack({image("Fine", 2, 2, 4, 1, 0), deep}, atlas, width, height); }),
            "icon must be 8-bit");
  // Nothing changed.
  EXPECT_EQ(atlas.size(), 3u);
  EXPECT_EQ(width, 7);
  // Not even the valid first icon was registered.
  EXPECT_EQ(icons.get("Fine"), nullptr);
}

TEST(IconsTest, GeneratedIconsAndCursorsExistAtBothScales) {
  std::vector<std::string> names(kIconNames.begin(), kIconNames.end());
  // Cursors are checked only as resources; the atlas entries below count kIconNames alone.
  for (const char* cursor : {"CursorSizeWE", "CursorSizeNWSE", "CursorSizeNS", "CursorSizeAll", "CursorSizeNESW",
                             "CursorSliderMove"}) {
    names.push_back(cursor);
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(resourceExists(name.c_str())) << name;
    // Both the plain form and the @2x form of each name must exist.
    EXPECT_TRUE(resourceExists((name + "@2x").c_str())) << name;
  }
  Icons icons;
  std::vector<unsigned char> atlas;
  int width = 0, height = 0;
  // build() takes no images, only the outputs, and fills the atlas from the generated resources.
  icons.build(atlas, width, height);
  EXPECT_EQ(icons.entries().size(), kIconNames.size());
  for (const char* name : kIconNames) {
    const Icon* icon = icons.get(name);
    ASSERT_NE(icon, nullptr) << name;
    // Double-resolution images are taken: 32 pixels for 16 points.
    EXPECT_EQ(icon->size, (vec2{16, 16})) << name;
    // The texture span times the atlas width gives the icon's width in pixels.
    EXPECT_NEAR((icon->uv1.x - icon->uv0.x) * static_cast<float>(width), 32, 1e-3) << name;
  }
  // The 32-pixel images make the whole atlas 32 pixels tall.
  EXPECT_EQ(height, 32);
}

}  // namespace
}  // namespace kelvo::ui
