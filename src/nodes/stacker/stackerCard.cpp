// NodeDSOStacker: the card (Show frames, Register, Integrate, Debayer, Drop size), the
// two settings it edits and syncButton, which brings the card and the strip up to date
// with the job status.
#include <algorithm>
#include <cmath>

#include "fileIO/sequence.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/slider.h"
#include "ui/theme.h"

namespace kelvo {


void NodeDSOStacker::buildView(ui::View& box) {
  releaseView();
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.title = typeName();

  ui::Button& show = card.body->add<ui::Button>();
  show.text = "Show frames";
  show.faceOf = [this] { return framesShown_ ? ui::kControlActiveFace : ui::kControlFace; };
  show.onClick = [this] {
    if (request) request();
  };
  showButton_ = ui::ViewPtr<ui::Button>(&show);

  ui::OperationButton& reg = card.body->add<ui::OperationButton>();
  reg.onAction = [this] { start(); };
  reg.onCancel = [this] { requestCancel(); };
  registerButton_ = ui::ViewPtr<ui::OperationButton>(&reg);

  ui::OperationButton& integrate = card.body->add<ui::OperationButton>();
  integrate.onAction = [this] { startIntegrate(); };
  integrate.onCancel = [this] {
    if (integrateTicketHeld_) {
      requestCancel();
    } else {
      cancel();
    }
  };
  integrateButton_ = ui::ViewPtr<ui::OperationButton>(&integrate);

  ui::Combo& combo = card.body->add<ui::Combo>();
  combo.label = "Debayer";
  combo.tooltip = "Drizzle requires CFA frames";
  combo.setItems({"RCD", "Drizzle 1×", "Drizzle 2×"});
  combo.setIndex(debayer_);
  combo.onChange = [this](int index) { setDebayer(index); };
  debayerCombo_ = ui::ViewPtr<ui::Combo>(&combo);

  ui::Slider& slider = card.body->add<ui::Slider>();
  slider.label = "Drop size";
  slider.min = 0.5f;
  slider.max = 1.0f;
  slider.value = dropSize_;
  slider.decimals = 2;
  slider.hidden = debayer_ == 0;
  slider.onPress = [this] { holdUpstream = true; };
  slider.onChange = [this](float value) { setDrizzleDropSize(value); };
  slider.onRelease = [this] { holdUpstream = false; };
  dropSlider_ = ui::ViewPtr<ui::Slider>(&slider);

  syncButton();
}

ui::Button* NodeDSOStacker::showFramesButton() const { return showButton_.get(); }
ui::OperationButton* NodeDSOStacker::registerButton() const { return registerButton_.get(); }
ui::OperationButton* NodeDSOStacker::integrateButton() const { return integrateButton_.get(); }
ui::Combo* NodeDSOStacker::debayerCombo() const { return debayerCombo_.get(); }
ui::Slider* NodeDSOStacker::dropSizeSlider() const { return dropSlider_.get(); }

void NodeDSOStacker::releaseView() {
  showButton_.reset();
  registerButton_.reset();
  integrateButton_.reset();
  debayerCombo_.reset();
  dropSlider_.reset();
}

void NodeDSOStacker::setDebayer(int index) {
  if (index < 0 || index > 2) index = 0;
  if (debayerCombo_) debayerCombo_->setIndex(index);
  if (dropSlider_) dropSlider_->hidden = index == 0;
  {
    const std::lock_guard lock(mutex_);
    if (index == debayer_) return;
    debayer_ = index;
  }
  syncButton();
  parametersDirty = true;
}

void NodeDSOStacker::setDrizzleDropSize(float size) {
  // NaN fails both comparisons of clamp; it reads as the smallest drop.
  size = std::isnan(size) ? 0.5f : std::clamp(size, 0.5f, 1.0f);
  if (dropSlider_) dropSlider_->value = size;
  {
    const std::lock_guard lock(mutex_);
    if (size == dropSize_) return;
    dropSize_ = size;
  }
  syncButton();
  parametersDirty = true;
}

void NodeDSOStacker::syncButton() {
  static const char* const kPhaseText[] = {"", "Building dark", "Building flat", "Detecting stars", "Matching stars"};
  int phase = idle, done = 0, strip = 0, strips = 1, usable = 0;
  bool cancelling = false, isRegistered = false, lackCfa = false, fresh = false;
  int total = 0;
  uint64_t registeredHash = 0;
  {
    const std::lock_guard lock(mutex_);
    phase = phase_;
    done = done_;
    cancelling = cancelling_;
    isRegistered = registered_;
    usable = usableCount_;
    strip = stripIndex_;
    strips = stripCount_;
    lackCfa = registeredFramesLackCfa();
    fresh = stackFresh();
    registeredHash = registeredHash_;
    if (phase == buildingDark || phase == buildingFlat) {
      total = masterTotal_;
    } else if (phase >= integrateStats && integrateTotal_ >= 1) {
      total = integrateTotal_;
    } else {
      total = lights_ ? lights_->count() : frameCount_;
    }
  }
  const float m = total >= 1 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;

  const std::shared_ptr<Sequence> connected = connectedSequence();
  if (showButton_) showButton_->enabled = framesShown_ || (connected && connected->count() > 0);

  const bool registering =
      phase == detecting || phase == matching || ((phase == buildingDark || phase == buildingFlat) && !integrateTicketHeld_);
  const bool integrating =
      (phase >= integrateStats && phase <= integrateClip) ||
      ((phase == buildingDark || phase == buildingFlat) && integrateTicketHeld_);
  const bool waiting = operationPending();
  if (debayerCombo_) debayerCombo_->enabled = !registering && !integrating && !waiting;
  if (dropSlider_) dropSlider_->enabled = !registering && !integrating && !waiting;

  const bool linked = input(0).source != nullptr;
  const std::shared_ptr<Sequence> lights = linked ? linkedSequence(0) : nullptr;
  const bool haveFrames = lights && lights->count() > 0;
  const uint64_t h = inputsHash();
  const bool current = isRegistered && linked && registeredHash != 0 && registeredHash == h;

  if (registerButton_) {
    ui::OperationButton& button = *registerButton_;
    if (!registering && linked) {
      const bool marked = haveFrames && (registeredHash == 0 || registeredHash != h);
      button.setIdle(marked ? "Register*" : "Register", !integrating && !waiting && haveFrames, marked);
    } else if (!registering) {
      button.setIdle("Register", false, false);
    } else if (cancelling) {
      button.setCancelling();
    } else {
      const float value = phase == detecting ? 0.8f * m : phase == matching ? 0.8f + 0.2f * m : m;
      button.setRunning(kPhaseText[phase], value);
    }
  }

  if (integrateButton_) {
    ui::OperationButton& button = *integrateButton_;
    if (cancelling && integrating) {
      button.setCancelling();
    } else if (!integrating && waiting) {
      button.setRunning("Waiting", -1);
    } else if (!integrating) {
      const bool marked = !lackCfa && usable >= 1 && current && isRegistered && !fresh;
      button.setIdle(marked ? "Integrate*" : "Integrate", !registering && !lackCfa && usable >= 1 && current, marked);
    } else if (phase == buildingDark || phase == buildingFlat) {
      button.setRunning(kPhaseText[phase], m);
    } else {
      const float k = static_cast<float>(phase - integrateStats);
      const float value = strips < 1 ? 0.0f : ((k + m) / 3.0f + static_cast<float>(strip)) / static_cast<float>(strips);
      button.setRunning("Integrating", value);
    }
  }

  syncStrip();
}

}  // namespace kelvo
