/*
 * Fits a single line into a width by trimming whole code points and adding "…", and wraps text
 * into lines, measuring by summed glyph advances. `codePoints` splits a text into byte ranges with
 * their advances, which `fittedText`, `fittedPath` and `wrapLines` walk. `fittedPath` finds the
 * path with `pathSpan`. When the path cannot be shortened enough, it hands the text to
 * `fittedText`'s end cut.
 */
#include "ui/textLayout.h"

#include <algorithm>
#include <string_view>
#include <utility>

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

std::vector<CodePoint> codePoints(const Font& font, const std::string& text) {
  std::vector<CodePoint> points;
  size_t index = 0;
  uint32_t codePoint = 0;
  while (index < text.size()) {
    const size_t begin = index;
    // A false return ends the list there, so nothing past that byte is measured or kept by the
    // callers.
    if (!utf8Next(text, index, codePoint)) break;
    points.push_back({begin, index, font.glyph(codePoint).advance});
  }
  return points;
}

// The bytes [begin, end) of the text's path: what the quotes around its first "/"
// hold, else the blank-free word holding it; begin == end without a "/".
std::pair<size_t, size_t> pathSpan(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return {0, 0};
  // Searches back from the slash for the nearest quote of either kind, then forward for the same
  // character. For example, `open 'a/b c' failed` gives the span "a/b c", blank included.
  const size_t quote = text.find_last_of("'\"", slash);
  if (quote != std::string::npos) {
    const size_t close = text.find(text[quote], slash);
    if (close != std::string::npos) return {quote + 1, close};
  }
  const size_t blank = text.find_last_of(' ', slash);
  const size_t begin = blank == std::string::npos ? 0 : blank + 1;
  // Without a closing quote, the word runs from just after the last blank before the slash to the
  // next blank or the end. For example, "cannot read /x/y.png now" gives "/x/y.png".
  return {begin, std::min(text.find(' ', slash), text.size())};
}

// The text with its path cut in the middle to fit; see Overflow::EllipsisPath.
std::string fittedPath(const Font& font, const std::string& text, float width) {
  const auto [begin, end] = pathSpan(text);
  const std::string before = text.substr(0, begin);
  const std::string after = text.substr(end);
  // What is left for the kept pieces of the path once the text around it and the "…" are paid for.
  const float room = width - font.textWidth(before) - font.textWidth(kEllipsis) - font.textWidth(after);
  if (begin == end || room < 0) {
    // Without a path, the whole text is cut at its end. If the path does not fit even as a bare
    // "…", the text with the path already replaced by "…" is cut instead, so the words before it
    // last longer.
    return fittedText(font, begin == end ? text : before + kEllipsis + after, width, Overflow::EllipsisEnd);
  }
  const std::string path = text.substr(begin, end - begin);
  const std::vector<CodePoint> points = codePoints(font, path);
  // The file name first (from the last "/"), then the start and the end by turns.
  const size_t lastSlash = path.rfind('/');
  size_t name = 0;
  while (name < points.size() && points[name].begin < lastSlash) ++name;
  size_t head = 0, tail = points.size();
  float used = 0;
  bool headTurn = false;
  while (head < tail) {
    // Code points are taken from the tail until the whole "/file" part is kept, then alternately
    // from head and tail, head first. The loop stops at the first piece that does not fit, even if
    // a narrower one on the other side would.
    const bool fromHead = tail <= name && headTurn;
    const CodePoint& next = fromHead ? points[head] : points[tail - 1];
    if (used + next.advance > room) break;
    used += next.advance;
    if (fromHead) {
      ++head;
    } else {
      --tail;
    }
    if (tail <= name) headTurn = !headTurn;
  }
  const size_t headBytes = head == 0 ? 0 : points[head - 1].end;
  const size_t tailBytes = tail == points.size() ? path.size() : points[tail].begin;
  return before + path.substr(0, headBytes) + kEllipsis + path.substr(tailBytes) + after;
}

}  // namespace

std::string fittedText(const Font& font, const std::string& text, float width, Overflow overflow) {
  if (overflow != Overflow::EllipsisStart && overflow != Overflow::EllipsisEnd && overflow != Overflow::EllipsisPath)
    return text;
  // Written as a negated comparison, so a NaN width also returns the text unchanged.
  if (!(font.textWidth(text) > width)) return text;
  if (overflow == Overflow::EllipsisPath) return fittedPath(font, text, width);
  const float ellipsis = font.textWidth(kEllipsis);
  // Even a width equal to the width of "…" yields an empty text.
  if (width <= ellipsis) return {};
  const std::vector<CodePoint> points = codePoints(font, text);
  float used = ellipsis;
  if (overflow == Overflow::EllipsisEnd) {
    size_t end = 0;
    for (const CodePoint& p : points) {
      // Stops at the first code point that would overflow. For example, with width 30, "…" 6 and
      // advances of 7, the sums run 13, 20, 27 and then 34 > 30, so three code points are kept.
      if (used + p.advance > width) break;
      used += p.advance;
      end = p.end;
    }
    return text.substr(0, end) + kEllipsis;
  }
  // Starts past the end, so if no code point fits the result is "…" alone.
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
    // Only a non-empty line is broken, so a code point wider than `width` still lands on a line of
    // its own.
    if (!line.empty() && lineWidth + p.advance > width) {
      const size_t space = line.rfind(' ');
      // A space at position 0 is not used, since breaking there would push an empty line. After a
      // break at a space, the kept remainder is remeasured.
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
  // Pushes the trailing text. An empty input gives one empty line, and a final "\n" leaves `line`
  // empty and adds nothing.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace kelvo::ui
