/*
 * Turns a font file into the interface's text atlas and glyph table. Every code point from
 * fontCodePoints is first rendered by FreeType into its own grey bitmap with its metrics. Only
 * once all are rendered are they packed onto shelves in a fixed-width atlas behind the solid
 * block, copied in, and given one glyph record each. The FreeType holder keeps library and face
 * alive across the whole render loop and releases them on any throw. Every failure surfaces as
 * std::runtime_error.
 */
#include "fontAtlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "ui/pixelScale.h"

namespace kelvo::resources {
namespace {

// Atlas pixels per point: the device-pixel density, so glyphs land one texel per pixel.
constexpr int kScale = static_cast<int>(ui::kDevicePixelsPerPoint);
constexpr int kPixelSize = 12 * kScale;  // 12-point text
constexpr int kLineHeight = 14 * kScale;
constexpr int kAtlasWidth = 512;
// kPadding is the empty gap between glyphs on a shelf and between shelves; kWhiteBlock is the side
// of the solid square in the top-left corner.
constexpr int kPadding = 2;
constexpr int kWhiteBlock = 2;

// Builds messages such as "cannot load font 'a.ttf' (FreeType error 1)".
std::string describe(const char* what, const std::string& path, FT_Error error) {
  char text[64];
  std::snprintf(text, sizeof text, " (FreeType error %d)", error);
  return std::string(what) + " '" + path + "'" + text;
}

// Owns the library and the face; FreeType calls below need both alive.
struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The null checks let the destructor run after FT_Init_FreeType or FT_New_Face failed partway.
  // The face is released before the library that created it.
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Offsets are in pixels: left is measured from the pen position, top from the line's top. grey
// holds width x height bytes with no row padding.
struct Rendered {
  uint32_t codePoint = 0;
  int advance = 0, left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> grey;
};

// Throws instead of truncating, so no glyph record can silently wrap.
int16_t narrow(int value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw std::runtime_error("font atlas does not fit 16-bit glyph records");
  }
  return static_cast<int16_t>(value);
}

}  // namespace

std::vector<uint32_t> fontCodePoints() {
  std::vector<uint32_t> points;
  // Pushed in ascending order, so the glyph records come out ascending too.
  for (uint32_t c = 0x20; c <= 0x7E; ++c) points.push_back(c);
  for (uint32_t c = 0xA0; c <= 0xFF; ++c) points.push_back(c);
  for (uint32_t c = 0x2010; c <= 0x2015; ++c) points.push_back(c);  // hyphens and dashes
  for (uint32_t c = 0x2018; c <= 0x201F; ++c) points.push_back(c);  // quotation marks
  points.insert(points.end(), {0x2026, 0x2032, 0x2033, 0x2039, 0x203A, 0xFFFD});
  return points;
}

FontAtlas renderFontAtlas(const std::string& fontPath) {
  FreeType ft;
  if (FT_Error e = FT_Init_FreeType(&ft.library)) throw std::runtime_error(describe("cannot start FreeType for", fontPath, e));
  if (FT_Error e = FT_New_Face(ft.library, fontPath.c_str(), 0, &ft.face)) {
    throw std::runtime_error(describe("cannot load font", fontPath, e));
  }
  if (!FT_IS_SCALABLE(ft.face)) throw std::runtime_error("font '" + fontPath + "' is not scalable");
  if (FT_Error e = FT_Set_Pixel_Sizes(ft.face, 0, kPixelSize)) {
    throw std::runtime_error(describe("cannot size font", fontPath, e));
  }
  // The text sits centred in its line: ascender above the baseline, descender below.
  const int ascender = static_cast<int>(ft.face->size->metrics.ascender >> 6);
  // The metrics are 26.6 fixed point, so >> 6 gives whole pixels. FreeType's descender is
  // negative, hence the negation.
  const int descender = static_cast<int>(-(ft.face->size->metrics.descender >> 6));
  const int baseline = (kLineHeight - ascender - descender) / 2 + ascender;

  std::vector<Rendered> glyphs;
  for (uint32_t codePoint : fontCodePoints()) {
    // Index 0 is the font's missing-glyph box; refusing it keeps every record a real glyph.
    if (FT_Get_Char_Index(ft.face, codePoint) == 0) {
      char text[32];
      std::snprintf(text, sizeof text, "U+%04X", codePoint);
      throw std::runtime_error("font '" + fontPath + "' has no glyph for " + text);
    }
    if (FT_Error e = FT_Load_Char(ft.face, codePoint, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) {
      throw std::runtime_error(describe("cannot render a glyph of", fontPath, e));
    }
    const FT_GlyphSlot slot = ft.face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Empty bitmaps such as the space have no meaningful pixel mode, so only non-empty ones are
    // checked.
    if (bitmap.width > 0 && bitmap.rows > 0 && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      throw std::runtime_error("font '" + fontPath + "' did not render grey glyphs");
    }
    Rendered r;
    r.codePoint = codePoint;
    // Adding 32 rounds the 26.6 advance to the nearest pixel: 864 (13.5 px) becomes (864 + 32) >>
    // 6 = 14.
    r.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    r.left = slot->bitmap_left;
    // bitmap_top is the height of the bitmap's top row above the baseline; subtracting it from the
    // baseline measures down from the line top instead.
    r.top = baseline - slot->bitmap_top;
    r.width = static_cast<int>(bitmap.width);
    r.height = static_cast<int>(bitmap.rows);
    // Guarantees that a fresh shelf starting at x = 0 can always hold the glyph.
    if (r.width > kAtlasWidth - 2 * kPadding) throw std::runtime_error("glyph wider than the font atlas");
    for (int y = 0; y < r.height; ++y) {
      // pitch may exceed the width, so only width bytes of each row are kept.
      const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
      r.grey.insert(r.grey.end(), row, row + r.width);
    }
    glyphs.push_back(std::move(r));
  }

  // Shelves left to right, top to bottom; the white block opens the first shelf.
  FontAtlas atlas;
  atlas.width = kAtlasWidth;
  atlas.table.lineHeight = kLineHeight;
  atlas.table.scale = kScale;
  // The first shelf starts right of the white block plus padding and is at least as tall as the
  // block.
  int x = kWhiteBlock + kPadding, y = 0, shelf = kWhiteBlock;
  struct Placement {
    int x, y;
  };
  std::vector<Placement> places;
  for (const Rendered& g : glyphs) {
    // Empty glyphs take no atlas space but still get a placement, keeping places aligned index for
    // index with glyphs.
    if (g.width == 0 || g.height == 0) {
      places.push_back({0, 0});
      continue;
    }
    if (x + g.width > kAtlasWidth) {
      x = 0;
      // The next shelf starts below the current shelf's tallest glyph plus padding.
      y += shelf + kPadding;
      shelf = 0;
    }
    places.push_back({x, y});
    x += g.width + kPadding;
    shelf = std::max(shelf, g.height);
  }
  // Rounds the height up to a multiple of 4: y + shelf = 101 gives 104.
  atlas.height = (y + shelf + 3) / 4 * 4;
  // A zero background leaves padding and unused space transparent to linear sampling.
  atlas.grey.assign(static_cast<size_t>(atlas.width) * static_cast<size_t>(atlas.height), 0);
  for (int row = 0; row < kWhiteBlock; ++row) {
    std::fill_n(atlas.grey.begin() + static_cast<ptrdiff_t>(row) * atlas.width, kWhiteBlock, 255);
  }
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Rendered& g = glyphs[i];
    for (int row = 0; row < g.height; ++row) {
      std::copy_n(g.grey.begin() + static_cast<ptrdiff_t>(row) * g.width, g.width,
                  atlas.grey.begin() + static_cast<ptrdiff_t>(places[i].y + row) * atlas.width + places[i].x);
    }
    ui::FontGlyphRecord record;
    record.codePoint = g.codePoint;
    // Each field goes through narrow, so any value outside int16 aborts the whole atlas.
    record.advance = narrow(g.advance);
    record.xOffset = narrow(g.left);
    record.yOffset = narrow(g.top);
    record.atlasX = narrow(places[i].x);
    record.atlasY = narrow(places[i].y);
    record.width = narrow(g.width);
    record.height = narrow(g.height);
    atlas.table.records.push_back(record);
  }
  return atlas;
}

}  // namespace kelvo::resources
