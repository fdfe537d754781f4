// The operation button's states with an injected clock: idle, running (determinate or
// animated), cancelling, failed, its cancel button acting as dismiss after a failure,
// and a state bound to its owner, read when laid out or drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "syntheticFont.h"
#include "ui/controls/operationButton.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

class OperationButtonTest : public ::testing::Test {
protected:
  OperationButtonTest() {
    button.clock = [this] { return now; };
    button.onAction = [this] { ++actions; };
    button.onCancel = [this] { ++cancels; };
    button.setIdle("Stack", true, true);
  }

  double now = 100;
  OperationButton button;
  int actions = 0;
  int cancels = 0;
};

TEST_F(OperationButtonTest, IdleShowsTheActionButton) {
  EXPECT_FALSE(button.running);
  EXPECT_EQ(button.actionButton->text, "Stack");
  EXPECT_FALSE(button.actionButton->hidden);
  EXPECT_TRUE(button.cancelButton->hidden);
  EXPECT_EQ(button.actionButton->textColor.x, 0.95f);
  button.actionButton->click();
  EXPECT_EQ(actions, 1);

  button.setIdle("Solve", false, false);
  EXPECT_FALSE(button.actionButton->enabled);
  EXPECT_EQ(button.actionButton->textColor.x, kControlText.x);
  button.actionButton->click();
  EXPECT_EQ(actions, 1);

  // The action button covers the view; the cancel button is its right end.
  const Font font = test::syntheticFont();
  button.size = {120, 20};
  button.layout(font);
  EXPECT_EQ(button.actionButton->size.x, 120);
  EXPECT_EQ(button.cancelButton->pos.x, 100);
  EXPECT_EQ(button.cancelButton->size.x, 20);
  button.size = {12, 20};
  button.layout(font);
  EXPECT_EQ(button.cancelButton->pos.x, 0);
  EXPECT_EQ(button.cancelButton->size.x, 12);
  EXPECT_EQ(button.measure(font, 80).y, 20);
}

TEST_F(OperationButtonTest, RunningKeepsTheAnimationPhaseAcrossUpdates) {
  button.setRunning("Registering", 0.25f);
  EXPECT_TRUE(button.running);
  EXPECT_TRUE(button.actionButton->hidden);
  EXPECT_FALSE(button.cancelButton->hidden);
  EXPECT_EQ(button.runStart, 0);  // determinate: no animation started

  now = 105;
  button.setRunning("Measuring", -1);
  EXPECT_EQ(button.runStart, 105);
  now = 107;
  button.setRunning("Measuring 2", -0.5f);  // a second negative update: same phase
  EXPECT_EQ(button.runStart, 105);
  EXPECT_EQ(button.status, "Measuring 2");
  button.setRunning("Half", 0.5f);
  now = 109;
  button.setRunning("Again", -1);  // animated again after a determinate step: restarts
  EXPECT_EQ(button.runStart, 109);

  now = 110;
  button.setRunning("NaN", std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(button.fraction, 0);
}

TEST_F(OperationButtonTest, CancelOnceThenWaitForTheOwner) {
  button.setRunning("Working", 0.5f);
  button.cancelButton->click();
  EXPECT_TRUE(button.cancelling);
  EXPECT_EQ(button.status, "Cancelling");
  EXPECT_FALSE(button.cancelButton->enabled);
  EXPECT_EQ(cancels, 1);
  button.cancelButton->click();  // disabled now
  EXPECT_EQ(cancels, 1);
  button.setIdle("Stack", true, false);
  EXPECT_FALSE(button.cancelling);
  EXPECT_TRUE(button.cancelButton->enabled);

  // setCancelling does nothing unless running and not failed.
  button.setCancelling();
  EXPECT_FALSE(button.cancelling);
  button.setFailed("no stars");
  button.setCancelling();
  EXPECT_FALSE(button.cancelling);
}

TEST_F(OperationButtonTest, FailedCancelActsAsDismiss) {
  button.setRunning("Solving", -1);
  const std::string message = "plate solve failed: too few stars matched the catalogue in this field";
  button.setFailed(message);
  EXPECT_TRUE(button.running);
  EXPECT_TRUE(button.failed);
  EXPECT_EQ(button.status, message);
  EXPECT_EQ(button.tooltip, message);
  EXPECT_EQ(button.fraction, 0);
  EXPECT_FALSE(button.cancelButton->hidden);

  button.cancelButton->click();
  EXPECT_EQ(cancels, 0);
  EXPECT_FALSE(button.running);
  EXPECT_FALSE(button.failed);
  EXPECT_EQ(button.actionButton->text, "Stack");
  EXPECT_TRUE(button.actionButton->enabled);
  EXPECT_EQ(button.actionButton->textColor.x, kControlText.x);  // without accent
  EXPECT_TRUE(button.tooltip.empty());
  EXPECT_TRUE(button.cancelButton->hidden);
}

TEST_F(OperationButtonTest, BoundStateIsReadWhenLaidOutOrDrawn) {
  OperationState state = OperationState::idle("Apply*", true, true, "model missing");
  button.stateOf = [&] { return state; };
  int dismissed = 0;
  button.onDismiss = [&] {
    ++dismissed;
    state = OperationState::idle("Apply", false);
  };
  const Font font = test::syntheticFont();
  button.size = {120, 20};
  button.layout(font);
  EXPECT_EQ(button.actionButton->text, "Apply*");
  EXPECT_EQ(button.actionButton->textColor.x, kOperationAccentText.x);
  EXPECT_EQ(button.tooltip, "model missing");

  // Nothing changes until the button reads its state again.
  state = OperationState::running("Waiting", -1);
  EXPECT_FALSE(button.running);
  button.refresh();
  EXPECT_TRUE(button.running);
  EXPECT_EQ(button.status, "Waiting");
  EXPECT_TRUE(button.tooltip.empty());
  now = 105;
  button.refresh();
  EXPECT_EQ(button.runStart, 100) << "the animation keeps its phase";

  state = OperationState::cancelling("Running", 0.25f);
  button.layout(font);
  EXPECT_TRUE(button.cancelling);
  EXPECT_EQ(button.status, "Cancelling");
  EXPECT_EQ(button.fraction, 0.25f);
  EXPECT_FALSE(button.cancelButton->enabled);

  // A dismissed failure is forgotten by the owner, so it does not come back.
  state = OperationState::failed("no stars");
  button.refresh();
  EXPECT_TRUE(button.failed);
  EXPECT_EQ(button.tooltip, "no stars");
  button.cancelButton->click();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(cancels, 0);
  button.refresh();
  EXPECT_FALSE(button.failed);
  EXPECT_EQ(button.actionButton->text, "Apply");
  EXPECT_FALSE(button.actionButton->enabled);
}

}  // namespace
}  // namespace kelvo::ui
