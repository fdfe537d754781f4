/*
 * Fits a string into a pixel width by cutting it at the start or the end behind an ellipsis, or
 * breaks it into lines at spaces and newlines. Both walk the text code point by code point through
 * codePoints and sum each glyph's advance from the font.
 */
#include "ui/textLayout.h"

#include <string_view>

#include "common/utf8.h"
#include "ui/font.h"

namespace kelvo::ui {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

// A code point's bytes in the text and its advance.
struct CodePoint {
  size_t begin = 0;
  size_t end = 0;
  float advance = 0;
};

// The walk stops at the first code point utf8Next refuses, so bytes after it get no entry.
std::vector<CodePoint> codePoints(const Font& font, const std::string& text) {
  std::vector<CodePoint> points;
  size_t index = 0;
  uint32_t codePoint = 0;
  while (index < text.size()) {
    const size_t begin = index;
    if (!utf8Next(text, index, codePoint)) break;
    points.push_back({begin, index, font.glyph(codePoint).advance});
  }
  return points;
}

}  // namespace

std::string fittedText(const Font& font, const std::string& text, float width, Overflow overflow) {
  if (overflow != Overflow::EllipsisStart && overflow != Overflow::EllipsisEnd) return text;
  // The negated test also returns the text whole when width is NaN.
  if (!(font.textWidth(text) > width)) return text;
  const float ellipsis = font.textWidth(kEllipsis);
  // Too narrow even for the ellipsis: nothing is shown.
  if (width <= ellipsis) return {};
  const std::vector<CodePoint> points = codePoints(font, text);
  float used = ellipsis;
  // Example: width 50, ellipsis 8 and glyphs of 7 px: six glyphs fit (8 + 42 = 50) and a seventh
  // would reach 57, so six glyphs plus the ellipsis are returned.
  if (overflow == Overflow::EllipsisEnd) {
    size_t end = 0;
    for (const CodePoint& p : points) {
      if (used + p.advance > width) break;
      used += p.advance;
      end = p.end;
    }
    return text.substr(0, end) + kEllipsis;
  }
  // Mirror of the end case, walking back from the last code point; when nothing fits, only the
  // ellipsis remains.
  size_t begin = text.size();
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (used + it->advance > width) break;
    used += it->advance;
    begin = it->begin;
  }
  return kEllipsis + text.substr(begin);
}

std::vector<std::string> wrapLines(const Font& font, const std::string& text, float width) {
  std::vector<std::string> lines;
  std::string line;
  float lineWidth = 0;
  for (const CodePoint& p : codePoints(font, text)) {
    const std::string_view bytes(text.data() + p.begin, p.end - p.begin);
    if (bytes == "\n") {
      lines.push_back(std::move(line));
      line.clear();
      lineWidth = 0;
      continue;
    }
    // Checked only on a non-empty line, so a glyph wider than width still gets a line of its own.
    if (!line.empty() && lineWidth + p.advance > width) {
      const size_t space = line.rfind(' ');
      // A space at position 0 is not used as a break, so the line is not cut into an empty one;
      // the text after the space carries over and is measured again.
      if (space != std::string::npos && space != 0) {
        lines.push_back(line.substr(0, space));
        line.erase(0, space + 1);
        lineWidth = font.textWidth(line);
      } else {
        lines.push_back(std::move(line));
        line.clear();
        lineWidth = 0;
      }
    }
    line += bytes;
    lineWidth += p.advance;
  }
  // Empty text gives one empty line; a trailing newline adds no empty last line.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace kelvo::ui
