#pragma once
// ui::OperationButton: the control that starts and follows a long, cancellable
// operation. States: idle (the action button shows `idleLabel`), running (a progress
// bar, determinate for a fraction of 0 or more, animated for a negative one, with the
// status text and a cancel button at the right end), cancelling (cancel disabled), and
// failed (a red bar with the message; its cancel button then dismisses: back to idle).
// The owner drives the states with setIdle, setRunning, setCancelling and setFailed.
//
// Owns its two buttons as children. `clock` (seconds) times the animation and may be
// replaced by tests. Owned by its parent; user-interface thread only.
#include <functional>
#include <string>

#include "ui/clock.h"
#include "ui/controls/button.h"
#include "ui/view.h"

namespace kelvo::ui {

class OperationButton : public View {
public:
  OperationButton();

  void setIdle(std::string label, bool enabled, bool accent);
  // A negative fraction starts the animation unless it already runs with a negative
  // one; a NaN fraction counts as 0.
  void setRunning(std::string text, float progress);
  // Only while running and not failed.
  void setCancelling();
  void setFailed(std::string message);

  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;

  std::function<void()> onAction;
  std::function<void()> onCancel;
  Button* actionButton = nullptr;
  Button* cancelButton = nullptr;
  float fraction = 0;  // 0..1, negative when the progress cannot be told
  double runStart = 0;
  bool running = false;
  bool cancelling = false;
  bool failed = false;
  std::string idleLabel;
  std::string status;
  Clock clock = steadySeconds;

private:
  void cancelClicked();
};

}  // namespace kelvo::ui
