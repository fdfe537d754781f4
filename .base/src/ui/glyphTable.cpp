/*
 * Reads and writes the FNT2 glyph table. It has a 16-byte header of magic, line height, glyph
 * count and scale, then 20-byte records. Each record holds a 32-bit code point, seven signed
 * 16-bit fields and two reserved bytes. The byte helpers assemble and split values least
 * significant byte first, so the format does not depend on the host's byte order, and
 * `encodeGlyphTable` writes the layout that `parseGlyphTable` reads.
 */
#include "ui/glyphTable.h"

#include <cstring>

#include "common/error.h"

namespace kelvo::ui {
namespace {

constexpr char kMagic[4] = {'F', 'N', 'T', '2'};

uint32_t readU32(const uint8_t* p) {
  // Least significant byte first: bytes 01 02 00 00 read as 0x0201, which is 513.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Assembled unsigned, then reinterpreted as signed, so bytes FF FF give -1.
int16_t readI16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8); }

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putI16(std::vector<uint8_t>& out, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

}  // namespace

GlyphTable parseGlyphTable(const uint8_t* data, size_t size) {
  if (!data || size < kGlyphTableHeaderBytes || std::memcmp(data, kMagic, 4) != 0) {
    throw error_t("bad font resource");
  }
  const uint32_t count = readU32(data + 8);
  // The count is limited before it is multiplied, so 20 × count stays at most 81920 and the size
  // comparison cannot wrap.
  if (count == 0 || count > kMaxGlyphs || size < kGlyphTableHeaderBytes + kGlyphRecordBytes * count) {
    throw error_t("bad font resource");
  }
  GlyphTable table;
  // Stored unsigned and cast back to signed, so a negative value written by `encodeGlyphTable`
  // reads back as the same number.
  table.lineHeight = static_cast<int32_t>(readU32(data + 4));
  table.scale = static_cast<int32_t>(readU32(data + 12));
  table.records.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = data + kGlyphTableHeaderBytes + kGlyphRecordBytes * i;
    FontGlyphRecord& r = table.records[i];
    r.codePoint = readU32(p);
    r.advance = readI16(p + 4);
    r.xOffset = readI16(p + 6);
    r.yOffset = readI16(p + 8);
    r.atlasX = readI16(p + 10);
    r.atlasY = readI16(p + 12);
    r.width = readI16(p + 14);
    r.height = readI16(p + 16);
  }
  return table;
}

std::vector<uint8_t> encodeGlyphTable(const GlyphTable& table) {
  if (table.records.empty() || table.records.size() > kMaxGlyphs) throw error_t("bad font resource");
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.reserve(kGlyphTableHeaderBytes + kGlyphRecordBytes * table.records.size());
  putU32(out, static_cast<uint32_t>(table.lineHeight));
  putU32(out, static_cast<uint32_t>(table.records.size()));
  putU32(out, static_cast<uint32_t>(table.scale));
  for (const FontGlyphRecord& r : table.records) {
    putU32(out, r.codePoint);
    for (int16_t v : {r.advance, r.xOffset, r.yOffset, r.atlasX, r.atlasY, r.width, r.height}) putI16(out, v);
    // The two reserved bytes that pad each record from 18 to 20 bytes.
    putI16(out, 0);
  }
  return out;
}

}  // namespace kelvo::ui
