// The font: the glyph table's checks and scale, glyph fallbacks, measuring, and the
// generated resources themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "errorOf.h"
#include "syntheticFont.h"
#include "ui/font.h"
#include "ui/glyphTable.h"

namespace kelvo::ui {
namespace {

// An 8-bit, single-channel atlas of zeros, the format Font accepts; width and height are the
// divisors of the texture coordinates.
PngImage greyAtlas(int width = 64, int height = 32) {
  PngImage atlas;
  atlas.width = width;
  atlas.height = height;
  atlas.channels = 1;
  atlas.bitDepth = 8;
  atlas.pixels.assign(static_cast<size_t>(width * height), 0);
  return atlas;
}

// Every record shares the offset (2, 4), the atlas origin (16, 8) and the box 6 x 10, so only the
// code point and advance differ between cases.
FontGlyphRecord record(uint32_t codePoint, int16_t advance) {
  FontGlyphRecord r;
  r.codePoint = codePoint;
  r.advance = advance;
  r.xOffset = 2;
  r.yOffset = 4;
  r.atlasX = 16;
  r.atlasY = 8;
  r.width = 6;
  r.height = 10;
  return r;
}

std::vector<uint8_t> table(int32_t scale, std::vector<FontGlyphRecord> records, int32_t lineHeight = 28) {
  return encodeGlyphTable({lineHeight, scale, std::move(records)});
}

// A glyph table header with the given magic and count, and `recordBytes` zero bytes.
std::vector<uint8_t> header(const char* magic, uint32_t count, size_t recordBytes) {
  std::vector<uint8_t> bytes(magic, magic + 4);
  // After the magic, the line height 28, the count and the value 2 are each written as four bytes,
  // least significant first, so the header is 16 bytes.
  for (uint32_t v : {28u, count, 2u}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  bytes.resize(bytes.size() + recordBytes, 0);
  return bytes;
}

TEST(FontTest, GlyphTableRefusesBadData) {
  const std::vector<uint8_t> good = table(2, {record('A', 16)});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // 15 bytes is one short of the 16-byte header.
  cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 15)});
  cases.push_back({"bad magic", header("FNT1", 1, 20)});
  cases.push_back({"count 0", header("FNT2", 0, 20)});
  // One more than kMaxGlyphs, with bytes for every record, so only the count is at fault.
  cases.push_back({"count 4097", header("FNT2", 4097, 20 * 4097)});
  // Two 20-byte records need 40 bytes; 39 is one short.
  cases.push_back({"short of its records", header("FNT2", 2, 39)});
  for (const Case& c : cases) {
    EXPECT_EQ(test::errorOf([&] { parseGlyphTable(c.bytes.data(), c.bytes.size()); }), "bad font resource")
        << c.name;
    // The constructor must refuse the same bytes with the same message as the parser.
    EXPECT_EQ(test::errorOf([&] { Font(greyAtlas(), c.bytes); }), "bad font resource") << c.name;
  }
  // 4096 records and trailing bytes are fine.
  std::vector<FontGlyphRecord> most(kMaxGlyphs, record('A', 1));
  auto full = table(2, most);
  // A byte after the last record is ignored rather than refused.
  full.push_back(0xAB);
  EXPECT_EQ(parseGlyphTable(full.data(), full.size()).records.size(), kMaxGlyphs);
}

TEST(FontTest, AtlasMustBeEightBitGrey) {
  const std::vector<uint8_t> glyphs = table(2, {record('A', 16)});
  PngImage rgb = greyAtlas();
  // The pixel buffers are resized to match, so only the channel count or the bit depth is at
  // fault.
  rgb.channels = 3;
  rgb.pixels.resize(rgb.pixels.size() * 3);
  PngImage sixteen = greyAtlas();
  sixteen.bitDepth = 16;
  sixteen.pixels.resize(sixteen.pixels.size() * 2);
  for (PngImage* atlas : {&rgb, &sixteen}) {
    EXPECT_EQ(test::errorOf([&] { Font(*atlas, glyphs); }), "font atlas must be 8-bit gray");
  }
}

TEST(FontTest, ScaleDividesSizesButNotAtlasCoordinates) {
  for (int32_t scale : {0, 1, 2, 4}) {
    const Font font(greyAtlas(64, 32), table(scale, {record('A', 16)}, 28));
    // Scales 0 and 1 leave sizes as stored. At 2, line height 28 becomes 14, advance 16 becomes 8
    // and the 6 x 10 box becomes 3 x 5.
    const float s = scale >= 2 ? 1.0f / static_cast<float>(scale) : 1.0f;
    const Glyph& a = font.glyph('A');
    EXPECT_FLOAT_EQ(font.lineHeight(), 28 * s) << scale;
    EXPECT_FLOAT_EQ(a.advance, 16 * s) << scale;
    EXPECT_EQ(a.offset, (vec2{2 * s, 4 * s})) << scale;
    EXPECT_EQ(a.size, (vec2{6 * s, 10 * s})) << scale;
    // Texture coordinates come from atlas pixels and ignore the scale: the box spans x 16..22 of
    // 64 and y 8..18 of 32.
    EXPECT_EQ(a.uv0, (vec2{16.0f / 64, 8.0f / 32})) << scale;
    EXPECT_EQ(a.uv1, (vec2{22.0f / 64, 18.0f / 32})) << scale;
    // The white texel is sampled at the centre of the atlas's top-left pixel.
    EXPECT_EQ(font.whiteUv(), (vec2{0.5f / 64, 0.5f / 32})) << scale;
  }
}

TEST(FontTest, FallbacksAndMeasuring) {
  const Font font(greyAtlas(), table(2, {record('A', 10), record('?', 6), record('A', 16)}));
  EXPECT_FLOAT_EQ(font.glyph('A').advance, 8);  // the later record wins
  EXPECT_FLOAT_EQ(font.glyph(0x2026).advance, 3);  // drawn and measured as "?"
  EXPECT_FLOAT_EQ(font.textWidth(""), 0);
  // Each A is 16 / 2. The ellipsis is missing from the table, so it takes the width of '?', which
  // is 6 / 2.
  EXPECT_FLOAT_EQ(font.textWidth("AA\xE2\x80\xA6"), 8 + 8 + 3);
  EXPECT_FLOAT_EQ(font.textWidth("A\xC0"), 8 + 3);  // a bad byte is U+FFFD, then "?"

  const Font bare(greyAtlas(), table(2, {record('A', 16)}));
  // With no '?' in the table, a missing code point gives an empty glyph with zero advance, so in
  // "ABBA" only the two A's count: 2 * 8.
  const Glyph& none = bare.glyph('B');
  EXPECT_EQ(none.size, (vec2{0, 0}));
  EXPECT_EQ(none.advance, 0);
  EXPECT_FLOAT_EQ(bare.textWidth("ABBA"), 16);
}

TEST(FontTest, SyntheticFontMeasuresExactly) {
  const Font font = test::syntheticFont();
  EXPECT_FLOAT_EQ(font.lineHeight(), test::kSyntheticLineHeight);
  EXPECT_FLOAT_EQ(font.textWidth("Hello"), 5 * test::kSyntheticAdvance);
}

TEST(FontTest, GeneratedFontHasEveryCodePointAndTheWhiteTexel) {
  // A default-constructed font loads the generated resources.
  const Font font;
  EXPECT_FLOAT_EQ(font.lineHeight(), 14.0f);
  ASSERT_GE(font.atlasWidth(), 2);
  ASSERT_GE(font.atlasHeight(), 2);
  const std::vector<uint8_t>& atlas = font.atlasPixels();
  const auto w = static_cast<size_t>(font.atlasWidth());
  // The top-left 2 x 2 pixels must be fully white; whiteUv points at the centre of the first one.
  EXPECT_EQ(atlas[0], 255);
  EXPECT_EQ(atlas[1], 255);
  EXPECT_EQ(atlas[w], 255);
  EXPECT_EQ(atlas[w + 1], 255);
  EXPECT_EQ(font.whiteUv(), (vec2{0.5f / static_cast<float>(w), 0.5f / static_cast<float>(font.atlasHeight())}));

  std::vector<uint32_t> required;
  // Printable ASCII, the upper half of Latin-1, a set of typographic punctuation and the
  // replacement character U+FFFD.
  for (uint32_t c = 0x20; c <= 0x7E; ++c) required.push_back(c);
  for (uint32_t c = 0xA0; c <= 0xFF; ++c) required.push_back(c);
  required.insert(required.end(), {0x2026, 0x2032, 0x2033, 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0xFFFD});
  // "?" is the fallback: a code point present gives its own glyph, not that one.
  const Glyph& question = font.glyph('?');
  for (uint32_t c : required) {
    const Glyph& g = font.glyph(c);
    // Comparing addresses tells a real glyph from the shared fallback; comparing advances alone
    // could not.
    EXPECT_TRUE(c == '?' || &g != &question) << "U+" << std::hex << c;
    EXPECT_GT(g.advance, 0) << "U+" << std::hex << c;
    // Space and no-break space advance but draw nothing, so only they may have an empty box.
    if (c != ' ' && c != 0xA0) {
      EXPECT_GT(g.size.x * g.size.y, 0) << "U+" << std::hex << c;
    }
  }
  // Glyph boxes lie inside the atlas, clear of the white block.
  for (uint32_t c : required) {
    const Glyph& g = font.glyph(c);
    if (g.size.x <= 0) continue;
    EXPECT_TRUE(g.uv0.x >= 0 && g.uv0.y >= 0 && g.uv1.x <= 1 && g.uv1.y <= 1) << "U+" << std::hex << c;
    // A box may not start in the top-left 3 x 3 pixels, where the white block lies.
    EXPECT_FALSE(g.uv0.x * static_cast<float>(w) < 3 && g.uv0.y * static_cast<float>(font.atlasHeight()) < 3)
        << "U+" << std::hex << c;
  }
  // The license text for the DejaVu glyphs must be present as a resource.
  EXPECT_TRUE(resourceExists("LICENSE.DejaVu"));
}

}  // namespace
}  // namespace kelvo::ui
