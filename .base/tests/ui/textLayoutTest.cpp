// Fitting text with an ellipsis and wrapping it into lines, measured with the synthetic
// font (every code point 8 points wide, "…" falling back to "?", also 8 wide).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntheticFont.h"
#include "ui/font.h"
#include "ui/textLayout.h"

namespace kelvo::ui {
namespace {

// These are the UTF-8 bytes of "…". The synthetic font draws it as "?", so it takes 8 points, the
// same as any code point.
const std::string kEllipsis = "\xE2\x80\xA6";

struct FitCase {
  const char* what;
  std::string text;
  float width;
  Overflow overflow;
  std::string expected;
};

TEST(TextLayout, FittedText) {
  const Font font = test::syntheticFont();
  const std::string e = "\xC3\xA9";  // é: two bytes, one code point
  // Each code point is 8 wide. At 40 points, 5 code points fit, so "abcd" plus the ellipsis fills
  // them. At 39.5 points only 4 fit, leaving "abc" plus the ellipsis. At 15 points only the
  // ellipsis is kept, and at 8 points the result is empty. In the first path case, 320 points give
  // 40 code points. The text has 50, so its 19-code-point path must shrink to 9: the ellipsis plus
  // "fgh.fits". At 360 points, 45 fit, and "/…c/defgh.fits" is 14.
  const FitCase cases[] = {
      {"fits: unchanged", "abcdef", 48, Overflow::EllipsisEnd, "abcdef"},
      {"end keeps the start", "abcdef", 40, Overflow::EllipsisEnd, "abcd" + kEllipsis},
      {"start keeps the end", "abcdef", 40, Overflow::EllipsisStart, kEllipsis + "cdef"},
      {"between two code points", "abcdef", 39.5f, Overflow::EllipsisEnd, "abc" + kEllipsis},
      {"only the ellipsis fits (end)", "abcdef", 15, Overflow::EllipsisEnd, kEllipsis},
      {"only the ellipsis fits (start)", "abcdef", 15, Overflow::EllipsisStart, kEllipsis},
      {"as narrow as the ellipsis: empty", "abcdef", 8, Overflow::EllipsisEnd, ""},
      {"narrower than the ellipsis: empty", "abcdef", 3, Overflow::EllipsisStart, ""},
      {"zero width: empty", "abcdef", 0, Overflow::EllipsisEnd, ""},
      {"visible never cuts", "abcdef", 8, Overflow::Visible, "abcdef"},
      {"wrap never cuts", "abcdef", 8, Overflow::Wrap, "abcdef"},
      {"multi-byte code points stay whole", e + e + e + e, 24, Overflow::EllipsisEnd, e + e + kEllipsis},
      {"a path keeps its file name", "/home/user/m31.fits", 72, Overflow::EllipsisStart, kEllipsis + "m31.fits"},
      {"empty text", "", 0, Overflow::EllipsisEnd, ""},
      // 16 + 19 + 15 code points: the path gives way, the reason stays.
      {"path: file name first", "failed to open '/tmp/abc/defgh.fits': no such file", 320, Overflow::EllipsisPath,
       "failed to open '" + kEllipsis + "fgh.fits': no such file"},
      {"path: then start and end by turns", "failed to open '/tmp/abc/defgh.fits': no such file", 360,
       Overflow::EllipsisPath, "failed to open '/" + kEllipsis + "c/defgh.fits': no such file"},
      {"path: fits unchanged", "failed to open '/tmp/abc/defgh.fits': no such file", 400, Overflow::EllipsisPath,
       "failed to open '/tmp/abc/defgh.fits': no such file"},
      {"path: without quotes, the word", "cannot read /data/m31/x.fits now", 200, Overflow::EllipsisPath,
       "cannot read /" + kEllipsis + "/x.fits now"},
      {"path: the words too wide, cut at the end", "failed to open '/tmp/abc/defgh.fits': no such file", 160,
       Overflow::EllipsisPath, "failed to open '" + kEllipsis + "':" + kEllipsis},
      {"path: none, cut at the end", "no such file or directory", 80, Overflow::EllipsisPath, "no such f" + kEllipsis},
  };
  // Every case runs even after a failure, and its description names it in the message.
  for (const FitCase& c : cases) {
    EXPECT_EQ(fittedText(font, c.text, c.width, c.overflow), c.expected) << c.what;
  }
}

struct WrapCase {
  const char* what;
  std::string text;
  float width;
  std::vector<std::string> expected;
};

TEST(TextLayout, WrapLines) {
  const Font font = test::syntheticFont();
  // At 40 points a line holds 5 code points. In "ab cdefgh", "ab" ends at the space, and the long
  // word then breaks as "cdefg" and "h". At 72 points "two words" is exactly 9 code points and
  // fits. At zero width each line still takes one code point.
  const WrapCase cases[] = {
      {"empty text: one empty line", "", 100, {""}},
      {"fits on one line", "two words", 72, {"two words"}},
      {"one line per word, the space dropped", "two words", 60, {"two", "words"}},
      {"a long word broken between code points", "abcdefghij", 40, {"abcde", "fghij"}},
      {"a long word never leaves an empty line first", "ab cdefgh", 40, {"ab", "cdefg", "h"}},
      {"a final line feed adds no empty line", "a\nb\n", 100, {"a", "b"}},
      {"a lone line feed", "\n", 100, {""}},
      {"an empty line between line feeds", "a\n\nb", 100, {"a", "", "b"}},
      {"the only space at the start does not break", " leading", 24, {" le", "adi", "ng"}},
      {"the last space breaks", "aa bb cc dd", 64, {"aa bb", "cc dd"}},
      {"zero width: one code point per line", "abc", 0, {"a", "b", "c"}},
  };
  // The whole list of lines is compared, so an extra or missing empty line fails the case.
  for (const WrapCase& c : cases) {
    EXPECT_EQ(wrapLines(font, c.text, c.width), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kelvo::ui
