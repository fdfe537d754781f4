#pragma once
// Fitting one line of text into a width with an ellipsis, and breaking text into
// word-wrapped lines, measured with the interface font's advances (no kerning).
// Stateless; any thread.
#include <string>
#include <vector>

namespace kelvo::ui {

class Font;

// How a label fits its text.
enum class Overflow : int {
  Visible = 0,        // drawn whole, even when wider
  EllipsisStart = 1,  // cut at the start, "…" first
  EllipsisEnd = 2,    // cut at the end, "…" last
  Wrap = 3,           // word-wrapped lines
  EllipsisPath = 4,   // a path in the text cut in its middle, the rest kept
};

// The text as drawn in `width` points. Only the ellipsis modes change a text that is
// too wide: whole code points are kept from the start (EllipsisEnd) or the end
// (EllipsisStart) while they and "…" fit; a width not above the width of "…" gives
// an empty text. EllipsisPath cuts the text's path (what the quotes around its first
// "/" hold, else the blank-free word holding it) in the middle: its file name is kept
// first, then as much of its start and of the rest of its end by turns, so that the
// words around it (what failed and why) stay whole; a text without a path, or too
// wide even with its whole path cut to "…", is cut at the end. Every other case
// returns the text unchanged.
std::string fittedText(const Font& font, const std::string& text, float width, Overflow overflow);

// The lines of a wrapped text: a line feed ends a line, a line that would pass
// `width` is broken at its last space (dropped) or, without one, between code points.
// An empty text is one empty line; a final line feed adds no empty line.
std::vector<std::string> wrapLines(const Font& font, const std::string& text, float width);

}  // namespace kelvo::ui
