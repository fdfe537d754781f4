#pragma once
// ui::SettingsView: the settings panel's content. It edits the two settings (worker
// threads, project cache limit) as drag rows with Apply and discard-on-close, shows
// the project caches' size and clears them, and installs or cancels the three
// add-ons (star database, GraXpert models, StarNet) through their installers, one
// function object each in the shared installer form (common/addonInstall.h).
//
// Owns its child views (through the view tree), the add-ons' busy flags, status texts
// and running sessions. Borrows the HTTP client, the queues, the floating panel that
// holds it and the settings it applies to. A callback of an install that was
// cancelled or replaced no longer matches the stored session and is dropped; the
// destructor stops every install. An install that refuses the user's Cancel (it is
// putting the add-on in place) is asked again at its next progress text and reports
// its end otherwise; once stopped, the row shows what is installed, and an add-on
// found installed is announced. User-interface thread only (installer callbacks
// arrive on "main").
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/addonInstall.h"
#include "ui/controls/column.h"

namespace kelvo {
class HttpClient;
class ThreadQueue;
struct Settings;
}  // namespace kelvo

namespace kelvo::ui {

class Button;
class Floating;
class Label;
class Shell;

// One add-on as the settings view drives it; an unset `installed` reads as not
// installed, an unset `install` leaves the Install button disabled. `hint`, when set
// and not empty, is what the row says while the add-on is neither installed nor
// installing: the part of it only the user can put in place, read again at every
// refresh so that it follows the folders.
struct AddonInstaller {
  std::function<bool()> installed;
  AddonInstall install;
  std::function<std::string()> hint;
};

enum class Addon : int { astap = 0, gx = 1, starnet = 2 };

// "Website" + 28: the width of a row's button column.
float addonButtonWidth(const Font& font);

class SettingsView : public Column {
public:
  // A named integer edited by dragging across the row: the value follows the
  // pointer's horizontal travel, `sensitivity` of the range per row width.
  class SettingRow : public View {
  public:
    SettingRow();
    vec2 measure(const Font& font, float width) override;
    void layout(const Font& font) override;
    void press() override;
    void drag(vec2 delta) override;
    void release() override;
    CursorStyle cursorStyle() const override { return CursorStyle::sliderMove; }

    // The value as shown: the format function's text, or the number.
    std::string valueText() const;
    void setValue(int32_t v);

    Label* name = nullptr;
    Label* extra = nullptr;  // optional
    Label* valueLabel = nullptr;
    Button* button = nullptr;  // optional
    int32_t value = 0;
    int32_t committed = 0;
    int32_t minimum = 0;
    int32_t maximum = 1;
    float sensitivity = 0.25f;
    float accumulator = 0;
    bool changedByDrag = false;
    std::function<std::string(int32_t)> format;
    std::function<void(int32_t)> onChange;
  };

  // One add-on: name, description and status stacked at the left, the Install and
  // Website buttons at the right.
  class Row : public View {
  public:
    Row();
    vec2 measure(const Font& font, float width) override;
    void layout(const Font& font) override;

    Label* name = nullptr;
    Label* description = nullptr;
    Label* status = nullptr;
    Button* install = nullptr;
    Button* website = nullptr;

  private:
    // Places the children for `width`; the row's height.
    float arrange(const Font& font, float width);
  };

  SettingsView(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, Floating& panel,
               Settings& settings, std::array<AddonInstaller, 3> installers);
  ~SettingsView() override;

  // Stops the three installs and refreshes; the application calls it at shutdown.
  void cancel();
  // The add-on rows from what is installed, the busy flags and the status texts.
  void refresh();
  // "<used>/" before the cache limit.
  void refreshCacheUsage();
  void refreshApply();
  void applySettings();
  void discardSettings();
  void clearCaches();
  // The Install button: starts the install when idle, stops it when busy.
  void installAction(Addon addon);
  // Stops the install unless it refuses (stopAsked is then set); false when refused.
  bool stopInstall(Addon addon);
  void stopSessions();
  // The toolbar button's action: shows the panel (centred when it was hidden).
  void show();

  std::function<void()> onAddonInstalled;
  std::function<void()> onCacheLimitChanged;
  std::function<int()> onClearCaches;

  Label* cacheUsage = nullptr;
  Button* applyButton = nullptr;
  SettingRow* threadsRow = nullptr;
  SettingRow* cacheRow = nullptr;
  Label* message = nullptr;
  Row* astapRow = nullptr;
  Row* gxRow = nullptr;
  Row* starnetRow = nullptr;

  // Per add-on: busy, status text, running session, a Cancel the install refused.
  struct AddonState {
    bool busy = false;
    std::string status;
    std::shared_ptr<InstallSession> session;
    bool stopAsked = false;
  };
  const AddonState& state(Addon addon) const { return addons_[size_t(addon)].state; }

private:
  struct AddonSlot {
    AddonInstaller installer;
    AddonState state;
    Row* row = nullptr;
  };

  void startInstall(Addon addon);
  // The user's Cancel: the row then shows what the install left, and an add-on it
  // left installed is announced.
  void cancelInstall(Addon addon);
  void showRow(Row& row, bool installed, bool busy, const std::string& status, bool installable);

  HttpClient& client_;
  ThreadQueue& main_;
  ThreadQueue& background_;
  Floating& panel_;
  Settings& settings_;
  std::array<AddonSlot, 3> addons_;
};

// Adds the "Settings" toolbar button and a hidden floating panel at (12, 44), 420 x
// 280, whose height follows its content, and builds the view in it on the process's
// settings; the button shows the panel. Without installers no add-on can be installed.
// (An overload, not a default argument: clang 14 leaves a braced default of this type
// unlinkable.)
SettingsView& attachSettings(Shell& shell, HttpClient& client, ThreadQueue& main, ThreadQueue& background,
                             std::array<AddonInstaller, 3> installers);
SettingsView& attachSettings(Shell& shell, HttpClient& client, ThreadQueue& main, ThreadQueue& background);

}  // namespace kelvo::ui
