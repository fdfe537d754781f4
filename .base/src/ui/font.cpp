/*
 * Builds the font from an 8-bit grey atlas and a parsed glyph table, turning each record's atlas
 * pixels into points and into normalised texture coordinates. `glyph` falls back to "?" and then
 * to an all-zero glyph. `textWidth` adds up advances through `glyph` for each UTF-8 code point, so
 * unknown characters are measured as "?".
 */
#include "ui/font.h"

#include <utility>

#include "common/error.h"
#include "common/platform.h"
#include "common/utf8.h"
#include "ui/glyphTable.h"

namespace kelvo::ui {
namespace {

PngImage loadAtlas() {
  const std::vector<uint8_t> png = loadResource("FontPng2");
  return readPNG(png.data(), png.size());
}

}  // namespace

Font::Font() : Font(loadAtlas(), loadResource("FontFnt2")) {}

Font::Font(PngImage atlas, const std::vector<uint8_t>& glyphTable) {
  if (atlas.channels != 1 || atlas.bitDepth != 8) throw error_t("font atlas must be 8-bit gray");
  atlasWidth_ = atlas.width;
  atlasHeight_ = atlas.height;
  atlas_ = std::move(atlas.pixels);
  // The buffer must hold exactly one byte per pixel. Rejecting zero or negative sizes also keeps
  // the divisions by `w` and `h` below away from zero.
  if (atlasWidth_ <= 0 || atlasHeight_ <= 0 ||
      atlas_.size() != static_cast<size_t>(atlasWidth_) * static_cast<size_t>(atlasHeight_)) {
    throw error_t("font atlas must be 8-bit gray");
  }
  const float w = static_cast<float>(atlasWidth_);
  const float h = static_cast<float>(atlasHeight_);
  // Half a texel in from the corner, so sampling lands on the centre of pixel (0,0). For example,
  // a 512×256 atlas gives about (0.00098, 0.00195).
  whiteUv_ = {0.5f / w, 0.5f / h};

  const GlyphTable table = parseGlyphTable(glyphTable.data(), glyphTable.size());
  // A scale of 0, 1 or below counts as 1. A scale of 2 halves every distance, so a line height of
  // 24 atlas pixels becomes 12 points.
  const float s = table.scale >= 2 ? 1.0f / static_cast<float>(table.scale) : 1.0f;
  lineHeight_ = static_cast<float>(table.lineHeight) * s;
  for (const FontGlyphRecord& r : table.records) {
    Glyph g;
    g.offset = vec2{static_cast<float>(r.xOffset), static_cast<float>(r.yOffset)} * s;
    g.size = vec2{static_cast<float>(r.width), static_cast<float>(r.height)} * s;
    g.uv0 = {static_cast<float>(r.atlasX) / w, static_cast<float>(r.atlasY) / h};
    g.uv1 = {static_cast<float>(r.atlasX + r.width) / w, static_cast<float>(r.atlasY + r.height) / h};
    g.advance = static_cast<float>(r.advance) * s;
    glyphs_[r.codePoint] = g;  // a later record of a code point replaces the earlier
  }
}

const Glyph& Font::glyph(uint32_t codePoint) const {
  // Function-local static, so the returned reference stays valid for as long as callers hold it.
  static const Glyph empty;
  if (auto it = glyphs_.find(codePoint); it != glyphs_.end()) return it->second;
  if (auto it = glyphs_.find('?'); it != glyphs_.end()) return it->second;
  return empty;
}

float Font::textWidth(std::string_view text) const {
  float width = 0;
  size_t index = 0;
  uint32_t codePoint = 0;
  while (utf8Next(text, index, codePoint)) width += glyph(codePoint).advance;
  return width;
}

}  // namespace kelvo::ui
