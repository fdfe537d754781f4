// Fuzzes the font's glyph table: parsing, building a font on a small atlas, and
// measuring the same bytes as UTF-8 text with it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ui/font.h"
#include "ui/glyphTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const kelvo::ui::GlyphTable table = kelvo::ui::parseGlyphTable(data, size);
    if (table.records.empty() || table.records.size() > kelvo::ui::kMaxGlyphs) __builtin_trap();
    kelvo::PngImage atlas;
    atlas.width = atlas.height = 4;
    atlas.channels = 1;
    atlas.bitDepth = 8;
    atlas.pixels.assign(16, 255);
    const kelvo::ui::Font font(atlas, std::vector<uint8_t>(data, data + size));
    volatile float width = font.textWidth(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)width;
  } catch (const kelvo::error_t&) {
  }
  return 0;
}
