/*
 * Decodes and encodes UTF-8 one code point at a time and uses the two together to repair text.
 * utf8Next reads the lead byte to get the sequence length, then checks the continuation bytes, the
 * minimum value for that length, the upper limit and the surrogate range. On any failure it yields
 * U+FFFD and advances one byte. appendUtf8 writes a code point back out, and validUtf8 pipes every
 * decoded code point into it.
 */
#include "common/utf8.h"

namespace kelvo {

bool utf8Next(std::string_view text, size_t& index, uint32_t& codePoint) {
  if (index >= text.size()) return false;
  const auto lead = static_cast<uint8_t>(text[index]);
  if (lead < 0x80) {
    codePoint = lead;
    ++index;
    return true;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t smallest = 0;
  // Lead bytes 0x80-0xBF (stray continuations) and 0xF8-0xFF match no branch and keep length 0, so
  // they are refused below.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  }
  // A lead byte too close to the end is refused here, before any continuation byte is read; for
  // example, 0xE2 as the last byte gives U+FFFD.
  bool valid = length != 0 && text.size() - index >= length;
  for (size_t i = 1; valid && i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[index + i]);
    valid = (next & 0xC0) == 0x80;
    value = value << 6 | (next & 0x3F);
  }
  // The minimum value for each length refuses overlong forms: C0 80 decodes to 0, which is below
  // 0x80, so it gives U+FFFD.
  valid = valid && value >= smallest && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  codePoint = valid ? value : kReplacementCharacter;
  // Advancing by one on failure means each byte of a broken sequence is decoded on its own; "E2
  // 82" at the end gives two U+FFFD.
  index += valid ? length : 1;
  return true;
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string validUtf8(std::string_view text) {
  // Well-formed sequences encode back to their own bytes; each bad byte gives U+FFFD.
  std::string out;
  // This is only a starting size, since each bad byte becomes three bytes of U+FFFD.
  out.reserve(text.size());
  size_t index = 0;
  uint32_t codePoint = 0;
  while (utf8Next(text, index, codePoint)) appendUtf8(out, codePoint);
  return out;
}

}  // namespace kelvo
