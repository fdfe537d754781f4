#pragma once
// Rendering the interface font: the glyphs of the code points the interface shows,
// anti-aliased by FreeType at two pixels per point, packed in rows into one 8-bit grey
// atlas whose top-left 2 x 2 block is fully set (the canvas's solid-fill texel), with
// padding between glyphs so linear sampling never bleeds, and their glyph table.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/glyphTable.h"

namespace kelvo::resources {

struct FontAtlas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;  // width x height, rows top to bottom
  ui::GlyphTable table;
};

// U+0020-007E, U+00A0-00FF, the dashes, typographic quotes, primes, the ellipsis and
// U+FFFD, ascending.
std::vector<uint32_t> fontCodePoints();

// Throws std::runtime_error naming the font file and the FreeType error when the file
// cannot be read as a font, lacks one of the code points or a glyph cannot be rendered.
FontAtlas renderFontAtlas(const std::string& fontPath);

}  // namespace kelvo::resources
