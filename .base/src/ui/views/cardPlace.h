#pragma once
// Where the node editor puts a card the program adds on its own (a dropped file's
// source card): a place where it covers no other card. Plain arithmetic over
// rectangles in graph coordinates; any thread.
#include <vector>

#include "common/vecmath.h"

namespace kelvo::ui {

struct CardRect {
  vec2 pos;
  vec2 size;
};

// Room kept free between a placed card and its neighbours: a connector's dot and the
// start of a link fit in it, and a status line that grows a little still misses the
// card below.
constexpr float kCardGap = 24;

// The first place, in columns from `origin` (left to right, each top to bottom), where
// a card of `size` stays inside `view` and keeps kCardGap from every card of `cards`:
// the new card lands below the last one of its column, or at the top of the next
// column beside it. When the view has no such place (or no area), the top of a new
// column right of every card, which is always free.
vec2 freeCardPlace(const std::vector<CardRect>& cards, vec2 size, vec2 origin, const CardRect& view);

}  // namespace kelvo::ui
