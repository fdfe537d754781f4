// NodeDSOStacker: the card (Show frames, Register, Integrate, Debayer, Drop size) and
// the two settings it edits. The controls read the job status from the node whenever
// they are laid out or drawn.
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

namespace {

// Indexed by phase value. registerState and integrateState look it up only for buildingDark,
// buildingFlat, detecting and matching, so its order must follow those phases' values.
const char* const kPhaseText[] = {"", "Building dark", "Building flat", "Detecting stars", "Matching stars"};

}  // namespace

// Old control pointers are released before new controls are made. Each control reads the node
// through its lambdas whenever it is laid out or drawn, so status changes show without a rebuild.
void NodeDSOStacker::buildView(ui::View& box) {
  releaseView();
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.title = typeName();

  ui::Button& show = card.body->add<ui::Button>();
  show.text = "Show frames";
  show.faceOf = [this] { return framesShown_ ? ui::kControlActiveFace : ui::kControlFace; };
  // The button stays enabled while frames are shown, so they can be hidden even after the
  // connected sequence has emptied.
  show.enabledOf = [this] {
    const std::shared_ptr<Sequence> connected = connectedSequence();
    return framesShown_ || (connected && connected->count() > 0);
  };
  show.onClick = [this] {
    if (request) request();
  };
  showButton_ = ui::ViewPtr<ui::Button>(&show);

  ui::OperationButton& reg = card.body->add<ui::OperationButton>();
  reg.stateOf = [this] { return registerState(); };
  reg.onAction = [this] { start(); };
  reg.onCancel = [this] { requestCancel(); };
  registerButton_ = ui::ViewPtr<ui::OperationButton>(&reg);

  ui::OperationButton& integrate = card.body->add<ui::OperationButton>();
  integrate.stateOf = [this] { return integrateState(); };
  integrate.onAction = [this] { startIntegrate(); };
  // While the integrate ticket is held, the job is asked to stop through requestCancel. Otherwise
  // cancel() is called directly.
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
  // The item indices 0 to 2 are the values setDebayer accepts. Index 0 also hides the drop-size
  // slider.
  combo.setItems({"RCD", "Drizzle 1×", "Drizzle 2×"});
  combo.indexOf = [this] { return debayer_; };
  combo.enabledOf = [this] { return settingsEditable(); };
  combo.onChange = [this](int index) { setDebayer(index); };
  debayerCombo_ = ui::ViewPtr<ui::Combo>(&combo);

  ui::Slider& slider = card.body->add<ui::Slider>();
  slider.label = "Drop size";
  slider.min = 0.5f;
  slider.max = 1.0f;
  slider.decimals = 2;
  slider.bind([this] { return dropSize_; }, [this](float value) { setDrizzleDropSize(value); });
  slider.hiddenOf = [this] { return debayer_ == 0; };
  slider.enabledOf = [this] { return settingsEditable(); };
  slider.onPress = [this] { holdUpstream = true; };
  slider.onRelease = [this] { holdUpstream = false; };
  dropSlider_ = ui::ViewPtr<ui::Slider>(&slider);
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

// An index outside 0 to 2 becomes 0. Picking the current value again returns before
// parametersDirty is set.
void NodeDSOStacker::setDebayer(int index) {
  if (index < 0 || index > 2) index = 0;
  {
    const std::lock_guard lock(mutex_);
    if (index == debayer_) return;
    debayer_ = index;
  }
  parametersDirty = true;
}

// For example, 1.3 is stored as 1.0. A value equal to the stored one leaves parametersDirty
// untouched.
void NodeDSOStacker::setDrizzleDropSize(float size) {
  // NaN fails both comparisons of clamp; it reads as the smallest drop.
  size = std::isnan(size) ? 0.5f : std::clamp(size, 0.5f, 1.0f);
  {
    const std::lock_guard lock(mutex_);
    if (size == dropSize_) return;
    dropSize_ = size;
  }
  parametersDirty = true;
}

// Every field is taken under one lock, so phase, progress and hashes agree with one another. The
// total depends on the phase: the master size while building masters, the integrate total once it
// is at least 1, and otherwise the lights' count or frameCount_. Done 3 of 12 gives 0.25, and a
// total of 0 gives 0.
NodeDSOStacker::CardStatus NodeDSOStacker::cardStatus() const {
  CardStatus status;
  int done = 0, total = 0;
  {
    const std::lock_guard lock(mutex_);
    status.phase = phase_;
    done = done_;
    status.cancelling = cancelling_;
    status.registered = registered_;
    status.usable = usableCount_;
    status.strip = stripIndex_;
    status.strips = stripCount_;
    status.lackCfa = registeredFramesLackCfa();
    status.fresh = stackFresh();
    status.calibrationReady = calibrationReady_;
    status.registeredHash = registeredHash_;
    status.keptHash = keptHash_;
    if (phase_ == buildingDark || phase_ == buildingFlat) {
      total = masterTotal_;
    } else if (phase_ >= integrateStats && integrateTotal_ >= 1) {
      total = integrateTotal_;
    } else {
      total = lights_ ? lights_->count() : frameCount_;
    }
  }
  status.fraction = total >= 1 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
  // Building masters and looking at the inputs belong to the job that holds them.
  const bool building = status.phase == buildingDark || status.phase == buildingFlat || status.phase == checking;
  status.registering = status.phase == detecting || status.phase == matching || (building && !integrateTicketHeld_);
  // Relies on the integrate phases lying between integrateStats and integrateClip in value.
  status.integrating =
      (status.phase >= integrateStats && status.phase <= integrateClip) || (building && integrateTicketHeld_);
  status.waiting = operationPending();
  return status;
}

bool NodeDSOStacker::settingsEditable() const {
  const CardStatus status = cardStatus();
  return !status.registering && !status.integrating && !status.waiting;
}

ui::OperationState NodeDSOStacker::registerState() const {
  using State = ui::OperationState;
  const CardStatus s = cardStatus();
  const bool linked = input(0).source != nullptr;
  if (!s.registering && linked) {
    const std::shared_ptr<Sequence> lights = linkedSequence(0);
    const bool haveFrames = lights && lights->count() > 0;
    // Registering builds the masters of linked darks and flats; without them (taken
    // out of the cache, say) it has not run for these inputs.
    const auto calibrates = [this](int i) {
      const std::shared_ptr<Sequence> frames = input(i).source ? linkedSequence(i) : nullptr;
      return frames && frames->count() > 0;
    };
    // Masters are missing when linked darks or flats have frames but no calibration is ready.
    const bool mastersMissing = !s.calibrationReady && (calibrates(1) || calibrates(2));
    // Kept while a file that differs from it could not be loaded: not another set yet.
    const uint64_t h = inputsHash();
    const bool other = s.registeredHash != h && (s.keptHash == 0 || s.keptHash != h);
    // The label is marked when frames exist and either nothing was registered, the inputs hash
    // differs from both the registered and the kept hash, or masters are missing. With
    // registeredHash A, keptHash 0 and current hash B, it reads "Register*".
    const bool marked = haveFrames && (s.registeredHash == 0 || other || mastersMissing);
    return State::idle(marked ? "Register*" : "Register", !s.integrating && !s.waiting && haveFrames, marked);
  }
  if (!s.registering) return State::idle("Register", false);
  // Checking has no fraction to show and passes -1.
  if (s.phase == checking) return s.cancelling ? State::cancelling("Cancelling", -1) : State::running("Checking files", -1);
  const float m = s.fraction;
  // Detecting fills 0 to 0.8 and matching 0.8 to 1, while building masters uses the plain
  // fraction. Matching half done gives 0.9.
  const float value = s.phase == detecting ? 0.8f * m : s.phase == matching ? 0.8f + 0.2f * m : m;
  if (s.cancelling) return State::cancelling("Cancelling", value);
  return State::running(kPhaseText[s.phase], value);
}

ui::OperationState NodeDSOStacker::integrateState() const {
  using State = ui::OperationState;
  const CardStatus s = cardStatus();
  const float m = s.fraction;
  const float k = static_cast<float>(s.phase - integrateStats);
  const bool building = s.phase == buildingDark || s.phase == buildingFlat;
  // Checking passes -1, and master building uses the plain fraction. Otherwise each strip takes
  // three phases. With 4 strips, strip 1, the third phase (k 2) and m 0.5, the value is ((2 + 0.5)
  // / 3 + 1) / 4, about 0.46. With no strips it is 0.
  const float value = s.phase == checking ? -1.0f
                      : building          ? m
                      : s.strips < 1
                          ? 0.0f
                          : ((k + m) / 3.0f + static_cast<float>(s.strip)) / static_cast<float>(s.strips);
  // A cancel shows only while integrating; a pending operation that is not integrating reads
  // "Waiting".
  if (s.cancelling && s.integrating) return State::cancelling("Cancelling", value);
  if (!s.integrating && s.waiting) return State::running("Waiting", -1);
  if (!s.integrating) {
    // A registration kept while a file could not be loaded looks at the files again.
    const uint64_t h = inputsHash();
    // Integration needs registered lights still linked, with the current inputs hash equal to the
    // registered hash or a nonzero kept hash.
    const bool current = s.registered && input(0).source != nullptr && s.registeredHash != 0 &&
                         (s.registeredHash == h || (s.keptHash != 0 && s.keptHash == h));
    const bool ready = !s.lackCfa && s.usable >= 1 && current;
    // The asterisk and the marked flag show only when integration is ready and the stack is not
    // fresh.
    return State::idle(ready && !s.fresh ? "Integrate*" : "Integrate", ready && !s.registering, ready && !s.fresh);
  }
  if (s.phase == checking) return State::running("Checking files", -1);
  return State::running(building ? kPhaseText[s.phase] : "Integrating", value);
}

}  // namespace kelvo
