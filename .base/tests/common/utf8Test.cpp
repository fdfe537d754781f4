// Walking UTF-8: well-formed sequences of every length, and one U+FFFD per bad byte
// with decoding resumed at the next byte; repairing text writes the same code points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"

namespace kelvo {
namespace {

std::vector<uint32_t> decode(const std::string& text) {
  std::vector<uint32_t> points;
  size_t index = 0;
  uint32_t codePoint = 0;
  while (utf8Next(text, index, codePoint)) points.push_back(codePoint);
  EXPECT_EQ(index, text.size());
  return points;
}

constexpr uint32_t R = kReplacementCharacter;

struct Case {
  const char* name;
  std::string text;
  std::vector<uint32_t> points;
};

const Case kCases[] = {
    {"empty", "", {}},
    {"ascii", "A/z", {'A', '/', 'z'}},
    {"two, three and four bytes", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x94\xAD", {0xE9, 0x2026, 0x1F52D}},
    {"highest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
    {"lone continuation byte", "a\x80" "b", {'a', R, 'b'}},
    {"truncated at the end", "a\xE2\x80", {'a', R, R}},
    {"truncated before ascii", "\xE2\x80" "b", {R, R, 'b'}},
    {"overlong slash", "\xC0\xAF", {R, R}},
    {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
    {"overlong four bytes", "\xF0\x82\x82\xAC", {R, R, R, R}},
    {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    {"invalid lead bytes", "\xF8\xFF", {R, R}},
    {"lead byte followed by a lead byte", "\xC3\xC3\xA9", {R, 0xE9}},
    {"a replacement character of its own", "\xEF\xBF\xBD", {R}},
};

TEST(Utf8Test, DecodesAndReplacesBadBytes) {
  for (const Case& c : kCases) EXPECT_EQ(decode(c.text), c.points) << c.name;
}

TEST(Utf8Test, RepairedTextHoldsTheDecodedCodePoints) {
  for (const Case& c : kCases) {
    std::string expected;
    for (uint32_t point : c.points) appendUtf8(expected, point);
    EXPECT_EQ(validUtf8(c.text), expected) << c.name;
  }
}

TEST(Utf8Test, StopsAtTheEnd) {
  size_t index = 7;
  uint32_t codePoint = 42;
  EXPECT_FALSE(utf8Next("abc", index, codePoint));
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(codePoint, 42u);
}

}  // namespace
}  // namespace kelvo
