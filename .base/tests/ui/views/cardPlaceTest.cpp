// Where the node editor puts a card the program adds: in columns from the visible
// top-left corner, below the last card of a column or at the top of the next one
// beside it, never over another card, and beside every card when the view is full.
#include <gtest/gtest.h>

#include <vector>

#include "ui/views/cardPlace.h"

namespace kelvo::ui {
namespace {

TEST(CardPlaceTest, ANewCardCoversNoOtherAndStaysInViewWhileThereIsRoom) {
  const vec2 origin{24, 24};
  const CardRect view{{0, 0}, {1000, 300}};
  const vec2 card{240, 100};
  const struct {
    const char* name;
    std::vector<CardRect> cards;
    vec2 size;
    CardRect view;
    vec2 expected;
  } cases[] = {
      {"an empty editor", {}, card, view, {24, 24}},
      {"below the last card", {{{24, 24}, card}}, card, view, {24, 148}},
      {"a full column: the next one beside its widest card",
       {{{24, 24}, card}, {{24, 148}, {260, 100}}},
       {240, 150},
       view,
       {308, 24}},
      {"a card the user moved in the way", {{{24, 24}, card}, {{60, 120}, card}}, card, view, {324, 24}},
      {"a card taller than the view takes the tops of columns", {{{24, 24}, {240, 400}}}, {240, 400}, view, {288, 24}},
      {"no room in view: beside every card",
       {{{24, 24}, {240, 250}}, {{288, 24}, {240, 250}}},
       card,
       {{0, 0}, {600, 300}},
       {552, 24}},
      {"a view not laid out yet", {{{24, 24}, card}}, card, {{0, 0}, {0, 0}}, {288, 24}},
      {"a card left of the view takes no room", {{{-400, 24}, card}}, card, view, {24, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vec2 placed = freeCardPlace(c.cards, c.size, origin, c.view);
    EXPECT_EQ(placed.x, c.expected.x);
    EXPECT_EQ(placed.y, c.expected.y);
    for (const CardRect& other : c.cards) {
      const bool apart = placed.x >= other.pos.x + other.size.x + kCardGap ||
                         other.pos.x >= placed.x + c.size.x + kCardGap ||
                         placed.y >= other.pos.y + other.size.y + kCardGap ||
                         other.pos.y >= placed.y + c.size.y + kCardGap;
      EXPECT_TRUE(apart) << "over the card at " << other.pos.x << ", " << other.pos.y;
    }
  }
}

}  // namespace
}  // namespace kelvo::ui
