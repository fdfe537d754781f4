// Fuzzes fitting and wrapping text: the first four bytes are the width (any float,
// NaN and infinities included), the rest is the text, not necessarily UTF-8. Glyph
// advances vary by code point, and "…" has a glyph of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui/font.h"
#include "ui/glyphTable.h"
#include "ui/textLayout.h"

namespace {

const kelvo::ui::Font& font() {
  static const kelvo::ui::Font instance = [] {
    kelvo::ui::GlyphTable table;
    table.lineHeight = 28;
    table.scale = 2;
    auto add = [&](uint32_t codePoint, int16_t advance) {
      kelvo::ui::FontGlyphRecord r;
      r.codePoint = codePoint;
      r.advance = advance;
      table.records.push_back(r);
    };
    for (uint32_t c = 0x20; c <= 0x7E; ++c) add(c, static_cast<int16_t>(4 + c % 13));
    add(0x2026, 20);
    add(0xFFFD, 14);
    kelvo::PngImage atlas;
    atlas.width = atlas.height = 4;
    atlas.channels = 1;
    atlas.bitDepth = 8;
    atlas.pixels.assign(16, 255);
    return kelvo::ui::Font(atlas, kelvo::ui::encodeGlyphTable(table));
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  float width = 0;
  std::memcpy(&width, data, 4);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  const kelvo::ui::Font& f = font();

  const std::vector<std::string> lines = kelvo::ui::wrapLines(f, text, width);
  size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  // Lines only ever drop the spaces and line feeds they break at.
  if (lines.empty() || bytes > text.size()) __builtin_trap();

  for (auto overflow : {kelvo::ui::Overflow::EllipsisStart, kelvo::ui::Overflow::EllipsisEnd}) {
    const std::string fitted = kelvo::ui::fittedText(f, text, width, overflow);
    // A cut text fits its width (advances are whole half points, so the sums are
    // exact); too narrow a width gives an empty text.
    if (fitted != text && !fitted.empty() && f.textWidth(fitted) > width) __builtin_trap();
  }
  return 0;
}
