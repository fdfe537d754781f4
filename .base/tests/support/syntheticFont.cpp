/*
 * Builds a ui::Font from an in-memory 64 × 64 one-channel atlas and a glyph table. The atlas holds
 * a 2 × 2 white block at the origin and one solid glyph block at (8, 8). Every printable ASCII
 * code point gets the same advance, and each but the space points at that shared block; all
 * measures are multiplied by the atlas scale.
 */
#include "syntheticFont.h"

#include <utility>

#include "ui/glyphTable.h"

namespace kelvo::test {

ui::Font syntheticFont() {
  constexpr int kScale = 2;
  constexpr int kAtlas = 64;
  // The 2 x 2 white texel block at the origin and one glyph block, apart.
  constexpr int kBlockX = 8, kBlockY = 8;
  PngImage atlas;
  atlas.width = atlas.height = kAtlas;
  atlas.channels = 1;
  atlas.bitDepth = 8;
  atlas.pixels.assign(kAtlas * kAtlas, 0);
  auto fill = [&](int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) atlas.pixels[static_cast<size_t>(y * kAtlas + x)] = 255;
    }
  };
  fill(0, 0, 2, 2);
  // 6 × 2 = 12 by 10 × 2 = 20 texels, so the block covers columns 8 to 19 and rows 8 to 27: inside
  // the atlas and clear of the origin block.
  const int w = static_cast<int>(kSyntheticGlyphSize.x) * kScale;
  const int h = static_cast<int>(kSyntheticGlyphSize.y) * kScale;
  fill(kBlockX, kBlockY, w, h);

  ui::GlyphTable table;
  table.lineHeight = static_cast<int32_t>(kSyntheticLineHeight) * kScale;
  table.scale = kScale;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) {
    ui::FontGlyphRecord r;
    r.codePoint = c;
    r.advance = static_cast<int16_t>(kSyntheticAdvance * kScale);
    // The space gets only an advance; its offsets and atlas fields keep the record's defaults.
    if (c != ' ') {
      r.xOffset = static_cast<int16_t>(kSyntheticGlyphOffset.x * kScale);
      r.yOffset = static_cast<int16_t>(kSyntheticGlyphOffset.y * kScale);
      r.atlasX = kBlockX;
      r.atlasY = kBlockY;
      r.width = static_cast<int16_t>(w);
      r.height = static_cast<int16_t>(h);
    }
    table.records.push_back(r);
  }
  return ui::Font(std::move(atlas), ui::encodeGlyphTable(table));
}

}  // namespace kelvo::test
