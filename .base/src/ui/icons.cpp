/*
 * Loads the named icon PNGs, preferring an "@2x" resource, and packs them side by side into a
 * single-row RGBA atlas. `entries_` records each icon's normalised rectangle and its size in
 * points. `build` loads every name in `kIconNames` order and then calls `pack`. `pack` checks
 * every image before writing anything, so a throw leaves `entries_` and the output arguments
 * untouched. `get` is a linear search over the entries for an exact name match.
 */
#include "ui/icons.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/platform.h"

namespace kelvo::ui {
namespace {

IconImage loadIcon(const char* name) {
  IconImage icon;
  icon.name = name;
  const std::string doubled = icon.name + "@2x";
  // Scale 2 means two pixels per point; `pack` divides the pixel size by it to get points.
  icon.scale = resourceExists(doubled.c_str()) ? 2 : 1;
  const std::vector<uint8_t> png = loadResource(icon.scale == 2 ? doubled.c_str() : name);
  icon.image = readPNG(png.data(), png.size());
  return icon;
}

// One decoded pixel as RGBA.
void toRgba(const PngImage& image, size_t pixel, unsigned char* out) {
  const uint8_t* p = image.pixels.data() + pixel * static_cast<size_t>(image.channels);
  switch (image.channels) {
    // Grey is copied into red, green and blue; without an alpha channel the pixel is opaque. The
    // default branch covers 4 channels, since `pack` has already limited channels to 1..4.
    case 1: out[0] = out[1] = out[2] = p[0], out[3] = 255; break;
    case 2: out[0] = out[1] = out[2] = p[0], out[3] = p[1]; break;
    case 3: std::memcpy(out, p, 3), out[3] = 255; break;
    default: std::memcpy(out, p, 4); break;
  }
}

}  // namespace

Icons& Icons::instance() {
  static Icons icons;
  return icons;
}

void Icons::build(std::vector<unsigned char>& pixels, int& width, int& height) {
  std::vector<IconImage> images;
  images.reserve(kIconNames.size());
  for (const char* name : kIconNames) images.push_back(loadIcon(name));
  pack(images, pixels, width, height);
}

void Icons::pack(const std::vector<IconImage>& images, std::vector<unsigned char>& pixels, int& width,
                 int& height) {
  // Width starts at 1 and each icon adds its width plus one gap column. For example, icons 32 and
  // 16 wide give 1 + 33 + 17 = 51 columns. An empty list yields a 1×1 transparent atlas.
  int atlasWidth = 1;
  int atlasHeight = 1;
  for (const IconImage& icon : images) {
    const PngImage& image = icon.image;
    if (image.bitDepth != 8) throw error_t("icon must be 8-bit");
    if (image.width < 0 || image.height < 0 || image.channels < 1 || image.channels > 4 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) *
                                    static_cast<size_t>(image.channels)) {
      throw error_t("invalid icon image");
    }
    atlasWidth += image.width + 1;
    atlasHeight = std::max(atlasHeight, image.height);
  }
  // Zero-filled, so gap columns and the space below shorter icons stay transparent.
  std::vector<unsigned char> atlas(static_cast<size_t>(atlasWidth) * static_cast<size_t>(atlasHeight) * 4, 0);
  std::vector<Entry> entries;
  const float w = static_cast<float>(atlasWidth);
  const float h = static_cast<float>(atlasHeight);
  int x = 0;
  for (const IconImage& icon : images) {
    const PngImage& image = icon.image;
    for (int row = 0; row < image.height; ++row) {
      for (int column = 0; column < image.width; ++column) {
        const size_t source = static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(column);
        const size_t target = (static_cast<size_t>(row) * static_cast<size_t>(atlasWidth) + static_cast<size_t>(x + column)) * 4;
        toRgba(image, source, atlas.data() + target);
      }
    }
    // Held to at least 1 so the division below cannot be by zero.
    const int scale = std::max(icon.scale, 1);
    Icon placed;
    placed.uv0 = {static_cast<float>(x) / w, 0};
    placed.uv1 = {static_cast<float>(x + image.width) / w, static_cast<float>(image.height) / h};
    // Integer division: a 33-pixel-wide icon at scale 2 is 16 points wide.
    placed.size = {static_cast<float>(image.width / scale), static_cast<float>(image.height / scale)};
    entries.push_back({icon.name, placed});
    x += image.width + 1;
  }
  // Committed only after every pixel has been written.
  entries_ = std::move(entries);
  pixels = std::move(atlas);
  width = atlasWidth;
  height = atlasHeight;
}

const Icon* Icons::get(const char* name) const {
  if (!name) return nullptr;
  for (const Entry& entry : entries_) {
    if (entry.name == name) return &entry.icon;
  }
  return nullptr;
}

}  // namespace kelvo::ui
