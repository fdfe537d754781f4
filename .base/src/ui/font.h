#pragma once
// ui::Font: the interface's one bitmap font, an 8-bit grey atlas with a glyph table
// ("FNT2", glyphTable.h). Widgets measure text with `textWidth` and `lineHeight`; the
// canvas draws glyph quads from `glyph` and samples `whiteUv`, a fully set texel at
// the atlas's top-left, for solid fills.
//
// Everything is in points: glyph offsets, sizes and advances are the table's atlas
// pixels divided by its scale (a scale below 2 counts as 1); texture coordinates are
// atlas pixels over the atlas size. Immutable once built; any thread may read it.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/pngDecode.h"
#include "common/vecmath.h"

namespace kelvo::ui {

// A glyph in points, with its atlas rectangle. All zero for a glyph that draws
// nothing and does not advance.
struct Glyph {
  vec2 offset;  // of the box from the pen, whose y is the top of the line
  vec2 size;
  vec2 uv0;
  vec2 uv1;
  float advance = 0;
};

class Font {
public:
  // The resources "FontPng2" (atlas) and "FontFnt2" (glyph table).
  Font();
  // A decoded atlas and the glyph table's bytes (tests build fonts of their own).
  // Throws error_t "font atlas must be 8-bit gray" or "bad font resource".
  Font(PngImage atlas, const std::vector<uint8_t>& glyphTable);

  // The glyph of the code point; else that of "?"; else the empty glyph.
  const Glyph& glyph(uint32_t codePoint) const;
  // The sum of the advances of the UTF-8 text's glyphs (fallbacks included): no
  // kerning, no line breaks.
  float textWidth(std::string_view text) const;

  float lineHeight() const { return lineHeight_; }
  vec2 whiteUv() const { return whiteUv_; }
  int atlasWidth() const { return atlasWidth_; }
  int atlasHeight() const { return atlasHeight_; }
  // One byte per pixel, rows top to bottom.
  const std::vector<uint8_t>& atlasPixels() const { return atlas_; }

private:
  std::unordered_map<uint32_t, Glyph> glyphs_;
  std::vector<uint8_t> atlas_;
  int atlasWidth_ = 0;
  int atlasHeight_ = 0;
  float lineHeight_ = 0;
  vec2 whiteUv_;
};

}  // namespace kelvo::ui
