/*
 * Keeps its state in the running, cancelling and failed flags plus fraction and status, written by
 * the set* methods, which also show or hide the two child buttons to match. refresh maps stateOf()
 * onto those setters at each layout and draw; the Cancelling phase goes through setRunning and
 * then setCancelling, so cancelling is always laid over a running state. draw paints nothing while
 * idle; while running it paints the face, the bar and the status to the left of the cancel button,
 * whose clicks go to cancelClicked.
 */
#include "ui/controls/operationButton.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kHeight = 20;
constexpr float kRadius = 4;
constexpr float kTextInset = 6;

}  // namespace

OperationButton::OperationButton() {
  interactive = true;
  actionButton = &add<Button>();
  actionButton->onClick = [this] { callHook(onAction); };
  cancelButton = &add<Button>();
  cancelButton->background = kTransparent;
  cancelButton->hoverColor = kIconButtonHoverFace;
  cancelButton->pressColor = kIconButtonPressedFace;
  cancelButton->hidden = true;
  cancelButton->onClick = [this] { cancelClicked(); };
}

void OperationButton::setIdle(std::string label, bool enabled, bool accent) {
  running = cancelling = failed = false;
  idleLabel = std::move(label);
  status.clear();
  fraction = 0;
  tooltip.clear();
  actionButton->text = idleLabel;
  actionButton->enabled = enabled;
  actionButton->textColor = accent ? kOperationAccentText : kControlText;
  actionButton->hidden = false;
  cancelButton->hidden = true;
  // Re-enabled here because setCancelling disables it.
  cancelButton->enabled = true;
}

void OperationButton::setRunning(std::string text, float progress) {
  if (std::isnan(progress)) progress = 0;
  // Repeated updates of an animated run keep its phase.
  if (progress < 0 && !(running && fraction < 0)) runStart = clock();
  running = true;
  // Clearing cancelling means a refresh in Running after Cancelling enables cancel again.
  cancelling = failed = false;
  status = std::move(text);
  fraction = progress;
  tooltip.clear();
  actionButton->hidden = true;
  cancelButton->hidden = false;
  cancelButton->enabled = true;
}

void OperationButton::setCancelling() {
  // Ignored while idle or failed, so it cannot turn a failure back into a cancel.
  if (!running || failed) return;
  cancelling = true;
  status = "Cancelling";
  cancelButton->enabled = false;
}

void OperationButton::setFailed(std::string message) {
  // running stays true on failure so that draw still paints the bar, here in the failed face.
  running = failed = true;
  cancelling = false;
  // status is fitted with an ellipsis when drawn, while the tooltip keeps the whole message.
  status = message;
  fraction = 0;
  tooltip = std::move(message);
  actionButton->hidden = true;
  cancelButton->hidden = false;
  cancelButton->enabled = true;
}

void OperationButton::refresh() {
  if (!stateOf) return;
  OperationState state = stateOf();
  switch (state.phase) {
    case OperationState::Phase::Idle:
      setIdle(std::move(state.text), state.enabled, state.accent);
      // Set after setIdle, which clears tooltip.
      tooltip = std::move(state.tooltip);
      break;
    case OperationState::Phase::Running:
      setRunning(std::move(state.text), state.progress);
      break;
    case OperationState::Phase::Cancelling:
      setRunning(std::move(state.text), state.progress);
      setCancelling();
      break;
    case OperationState::Phase::Failed:
      setFailed(std::move(state.text));
      break;
  }
}

void OperationButton::cancelClicked() {
  if (failed) {
    // Dismissing returns to idle as enabled and without accent, whatever the earlier idle state
    // was.
    setIdle(idleLabel, true, false);
    callHook(onDismiss);
    return;
  }
  // A second cancel click while cancelling does nothing.
  if (cancelling) return;
  setCancelling();
  callHook(onCancel);
}

vec2 OperationButton::measure(const Font& /*font*/, float width) { return {width, kHeight}; }

void OperationButton::layout(const Font& font) {
  refresh();
  actionButton->pos = {0, 0};
  actionButton->size = size;
  // A 150-wide button puts a 20-wide cancel at x 130; a 12-wide one makes cancel 12 wide at x 0.
  const float cancelWidth = std::min(size.x, kHeight);
  cancelButton->pos = {size.x - cancelWidth, 0};
  cancelButton->size = {cancelWidth, kHeight};
  View::layout(font);
}

void OperationButton::draw(Canvas& canvas) {
  refresh();
  // Looked up at each frame: the atlas is built by the canvas and may be rebuilt.
  cancelButton->icon = Icons::instance().get("Close");
  if (!running) return;
  canvas.rect({0, 0}, size, failed ? kOperationFailedFace : kControlFace, kRadius);
  // The bar spans the width left of the cancel button: 130 points on a 150-wide button.
  const float bar = std::max(size.x - std::min(size.x, kHeight), 0.0f);
  const bool animated = !failed && fraction < 0;
  if (!failed && fraction >= 0) {
    // fraction is capped at 1; 0.5 on a 130-point bar fills 65 points.
    canvas.rect({0, 0}, {bar * std::min(fraction, 1.0f), kHeight}, kProgressBar, kRadius);
  } else if (animated && bar > 0) {
    // The seconds elapsed since runStart set the animation's phase.
    canvas.indeterminateProgress({0, 0}, {bar, kHeight}, kRadius, static_cast<float>(clock() - runStart));
  }
  const Font& font = canvas.font();
  const std::string shown = fittedText(font, status, std::max(bar - 2 * kTextInset, 0.0f), Overflow::EllipsisPath);
  // Centred in the bar but never nearer its left edge than kTextInset; a 40-wide text on a
  // 130-point bar starts at 45.
  const float x = std::max((bar - font.textWidth(shown)) / 2, kTextInset);
  canvas.text({x, (kHeight - font.lineHeight()) / 2}, kProgressText, shown, animated);
}

}  // namespace kelvo::ui
