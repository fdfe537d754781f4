#include "ui/views/cardPlace.h"

#include <algorithm>

namespace kelvo::ui {
namespace {

bool clearOf(const std::vector<CardRect>& cards, vec2 pos, vec2 size) {
  return std::none_of(cards.begin(), cards.end(), [&](const CardRect& card) {
    return pos.x < card.pos.x + card.size.x + kCardGap && card.pos.x < pos.x + size.x + kCardGap &&
           pos.y < card.pos.y + card.size.y + kCardGap && card.pos.y < pos.y + size.y + kCardGap;
  });
}

// The top of a column and its leftmost place always count as in view, so a card
// taller or wider than the view still fills the view's columns instead of leaving it.
bool insideView(vec2 pos, vec2 size, vec2 origin, const CardRect& view) {
  const bool across = pos.x == origin.x || pos.x + size.x <= view.pos.x + view.size.x;
  const bool down = pos.y == origin.y || pos.y + size.y <= view.pos.y + view.size.y;
  return pos.x >= origin.x && pos.y >= origin.y && across && down;
}

}  // namespace

vec2 freeCardPlace(const std::vector<CardRect>& cards, vec2 size, vec2 origin, const CardRect& view) {
  // Columns start at the origin or beside a card; places in a column at its top or
  // below a card.
  std::vector<float> columns{origin.x};
  std::vector<float> rows{origin.y};
  for (const CardRect& card : cards) {
    columns.push_back(card.pos.x + card.size.x + kCardGap);
    rows.push_back(card.pos.y + card.size.y + kCardGap);
  }
  std::sort(columns.begin(), columns.end());
  std::sort(rows.begin(), rows.end());
  if (view.size.x > 0 && view.size.y > 0) {
    for (float x : columns) {
      for (float y : rows) {
        const vec2 pos{x, y};
        if (insideView(pos, size, origin, view) && clearOf(cards, pos, size)) return pos;
      }
    }
  }
  return {columns.back(), origin.y};
}

}  // namespace kelvo::ui
