#pragma once
// ui::Combo: a drop-down selector. A click opens its list as a popup (the context then
// makes the combo the popup owner), placed so that the selected item lies over the
// combo and the list stays 4 points inside the window; a click on an item selects it
// and reports it through onChange. `index` is -1 exactly when there are no items
// (setItems and setIndex keep it so; a value set directly is only drawn when valid).
// Its list and selection are either set or bound: a bound combo reads them again
// (through setItems and setIndex) whenever it is drawn or clicked.
// Owned by its parent; user-interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "ui/view.h"

namespace kelvo::ui {

class Combo : public View {
public:
  static constexpr float kRowHeight = 20;

  Combo();

  // Takes the list over; keeps `index` on an item (0 when it was negative, the last
  // item when past the end, -1 for an empty list). Neither calls onChange.
  void setItems(std::vector<std::string> list);
  void setIndex(int i);
  // `index`, read again from `indexOf` when it is bound, after `items` is read again
  // from `itemsOf` when that is bound.
  int shownIndex();

  vec2 measure(const Font& font, float width) override;
  void draw(Canvas& canvas) override;
  // Opens the list; while open, closes it and selects the item under the pointer.
  void click() override;
  bool popupOpen() const override { return isOpen; }
  void dismissPopup() override { isOpen = false; }
  void placePopup(vec2 origin, vec2 viewport) override;
  bool popupContains(vec2 local) const override;
  void drawPopup(Canvas& canvas) override;

  std::string label;
  int index = 0;
  bool framed = true;
  std::function<void(int)> onChange;
  std::function<int()> indexOf;  // when set, the selection shown
  std::function<std::vector<std::string>()> itemsOf;  // when set, the list shown
  std::vector<std::string> items;
  bool isOpen = false;
  vec2 popupOrigin;  // the list's top-left in the combo's coordinates

private:
  bool listShown() const;
  // The item row under a local point's y (any integer).
  int rowAt(vec2 local) const;
};

}  // namespace kelvo::ui
