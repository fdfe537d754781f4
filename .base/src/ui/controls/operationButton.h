#pragma once
// ui::OperationButton: the control that starts and follows a long, cancellable
// operation. States: idle (the action button shows `idleLabel`), running (a progress
// bar, determinate for a fraction of 0 or more, animated for a negative one, with the
// status text and a cancel button at the right end), cancelling (cancel disabled), and
// failed (a red bar with the message; its cancel button then dismisses: back to idle).
// The owner drives the states with setIdle, setRunning, setCancelling and setFailed,
// or binds them: a bound button reads its state from `stateOf` whenever it is laid out
// or drawn (refresh), so the owner never pushes.
//
// Owns its two buttons as children. `clock` (seconds) times the animation and may be
// replaced by tests. Owned by its parent; user-interface thread only.
#include <functional>
#include <string>
#include <utility>

#include "ui/clock.h"
#include "ui/controls/button.h"
#include "ui/view.h"

namespace kelvo::ui {

// What a bound operation button shows. `text` is the idle label, the running status
// or the failure message; `progress` is the running fraction (negative: animated);
// `enabled`, `accent` and `tooltip` are for the idle state.
struct OperationState {
  enum class Phase { Idle, Running, Cancelling, Failed };

  static OperationState idle(std::string label, bool enabled = true, bool accent = false, std::string tooltip = {}) {
    return {Phase::Idle, std::move(label), 0, enabled, accent, std::move(tooltip)};
  }
  static OperationState running(std::string status, float progress) {
    return {Phase::Running, std::move(status), progress, true, false, {}};
  }
  static OperationState cancelling(std::string status, float progress) {
    return {Phase::Cancelling, std::move(status), progress, true, false, {}};
  }
  static OperationState failed(std::string message) { return {Phase::Failed, std::move(message), 0, true, false, {}}; }

  Phase phase = Phase::Idle;
  std::string text;
  float progress = 0;
  bool enabled = true;
  bool accent = false;
  std::string tooltip;
};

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
  // Shows `stateOf()` when it is bound; nothing otherwise.
  void refresh();

  vec2 measure(const Font& font, float width) override;
  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;

  std::function<void()> onAction;
  std::function<void()> onCancel;
  // Called when the cancel button dismisses a failure; a bound owner forgets the
  // failure here, or it shows again at the next refresh.
  std::function<void()> onDismiss;
  std::function<OperationState()> stateOf;  // when set, the state shown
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
