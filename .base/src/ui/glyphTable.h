#pragma once
// The font's glyph table ("FNT2"): a little-endian header (magic, line height, glyph
// count, scale) followed by one 20-byte record per glyph, all distances in atlas
// pixels. Parsed by ui::Font, written by the build's resource tool. Plain functions,
// no state; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::ui {

// One stored glyph. The box is placed at the pen plus the offsets, the pen's y being
// the top of the line.
struct FontGlyphRecord {
  uint32_t codePoint = 0;
  int16_t advance = 0;
  int16_t xOffset = 0;
  int16_t yOffset = 0;
  int16_t atlasX = 0;
  int16_t atlasY = 0;
  int16_t width = 0;
  int16_t height = 0;
};

struct GlyphTable {
  int32_t lineHeight = 0;
  // Atlas pixels per point; below 2 the atlas is at one pixel per point.
  int32_t scale = 1;
  std::vector<FontGlyphRecord> records;  // in file order
};

inline constexpr size_t kGlyphTableHeaderBytes = 16;
inline constexpr size_t kGlyphRecordBytes = 20;
inline constexpr uint32_t kMaxGlyphs = 4096;

// Throws error_t "bad font resource" for data shorter than the header, another magic,
// a glyph count of 0 or above 4096, or fewer bytes than the records need. Bytes past
// the last record are ignored.
GlyphTable parseGlyphTable(const uint8_t* data, size_t size);

// The bytes parseGlyphTable reads back (reserved bytes zero). Throws error_t
// "bad font resource" for a table with no records or more than 4096.
std::vector<uint8_t> encodeGlyphTable(const GlyphTable& table);

}  // namespace kelvo::ui
