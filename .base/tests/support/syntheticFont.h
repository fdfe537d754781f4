#pragma once
// A font for interface tests whose every measure is exact arithmetic: printable ASCII
// (U+0020-007E) at an advance of 8 points, line height 14 points, atlas scale 2. Each
// glyph but the space is a solid 6 x 10 point block drawn 1 point right of the pen
// and 2 points below the line's top; all share one fully set atlas block, so a
// glyph's inside samples to full coverage.
#include "ui/font.h"

namespace kelvo::test {

inline constexpr float kSyntheticAdvance = 8.0f;
inline constexpr float kSyntheticLineHeight = 14.0f;
inline constexpr vec2 kSyntheticGlyphOffset{1.0f, 2.0f};
inline constexpr vec2 kSyntheticGlyphSize{6.0f, 10.0f};

ui::Font syntheticFont();

}  // namespace kelvo::test
