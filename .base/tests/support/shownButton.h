#pragma once
// A bound operation button as it shows at its next layout or draw: its state and its
// visibility read again from its owner.
#include "ui/controls/operationButton.h"

namespace kelvo::test {

inline ui::OperationButton& shown(ui::OperationButton* button) {
  button->refreshHidden();
  button->refresh();
  return *button;
}

}  // namespace kelvo::test
