/*
 * Implements the settings panel's content. Each of the two drag-edited integers (worker threads,
 * cache limit) keeps its edited value apart from its committed one: Apply writes both to the
 * settings and saves them, and closing the panel puts the committed values back. Each add-on slot
 * pairs an installer with busy, status and session state, and refresh() rebuilds every add-on row
 * from that state. Installs run through the installer's function object, whose progress and done
 * callbacks check the view's liveness and the stored session before touching any state.
 * attachSettings creates the toolbar button and the floating panel and builds this view inside the
 * panel.
 */
#include "ui/views/settingsView.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "application/settings.h"
#include "common/format.h"
#include "common/platform.h"
#include "project/projectDocument.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/floating.h"
#include "ui/controls/label.h"
#include "ui/controls/panelHeader.h"
#include "ui/font.h"
#include "ui/views/shell.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

// Height shared by the setting rows, the Apply bar and the buttons placed in them.
constexpr float kRowHeight = 22;
constexpr float kButtonHeight = 20;
// Upper end of the cache row; its value 0 is shown as "No limit".
constexpr int32_t kMaxCacheGb = 128;

// What the view says about each add-on, in Addon order.
struct AddonText {
  const char* name;
  const char* description;
  const char* url;
  const char* firstStatus;
  const char* failure;
};

// Indexed by Addon value, and the constructor reads entries 0 to 2, so the order must match the
// enum. firstStatus is shown as soon as an install starts; failure is used when an install fails
// without giving an error text.
constexpr AddonText kAddonTexts[] = {
    {"ASTAP catalog",
     "Plate solving star database.\nD05 database by Han Kleijn (ASTAP), derived from Gaia DR3 (ESA/Gaia/DPAC).",
     "https://www.hnsky.org/astap.htm", "Checking database", "ASTAP installation failed"},
    {"GraXpert",
     "Background, denoise and deconvolution.\nModels by the GraXpert team, CC BY-NC-SA 4.0: free for "
     "non-commercial use.",
     "https://graxpert.com", "Checking models", "GraXpert installation failed"},
    {"StarNet",
     "Star removal.\nStarNet by Nikita Misiura: for astrophotography only, not for commercial use.",
     "https://www.starnetastro.com", "Checking release", "StarNet installation failed"},
};

// A one-point rule between sections.
class Hairline : public View {
public:
  // Takes the full offered width and one point of height.
  vec2 measure(const Font& /*font*/, float width) override { return {width, 1}; }
  void draw(Canvas& canvas) override { canvas.rect({0, 0}, size, kHairline); }
};

// The Apply button at the right end; 22 points high.
class ApplyBar : public View {
public:
  // Apply starts disabled; refreshApply enables it while either row differs from its committed
  // value.
  ApplyBar() {
    apply = &add<Button>();
    apply->text = "Apply";
    apply->tooltip = "Apply and save settings.";
    apply->enabled = false;
  }
  vec2 measure(const Font& /*font*/, float width) override { return {width, kRowHeight}; }
  // The button gets the add-on button column's width, so its right edge lines up with the add-on
  // buttons below.
  void layout(const Font& font) override {
    const float w = addonButtonWidth(font);
    apply->pos = {size.x - w, 0};
    apply->size = {w, kRowHeight};
    View::layout(font);
  }

  Button* apply = nullptr;
};

Label& addLabel(View& parent, const std::string& text, vec4 color, Overflow overflow = Overflow::EllipsisEnd) {
  Label& label = parent.add<Label>();
  label.text = text;
  label.color = color;
  label.overflow = overflow;
  return label;
}

Button& addButton(View& parent, const char* text, const char* tooltip = "") {
  Button& button = parent.add<Button>();
  button.text = text;
  button.tooltip = tooltip;
  return button;
}

// hardware_concurrency may report 0 when the count is unknown; the floor of 1 keeps the threads
// row's range non-empty (0 gives the range Auto to 1).
int32_t hardwareThreads() { return std::max<int32_t>(int32_t(std::thread::hardware_concurrency()), 1); }

}  // namespace

float addonButtonWidth(const Font& font) { return font.textWidth("Website") + 28; }

// SettingRow

SettingsView::SettingRow::SettingRow() {
  interactive = true;
  name = &add<Label>();
  name->color = kTitleText;
  name->overflow = Overflow::EllipsisEnd;
  valueLabel = &add<Label>();
  valueLabel->color = kTitleText;
  valueLabel->align = 2;
}

// For example, the threads row's format turns 0 into "Auto"; a row without a format shows the
// plain number.
std::string SettingsView::SettingRow::valueText() const { return format ? format(value) : std::to_string(value); }

void SettingsView::SettingRow::setValue(int32_t v) {
  value = v;
  valueLabel->text = valueText();
}

vec2 SettingsView::SettingRow::measure(const Font& /*font*/, float width) { return {width, kRowHeight}; }

// Places children from the right edge leftwards: the optional button with a 12-point gap, then the
// value at its text width, then the optional extra 4 points before it. The name gets what is left
// less 12, never below 0. Example: width 420, button 80, value 8 wide: right = 420 - 80 - 12 =
// 328, value at 320, name 308 wide.
void SettingsView::SettingRow::layout(const Font& font) {
  // Re-taken here so that a changed value or format shows at the next layout.
  valueLabel->text = valueText();
  const float line = font.lineHeight();
  const float y = (kRowHeight - line) / 2;
  float right = size.x;
  if (button && !button->hidden) {
    const float w = addonButtonWidth(font);
    button->pos = {size.x - w, 0};
    button->size = {w, kRowHeight};
    right = size.x - w - 12;
  }
  const float valueWidth = font.textWidth(valueLabel->text);
  valueLabel->pos = {right - valueWidth, y};
  valueLabel->size = {valueWidth, line};
  right = valueLabel->pos.x;
  if (extra && !extra->hidden) {
    const float extraWidth = font.textWidth(extra->text);
    extra->pos = {right - 4 - extraWidth, y};
    extra->size = {extraWidth, line};
    right = extra->pos.x;
  }
  name->pos = {0, y};
  name->size = {std::max(right - 12, 0.0f), line};
  View::layout(font);
}

// The float accumulator carries fractional travel between drag events, so many small moves still
// add up instead of each rounding back to the same integer.
void SettingsView::SettingRow::press() {
  accumulator = float(value);
  changedByDrag = false;
}

// Returns early on an empty range, a row too narrow to divide by, or a non-finite delta. Example:
// threads 0..8, sensitivity 1, width 400: 50 points give 50 / 400 x 8 = 1 step. Cache 0..128,
// sensitivity 0.35, width 400: 100 points give 11.2, rounded to 11.
void SettingsView::SettingRow::drag(vec2 delta) {
  if (maximum <= minimum || !(size.x > 1) || !std::isfinite(delta.x)) return;
  const float range = float(maximum - minimum);
  accumulator = std::clamp(accumulator + delta.x / size.x * range * sensitivity, float(minimum), float(maximum));
  const int32_t next = std::clamp(int32_t(std::lround(accumulator)), minimum, maximum);
  if (next == value) return;
  setValue(next);
  changedByDrag = true;
}

// onChange fires once per drag and only if the value moved; a plain click reports nothing.
void SettingsView::SettingRow::release() {
  if (!changedByDrag) return;
  changedByDrag = false;
  callHook(onChange, value);
}

// Row

SettingsView::Row::Row() {
  name = &addLabel(*this, "", kTitleText);
  description = &addLabel(*this, "", kDescriptionText, Overflow::Wrap);
  // Placeholder text; refresh() replaces it from the installer's state before the view is shown.
  status = &addLabel(*this, "Not installed", kQuietText, Overflow::Wrap);
  install = &addButton(*this, "Install");
  website = &addButton(*this, "Website");
}

// Stacks the visible labels with 6-point gaps in the width left after the button column and a
// 16-point gap. Buttons sit 26 apart, so two need 46 points, centred against the text. Example:
// text 60 high, two buttons: first button at (60 - 46) / 2 = 7; row height 60.
float SettingsView::Row::arrange(const Font& font, float width) {
  const bool buttons = !install->hidden || !website->hidden;
  const float buttonWidth = buttons ? addonButtonWidth(font) : 0;
  const float textWidth = std::max(width - buttonWidth - 16, 0.0f);
  float y = 0;
  for (Label* label : {name, description, status}) {
    if (label->hidden) continue;
    if (y > 0) y += 6;
    label->pos = {0, y};
    label->size = {textWidth, label->measure(font, textWidth).y};
    y += label->size.y;
  }
  const float textHeight = y;
  const int count = int(!install->hidden) + int(!website->hidden);
  const float buttonsHeight = count == 2 ? 26 + kButtonHeight : count == 1 ? kButtonHeight : 0;
  float buttonY = (std::max(textHeight, buttonsHeight) - buttonsHeight) / 2;
  for (Button* button : {install, website}) {
    if (button->hidden) continue;
    button->pos = {width - buttonWidth, buttonY};
    button->size = {buttonWidth, kButtonHeight};
    buttonY += 26;
  }
  return std::max(textHeight, buttonsHeight);
}

vec2 SettingsView::Row::measure(const Font& font, float width) { return {width, arrange(font, width)}; }

void SettingsView::Row::layout(const Font& font) {
  // The row sets its own height, so a wrapped description or status makes it grow.
  size.y = arrange(font, size.x);
  View::layout(font);
}

// SettingsView

SettingsView::SettingsView(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, Floating& panel,
                           Settings& settings, std::array<AddonInstaller, 3> installers)
    : client_(client), main_(mainQueue), background_(backgroundQueue), panel_(panel), settings_(settings) {
  margin = 16;
  spacing = 12;
  background = kTransparent;

  PanelHeader& header = add<PanelHeader>("Settings", kTitleText);
  // Uncommitted drags are reverted before hiding, so reopening the panel shows the saved values.
  header.close->onClick = [this] {
    discardSettings();
    panel_.hidden = true;
  };
  add<Hairline>();

  Column& rows = add<Column>();
  rows.margin = 0;
  rows.spacing = 6;
  rows.background = kTransparent;

  threadsRow = &rows.add<SettingRow>();
  threadsRow->name->text = "Threads";
  threadsRow->tooltip = "Worker threads, up to the core count. Auto uses every core. Takes effect on the next launch.";
  threadsRow->minimum = 0;
  threadsRow->maximum = hardwareThreads();
  threadsRow->sensitivity = 1;
  threadsRow->format = [](int32_t v) { return v < 1 ? std::string("Auto") : std::to_string(v); };
  // The stored value is clamped into the row's range; committed starts equal to it, so Apply
  // starts disabled.
  threadsRow->setValue(std::clamp(settings_.threadPool, 0, threadsRow->maximum));
  threadsRow->committed = threadsRow->value;

  cacheRow = &rows.add<SettingRow>();
  cacheRow->name->text = "Cache";
  cacheRow->tooltip = "How large the project cache may grow. No limit never deletes old projects.";
  cacheRow->minimum = 0;
  cacheRow->maximum = kMaxCacheGb;
  cacheRow->sensitivity = 0.35f;
  cacheRow->format = [](int32_t v) { return v < 1 ? std::string("No limit") : std::to_string(v) + " GB"; };
  cacheUsage = &addLabel(*cacheRow, "", kUsageText, Overflow::Visible);
  // Placed just left of the value, so the usage and the limit read as used/limit.
  cacheRow->extra = cacheUsage;
  cacheRow->button = &addButton(*cacheRow, "Clear", "Delete project caches that are not open");
  cacheRow->button->onClick = [this] { clearCaches(); };
  cacheRow->setValue(std::clamp(settings_.diskCacheGb, 0, kMaxCacheGb));
  cacheRow->committed = cacheRow->value;

  // A change only re-evaluates Apply; nothing reaches the settings until Apply is pressed.
  for (SettingRow* row : {threadsRow, cacheRow}) row->onChange = [this](int32_t) { refreshApply(); };

  ApplyBar& bar = rows.add<ApplyBar>();
  applyButton = bar.apply;
  applyButton->onClick = [this] { applySettings(); };
  message = &addLabel(rows, "", kQuietText, Overflow::Wrap);
  message->hidden = true;

  add<Hairline>();
  addLabel(*this, "Addons", kTitleText);
  // Maps each loop index to the matching public row pointer; order must follow Addon and
  // kAddonTexts.
  Row** slots[] = {&astapRow, &gxRow, &starnetRow};
  for (size_t i = 0; i < addons_.size(); ++i) {
    if (i > 0) add<Hairline>();
    const AddonText& text = kAddonTexts[i];
    Row& row = add<Row>();
    row.name->text = text.name;
    row.description->text = text.description;
    const Addon addon = Addon(i);
    row.install->onClick = [this, addon] { installAction(addon); };
    row.website->onClick = [url = std::string(text.url)] { openUrl(url); };
    *slots[i] = &row;
    addons_[i].row = &row;
    // An installer with unset functions leaves its Install button disabled (see refresh and
    // showRow).
    addons_[i].installer = std::move(installers[i]);
  }

  refresh();
  refreshCacheUsage();
}

// Cancels running sessions, ignoring refusals; callbacks that arrive later find their liveness
// pointer expired and do nothing.
SettingsView::~SettingsView() {
  for (size_t i = 0; i < addons_.size(); ++i) {
    if (addons_[i].state.session) addons_[i].state.session->cancel();
  }
}

// Re-centres only when the panel was hidden, so a visible panel the user moved stays put. The
// offset is clamped at 0 and rounded to half points: parent 1001, panel 420 gives 290.5.
void SettingsView::show() {
  if (panel_.hidden) {
    panel_.hidden = false;
    if (panel_.parent) {
      const auto centred = [](float outer, float inner) { return std::round(std::max((outer - inner) / 2, 0.0f) * 2) / 2; };
      panel_.pos = {centred(panel_.parent->size.x, panel_.size.x), centred(panel_.parent->size.y, panel_.size.y)};
    }
  }
  refresh();
  refreshCacheUsage();
}

// Stops every install, then shows the resulting rows.
void SettingsView::cancel() {
  stopSessions();
  refresh();
}

// The button stays visible and is enabled while busy (as Cancel) or when not installed and
// installable. Installed rows hide the status; idle rows show it only when it is not empty.
void SettingsView::showRow(Row& row, bool installed, bool busy, const std::string& status, bool installable) {
  row.install->hidden = false;
  row.install->enabled = busy || (!installed && installable);
  if (busy) {
    row.install->text = "Cancel";
    row.status->hidden = false;
    row.status->text = status.empty() ? "Installing" : status;
  } else if (installed) {
    row.install->text = "Installed";
    row.install->enabled = false;
    row.status->hidden = true;
  } else {
    row.install->text = "Install";
    row.status->text = status;
    row.status->hidden = status.empty();
  }
}

// Asks the installer on every call whether the add-on is installed. A non-empty hint replaces the
// stored status only while the add-on is idle and not installed.
void SettingsView::refresh() {
  for (AddonSlot& slot : addons_) {
    const bool installed = slot.installer.installed && slot.installer.installed();
    std::string status = slot.state.status;
    if (!installed && !slot.state.busy && slot.installer.hint) {
      // The last install's word on what is missing may be stale by now.
      if (std::string hint = slot.installer.hint(); !hint.empty()) status = std::move(hint);
    }
    showRow(*slot.row, installed, slot.state.busy, status, bool(slot.installer.install));
  }
}

void SettingsView::refreshCacheUsage() {
  cacheUsage->text = std::string(format_memsize(ProjectDocument::projectCacheBytes())) + "/";
}

void SettingsView::refreshApply() {
  applyButton->enabled = threadsRow->value != threadsRow->committed || cacheRow->value != cacheRow->committed;
}

// Both values are written and saved together even if only one changed; the cache hook and usage
// refresh follow only a cache change.
void SettingsView::applySettings() {
  const bool threadsChanged = threadsRow->value != threadsRow->committed;
  const bool cacheChanged = cacheRow->value != cacheRow->committed;
  if (threadsChanged || cacheChanged) {
    settings_.threadPool = threadsRow->value;
    settings_.diskCacheGb = cacheRow->value;
    settings_.save();
    threadsRow->committed = threadsRow->value;
    cacheRow->committed = cacheRow->value;
    if (cacheChanged) {
      callHook(onCacheLimitChanged);
      refreshCacheUsage();
    }
  }
  refreshApply();
}

void SettingsView::discardSettings() {
  threadsRow->setValue(threadsRow->committed);
  cacheRow->setValue(cacheRow->committed);
  refreshApply();
}

void SettingsView::clearCaches() {
  if (!onClearCaches) return;
  // Calls a copy of the hook, so the hook may reassign onClearCaches while it runs. Counts below 1
  // read as nothing removed; 1 takes the singular.
  const int removed = std::function<int()>(onClearCaches)();
  message->hidden = false;
  message->text = removed < 1   ? std::string("Nothing to remove")
                  : removed == 1 ? std::string("Removed 1 project cache")
                                 : std::string(format_string("Removed %d project caches", removed));
  refreshCacheUsage();
}

void SettingsView::installAction(Addon addon) {
  if (!addons_[size_t(addon)].state.busy) {
    startInstall(addon);
    return;
  }
  cancelInstall(addon);
}

// Announces an install only when the stop succeeded and the add-on is now found installed, for
// example after files were already in place.
void SettingsView::cancelInstall(Addon addon) {
  const bool stopped = stopInstall(addon);
  refresh();
  const AddonSlot& slot = addons_[size_t(addon)];
  if (stopped && slot.installer.installed && slot.installer.installed()) callHook(onAddonInstalled);
}

void SettingsView::startInstall(Addon addon) {
  AddonSlot& slot = addons_[size_t(addon)];
  // Ignored while an install runs or when no install function was given. Busy and the first status
  // are set before the installer is called, so the row shows Cancel at once.
  if (slot.state.busy || !slot.installer.install) return;
  slot.state.busy = true;
  slot.state.status = kAddonTexts[size_t(addon)].firstStatus;
  auto session = std::make_shared<InstallSession>();
  slot.state.session = session;
  refresh();

  // Both callbacks hold the session; a callback whose session is no longer the stored
  // one belongs to a cancelled or replaced install.
  std::weak_ptr<const void> alive = liveness();
  InstallProgress progress = [this, alive, session, addon](const std::string& text) {
    if (alive.expired()) return;
    AddonState& state = addons_[size_t(addon)].state;
    // A replaced or cancelled install no longer owns the stored session, so its progress is
    // dropped.
    if (state.session != session) return;
    // A Cancel refused while the install put something in place is asked again.
    if (state.stopAsked) {
      cancelInstall(addon);
      if (!state.busy) return;
    }
    state.status = text;
    refresh();
  };
  InstallDone done = [this, alive, session, addon](bool ok, const std::string& error) {
    if (alive.expired()) return;
    AddonState& state = addons_[size_t(addon)].state;
    if (state.session != session) return;
    state.busy = false;
    state.stopAsked = false;
    state.session.reset();
    // Empty on success; otherwise the installer's error, or the table's fallback text when the
    // error is empty.
    state.status = ok ? std::string() : !error.empty() ? error : std::string(kAddonTexts[size_t(addon)].failure);
    refresh();
    if (ok) callHook(onAddonInstalled);
  };
  AddonInstall install = slot.installer.install;
  install(client_, main_, background_, std::move(progress), std::move(done), session);
}

// With a session that refuses, returns false, sets stopAsked and keeps busy. Without a session or
// on acceptance, clears the whole state and returns true.
bool SettingsView::stopInstall(Addon addon) {
  AddonState& state = addons_[size_t(addon)].state;
  if (state.session && !state.session->cancel()) {
    state.stopAsked = true;
    return false;
  }
  state.session.reset();
  state.busy = false;
  state.stopAsked = false;
  state.status.clear();
  return true;
}

// Refusals are ignored here; those installs keep running and are asked again at their next
// progress text.
void SettingsView::stopSessions() {
  for (Addon addon : {Addon::astap, Addon::gx, Addon::starnet}) stopInstall(addon);
}

// The panel is owned by the shell and the view by the panel; the button's lambda keeps a reference
// to the view. The fixed position holds until show() centres the panel.
SettingsView& attachSettings(Shell& shell, HttpClient& client, ThreadQueue& main, ThreadQueue& background,
                             std::array<AddonInstaller, 3> installers) {
  Button& button = shell.addToolbarButton("Settings", "");
  Floating& panel = shell.add<Floating>();
  panel.pos = {12, 44};
  panel.size = {420, 280};
  panel.background = kFloatingBackground;
  panel.fitHeight = true;
  panel.hidden = true;
  SettingsView& view =
      panel.add<SettingsView>(client, main, background, panel, Settings::current(), std::move(installers));
  button.onClick = [&view] { view.show(); };
  return view;
}

SettingsView& attachSettings(Shell& shell, HttpClient& client, ThreadQueue& main, ThreadQueue& background) {
  // Empty installers: every add-on row shows Install disabled and reads as not installed.
  return attachSettings(shell, client, main, background, std::array<AddonInstaller, 3>{});
}

}  // namespace kelvo::ui
