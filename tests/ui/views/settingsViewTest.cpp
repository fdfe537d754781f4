// The settings view: its two setting rows (values as shown, layout, dragging), Apply
// and discard on close, the cache usage and Clear, and the add-on rows driven by fake
// installers in the shared installer form: progress, a cancel that drops the stale
// install's callbacks and one the install refuses while it puts the add-on in place,
// "Installed", failure texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "application/settings.h"
#include "common/format.h"
#include "common/httpClient.h"
#include "common/serviceAddresses.h"
#include "common/threadQueue.h"
#include "graxpert/gxModels.h"
#include "project/projectDocument.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"
#include "syntheticFont.h"
#include "ui/controls/button.h"
#include "ui/controls/floating.h"
#include "ui/controls/label.h"
#include "ui/views/settingsView.h"
#include "ui/views/shell.h"

namespace kelvo::ui {
namespace {

namespace fs = std::filesystem;

// An installer that does nothing by itself: the test plays its progress and
// completion, as "main" would deliver them.
struct FakeInstaller {
  AddonInstaller form() {
    return {[this] { return installed; },
            [this](HttpClient&, ThreadQueue&, ThreadQueue&, InstallProgress p, InstallDone d,
                   std::shared_ptr<InstallSession> s) {
              ++starts;
              progress = std::move(p);
              done = std::move(d);
              session = std::move(s);
              if (finishAtOnce) done(true, "");
            },
            {}};
  }
  bool installed = false;
  bool finishAtOnce = false;  // as an installer that finds its add-on already there
  int starts = 0;
  InstallProgress progress;
  InstallDone done;
  std::shared_ptr<InstallSession> session;
};

class SettingsViewTest : public ::testing::Test {
protected:
  SettingsViewTest() : client(main) {
    root.size = {1000, 800};
    panel = &root.add<Floating>();
    panel->size = {420, 280};
    panel->hidden = true;
  }
  SettingsView& build() {
    view = &panel->add<SettingsView>(client, main, background, *panel, settings,
                                     std::array<AddonInstaller, 3>{astap.form(), gx.form(), starnet.form()});
    return *view;
  }
  static void dragAcross(SettingsView::SettingRow& row, float dx) {
    row.press();
    row.drag({dx, 0});
    row.release();
  }
  fs::path settingsFile() const { return appData.folder() / "settings.json"; }

  test::ScopedAppData appData;
  Font font = test::syntheticFont();
  ThreadQueue main;
  ThreadQueue background;
  HttpClient client;
  Settings settings;
  View root;
  Floating* panel = nullptr;
  SettingsView* view = nullptr;
  FakeInstaller astap, gx, starnet;
};

TEST_F(SettingsViewTest, RowsShowTheSettingsHeldToTheirRanges) {
  settings.threadPool = -3;
  settings.diskCacheGb = 500;
  SettingsView& v = build();
  const int32_t cores = std::max<int32_t>(int32_t(std::thread::hardware_concurrency()), 1);
  EXPECT_EQ(v.threadsRow->value, 0);
  EXPECT_EQ(v.threadsRow->maximum, cores);
  EXPECT_EQ(v.threadsRow->valueLabel->text, "Auto");
  EXPECT_EQ(v.cacheRow->value, 128);
  EXPECT_EQ(v.cacheRow->valueLabel->text, "128 GB");
  EXPECT_EQ(v.cacheUsage->text, std::string(format_memsize(ProjectDocument::projectCacheBytes())) + "/");
  EXPECT_FALSE(v.applyButton->enabled);
  EXPECT_EQ(settings.threadPool, -3);  // memory keeps the file's value until Apply

  struct Shown {
    SettingsView::SettingRow* row;
    int32_t value;
    const char* text;
  } shown[] = {{v.threadsRow, 0, "Auto"}, {v.threadsRow, 1, "1"},          {v.cacheRow, 0, "No limit"},
               {v.cacheRow, 1, "1 GB"},   {v.cacheRow, 128, "128 GB"}};
  for (const Shown& s : shown) {
    s.row->setValue(s.value);
    EXPECT_EQ(s.row->valueLabel->text, s.text);
  }

  // Cache row at 300 points: button at the right end, value 12 before it, the usage
  // 4 before the value, the name up to 12 before the usage; all centred on 22.
  SettingsView::SettingRow& row = *v.cacheRow;
  row.setValue(16);
  v.cacheUsage->text = "0 B/";
  row.size = {300, 22};
  row.layout(font);
  const float button = addonButtonWidth(font);
  EXPECT_FLOAT_EQ(button, 7 * 8 + 28);
  EXPECT_FLOAT_EQ(row.button->pos.x, 300 - button);
  EXPECT_FLOAT_EQ(row.button->size.y, 22);
  EXPECT_FLOAT_EQ(row.valueLabel->pos.x, 300 - button - 12 - 5 * 8);  // "16 GB"
  EXPECT_FLOAT_EQ(row.extra->pos.x, row.valueLabel->pos.x - 4 - 4 * 8);
  EXPECT_FLOAT_EQ(row.name->size.x, row.extra->pos.x - 12);
  EXPECT_FLOAT_EQ(row.name->pos.y, (22 - 14) / 2.0f);
  EXPECT_EQ(row.cursorStyle(), CursorStyle::sliderMove);
}

TEST_F(SettingsViewTest, DraggingSpansTheRangeAndReportsOnRelease) {
  SettingsView& v = build();
  v.threadsRow->size = {200, 22};
  v.cacheRow->size = {200, 22};
  int changes = 0;
  v.threadsRow->onChange = [&](int32_t) { ++changes; };

  v.threadsRow->press();
  v.threadsRow->drag({100, 0});
  v.threadsRow->drag({100, 0});  // the whole width: the whole range
  EXPECT_EQ(v.threadsRow->value, v.threadsRow->maximum);
  EXPECT_EQ(changes, 0);
  v.threadsRow->release();
  EXPECT_EQ(changes, 1);
  v.threadsRow->press();
  v.threadsRow->drag({-1000, 0});
  EXPECT_EQ(v.threadsRow->value, 0);
  v.threadsRow->drag({std::numeric_limits<float>::quiet_NaN(), 0});  // ignored
  EXPECT_EQ(v.threadsRow->value, 0);
  v.threadsRow->release();
  EXPECT_EQ(changes, 2);
  v.threadsRow->press();  // a press with no movement reports nothing
  v.threadsRow->release();
  EXPECT_EQ(changes, 2);

  // The cache row moves 35% of its 128 per row width.
  v.cacheRow->setValue(0);
  dragAcross(*v.cacheRow, 200);
  EXPECT_EQ(v.cacheRow->value, 45);  // 44.8 rounded
  EXPECT_TRUE(v.applyButton->enabled);
}

TEST_F(SettingsViewTest, ApplySavesOnlyChangesAndDiscardRestores) {
  settings.diskCacheGb = 500;
  SettingsView& v = build();
  int limitChanges = 0;
  v.onCacheLimitChanged = [&] { ++limitChanges; };
  v.applySettings();  // nothing changed: the file is not written
  EXPECT_FALSE(fs::exists(settingsFile()));

  v.threadsRow->size = {200, 22};
  dragAcross(*v.threadsRow, 200);
  ASSERT_TRUE(v.applyButton->enabled);
  v.applyButton->onClick();
  EXPECT_FALSE(v.applyButton->enabled);
  EXPECT_EQ(limitChanges, 0);
  EXPECT_EQ(settings.threadPool, v.threadsRow->maximum);
  EXPECT_EQ(settings.diskCacheGb, 128);  // what the row showed
  const Settings saved = Settings::read(appData.folder());
  EXPECT_EQ(saved.threadPool, v.threadsRow->maximum);
  EXPECT_EQ(saved.diskCacheGb, 128);

  v.cacheRow->setValue(3);
  v.refreshApply();
  v.applySettings();
  EXPECT_EQ(limitChanges, 1);
  EXPECT_EQ(Settings::read(appData.folder()).diskCacheGb, 3);

  // Closing discards what was not applied.
  panel->hidden = false;
  v.threadsRow->setValue(0);
  v.cacheRow->setValue(9);
  v.refreshApply();
  Button& close = *static_cast<Button*>(v.children.front()->children.back().get());
  ASSERT_EQ(close.tooltip, "Close");
  close.onClick();
  EXPECT_TRUE(panel->hidden);
  EXPECT_EQ(v.threadsRow->value, v.threadsRow->maximum);
  EXPECT_EQ(v.cacheRow->value, 3);
  EXPECT_FALSE(v.applyButton->enabled);
}

TEST_F(SettingsViewTest, ClearReportsHowManyCachesWent) {
  SettingsView& v = build();
  v.cacheRow->button->onClick();  // no hook: nothing
  EXPECT_TRUE(v.message->hidden);
  int removed = 0;
  v.onClearCaches = [&] { return removed; };
  struct Case {
    int removed;
    const char* text;
  } cases[] = {{0, "Nothing to remove"}, {1, "Removed 1 project cache"}, {3, "Removed 3 project caches"},
               {-1, "Nothing to remove"}};
  for (const Case& c : cases) {
    removed = c.removed;
    v.cacheRow->button->onClick();
    EXPECT_FALSE(v.message->hidden);
    EXPECT_EQ(v.message->text, c.text);
  }
  EXPECT_EQ(v.cacheRow->button->tooltip, "Delete project caches that are not open");
}

TEST_F(SettingsViewTest, ShowingCentresAHiddenPanel) {
  SettingsView& v = build();
  panel->size = {420, 281};
  v.show();
  EXPECT_FALSE(panel->hidden);
  EXPECT_FLOAT_EQ(panel->pos.x, 290);
  EXPECT_FLOAT_EQ(panel->pos.y, 259.5f);
  panel->pos = {5, 5};
  v.show();  // already shown: stays where the user put it
  EXPECT_FLOAT_EQ(panel->pos.x, 5);
}

TEST_F(SettingsViewTest, AnInstallReportsProgressAndEndsInstalled) {
  SettingsView& v = build();
  int published = 0;
  v.onAddonInstalled = [&] { ++published; };
  SettingsView::Row& row = *v.astapRow;
  EXPECT_EQ(row.name->text, "ASTAP catalog");
  EXPECT_EQ(row.install->text, "Install");
  EXPECT_TRUE(row.install->enabled);
  EXPECT_TRUE(row.status->hidden);

  row.install->onClick();
  ASSERT_EQ(astap.starts, 1);
  EXPECT_TRUE(v.state(Addon::astap).busy);
  EXPECT_EQ(row.install->text, "Cancel");
  EXPECT_TRUE(row.install->enabled);
  EXPECT_FALSE(row.status->hidden);
  EXPECT_EQ(row.status->text, "Checking database");
  astap.progress("Downloading 40%");
  EXPECT_EQ(row.status->text, "Downloading 40%");
  astap.progress("");
  EXPECT_EQ(row.status->text, "Installing");

  astap.installed = true;
  astap.done(true, "");
  EXPECT_FALSE(v.state(Addon::astap).busy);
  EXPECT_EQ(row.install->text, "Installed");
  EXPECT_FALSE(row.install->enabled);
  EXPECT_TRUE(row.status->hidden);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(gx.starts + starnet.starts, 0);

  // An installer that finds its add-on there completes inside the call.
  starnet.finishAtOnce = true;
  starnet.installed = true;
  v.starnetRow->install->onClick();
  EXPECT_EQ(v.starnetRow->install->text, "Installed");
  EXPECT_EQ(published, 2);
}

TEST_F(SettingsViewTest, CancelDropsTheStaleInstallsCallbacks) {
  SettingsView& v = build();
  int published = 0;
  v.onAddonInstalled = [&] { ++published; };
  SettingsView::Row& row = *v.gxRow;
  row.install->onClick();
  EXPECT_EQ(row.status->text, "Checking models");
  const std::shared_ptr<InstallSession> first = gx.session;
  InstallProgress staleProgress = gx.progress;
  InstallDone staleDone = gx.done;

  row.install->onClick();  // "Cancel"
  EXPECT_TRUE(first->cancelled);
  EXPECT_FALSE(v.state(Addon::gx).busy);
  EXPECT_EQ(row.install->text, "Install");
  EXPECT_TRUE(row.status->hidden);
  staleProgress("Downloading 90%");
  staleDone(true, "");
  EXPECT_EQ(row.install->text, "Install");
  EXPECT_TRUE(row.status->hidden);
  EXPECT_EQ(published, 0);

  // A new install is not disturbed by the old one's late calls.
  row.install->onClick();
  ASSERT_EQ(gx.starts, 2);
  ASSERT_NE(gx.session, first);
  staleDone(false, "late failure");
  EXPECT_TRUE(v.state(Addon::gx).busy);
  EXPECT_EQ(row.status->text, "Checking models");

  // Shutdown stops what runs and refreshes.
  const std::shared_ptr<InstallSession> second = gx.session;
  v.cancel();
  EXPECT_TRUE(second->cancelled);
  EXPECT_EQ(row.install->text, "Install");
}

TEST_F(SettingsViewTest, AFailedInstallShowsItsErrorOrTheAddonsText) {
  SettingsView& v = build();
  struct Case {
    Addon addon;
    FakeInstaller* installer;
    SettingsView::Row* row;
    const char* error;
    const char* shown;
  } cases[] = {{Addon::astap, &astap, v.astapRow, "", "ASTAP installation failed"},
               {Addon::gx, &gx, v.gxRow, "", "GraXpert installation failed"},
               {Addon::starnet, &starnet, v.starnetRow, "", "StarNet installation failed"},
               {Addon::starnet, &starnet, v.starnetRow, "checksum mismatch", "checksum mismatch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    c.row->install->onClick();
    c.installer->done(false, c.error);
    EXPECT_FALSE(v.state(c.addon).busy);
    EXPECT_EQ(c.row->install->text, "Install");
    EXPECT_TRUE(c.row->install->enabled);
    EXPECT_FALSE(c.row->status->hidden);
    EXPECT_EQ(c.row->status->text, c.shown);
  }
}

TEST_F(SettingsViewTest, TheGraXpertRowSaysWhichModelsAreStillMissing) {
  ServiceAddresses table = serviceAddresses();
  for (ServedFile& model : table.graxpertModels) model = {"https://models.invalid/m", std::string(64, '0'), 0};
  test::ScopedServiceAddresses unconfigured(table);
  AddonInstaller form = gx.form();
  form.hint = gxPlaceByHandHint;
  view = &panel->add<SettingsView>(client, main, background, *panel, settings,
                                   std::array<AddonInstaller, 3>{astap.form(), std::move(form), starnet.form()});
  SettingsView::Row& row = *view->gxRow;
  const auto place = [](int i) {
    fs::create_directories(gxModelPath(gxModelAt(i)).parent_path());
    std::ofstream(gxModelPath(gxModelAt(i)), std::ios::binary) << "onnx bytes";
  };
  const auto missing = [&] {
    const size_t at = row.status->text.find("Missing: ");
    return row.status->hidden || at == std::string::npos ? std::string("(none)") : row.status->text.substr(at);
  };

  // Shown before any install, with the four folders.
  EXPECT_EQ(missing(), "Missing: background, denoise, object deconvolution, stellar deconvolution.");
  for (const char* folder : {"bge-ai-models/1.0.1", "denoise-ai-models/3.0.2", "deconvolution-object-ai-models/1.0.1",
                             "deconvolution-stars-ai-models/1.0.0"})
    EXPECT_NE(row.status->text.find(folder), std::string::npos) << folder;

  // It follows the folders when the panel shows again, whatever the last install said.
  place(0);
  row.install->onClick();
  EXPECT_EQ(row.status->text, "Checking models");
  gx.done(false, "stale word");
  EXPECT_EQ(missing(), "Missing: denoise, object deconvolution, stellar deconvolution.");
  place(1);
  place(3);
  view->show();
  EXPECT_EQ(missing(), "Missing: object deconvolution.");
  place(2);
  gx.installed = true;
  view->show();
  EXPECT_TRUE(row.status->hidden);
  EXPECT_EQ(row.install->text, "Installed");
}

TEST_F(SettingsViewTest, WithoutAnInstallerTheButtonIsDisabled) {
  view = &panel->add<SettingsView>(client, main, background, *panel, settings, std::array<AddonInstaller, 3>{});
  for (SettingsView::Row* row : {view->astapRow, view->gxRow, view->starnetRow}) {
    EXPECT_EQ(row->install->text, "Install");
    EXPECT_FALSE(row->install->enabled);
    row->install->onClick();
  }
  EXPECT_FALSE(view->state(Addon::astap).busy);
}

TEST_F(SettingsViewTest, DestroyingTheViewStopsItsInstalls) {
  SettingsView& v = build();
  v.starnetRow->install->onClick();
  std::shared_ptr<InstallSession> session = starnet.session;
  InstallDone late = starnet.done;
  panel->remove(v);
  EXPECT_TRUE(session->cancelled);
  late(true, "");  // the view is gone: nothing is touched
}

TEST_F(SettingsViewTest, AddonRowsStackTextBesideTheButtons) {
  SettingsView& v = build();
  SettingsView::Row& row = *v.starnetRow;
  const float width = 400;
  const float buttons = addonButtonWidth(font);
  const float height = row.measure(font, width).y;
  row.size = {width, 0};
  row.layout(font);
  EXPECT_FLOAT_EQ(row.size.y, height);
  const float text = width - buttons - 16;
  EXPECT_FLOAT_EQ(row.name->size.x, text);
  EXPECT_FLOAT_EQ(row.description->pos.y, 14 + 6);
  EXPECT_FLOAT_EQ(row.description->size.y, row.description->measure(font, text).y);
  EXPECT_TRUE(row.status->hidden);
  const float textHeight = row.description->pos.y + row.description->size.y;
  EXPECT_FLOAT_EQ(height, std::max(textHeight, 46.0f));
  EXPECT_FLOAT_EQ(row.install->pos.x, width - buttons);
  EXPECT_FLOAT_EQ(row.website->pos.y - row.install->pos.y, 26);
  EXPECT_FLOAT_EQ(row.install->pos.y, (height - 46) / 2);
}

// A Cancel the install refuses (it is putting the add-on in place) keeps the row busy
// until the install answers: one whose last change is claimed ends with its done; one
// between two changes is stopped at its next progress text. Stopped, the row shows what
// the install left, and an add-on left installed is announced, as after a Cancel that
// came once the change was made.
TEST_F(SettingsViewTest, ACancelRefusedDuringAChangeIsAnsweredByTheInstall) {
  SettingsView& v = build();
  int published = 0;
  v.onAddonInstalled = [&] { ++published; };
  SettingsView::Row& row = *v.starnetRow;
  const auto refusedCancel = [&](ChangeHold hold) {
    starnet.installed = false;
    row.install->onClick();
    starnet.progress("Installing");
    ASSERT_TRUE(starnet.session->claimChange(hold));
    row.install->onClick();  // "Cancel"
    EXPECT_FALSE(starnet.session->cancelled);
    EXPECT_TRUE(v.state(Addon::starnet).busy);
    EXPECT_EQ(row.install->text, "Cancel");
    EXPECT_EQ(row.status->text, "Installing");
    starnet.installed = true;  // the change is made
  };

  refusedCancel(ChangeHold::forGood);
  starnet.done(true, "");
  EXPECT_FALSE(v.state(Addon::starnet).busy);
  EXPECT_EQ(row.install->text, "Installed");
  EXPECT_EQ(published, 1);

  refusedCancel(ChangeHold::untilEnded);
  starnet.session->endChange();
  starnet.progress("Checking");
  EXPECT_TRUE(starnet.session->cancelled);
  EXPECT_FALSE(v.state(Addon::starnet).busy);
  EXPECT_EQ(row.install->text, "Installed");
  EXPECT_TRUE(row.status->hidden);
  EXPECT_EQ(published, 2);

  // Cancelled once the change was made: the same.
  starnet.installed = false;
  row.install->onClick();
  starnet.installed = true;
  row.install->onClick();
  EXPECT_TRUE(starnet.session->cancelled);
  EXPECT_EQ(row.install->text, "Installed");
  EXPECT_EQ(published, 3);
}

// A change the install claims keeps a cancellation out while it is made: until the
// change ends, or for good for the install's last change. A change claimed after a
// cancellation is refused, and the request in flight is cancelled only with the install.
TEST(InstallSessionTest, AClaimedChangeHoldsTheCancellationOff) {
  struct Request : HttpRequest {
    void cancel() override { ++cancels; }
    int cancels = 0;
  };
  for (const ChangeHold hold : {ChangeHold::untilEnded, ChangeHold::forGood}) {
    SCOPED_TRACE(int(hold));
    InstallSession session;
    auto request = std::make_shared<Request>();
    session.setRequest(request);
    ASSERT_TRUE(session.claimChange(hold));
    EXPECT_FALSE(session.cancel());
    EXPECT_FALSE(session.cancelled);
    EXPECT_EQ(request->cancels, 0);
    session.endChange();
    const bool honoured = hold == ChangeHold::untilEnded;
    EXPECT_EQ(session.cancel(), honoured);
    EXPECT_EQ(session.cancelled, honoured);
    EXPECT_EQ(request->cancels, honoured ? 1 : 0);
    EXPECT_EQ(session.claimChange(ChangeHold::untilEnded), !honoured);
  }
}

TEST(InstallSessionTest, CancelReachesTheRequestInFlight) {
  struct Request : HttpRequest {
    void cancel() override { ++cancels; }
    int cancels = 0;
  };
  InstallSession session;
  auto first = std::make_shared<Request>();
  session.setRequest(first);
  session.cancel();
  EXPECT_TRUE(session.cancelled);
  EXPECT_EQ(first->cancels, 1);
  auto second = std::make_shared<Request>();
  session.setRequest(second);  // stored after the cancel: cancelled at once
  EXPECT_EQ(second->cancels, 1);
}

}  // namespace
}  // namespace kelvo::ui

namespace kelvo::ui {
namespace {

TEST(AttachSettingsTest, AddsTheButtonAndAHiddenPanel) {
  test::ScopedAppData appData;
  ThreadQueue main;
  ThreadQueue background;
  HttpClient client(main);
  Shell shell;
  shell.size = {1400, 1000};
  const size_t buttons = shell.toolbarButtons.size();
  SettingsView& view = attachSettings(shell, client, main, background);
  ASSERT_EQ(shell.toolbarButtons.size(), buttons + 1);
  Button& button = *shell.toolbarButtons.back();
  EXPECT_EQ(button.text, "Settings");
  EXPECT_EQ(button.tooltip, "");
  Floating& panel = *static_cast<Floating*>(view.parent);
  EXPECT_EQ(panel.parent, &shell);
  EXPECT_TRUE(panel.hidden);
  EXPECT_TRUE(panel.fitHeight);
  EXPECT_FLOAT_EQ(panel.pos.x, 12);
  EXPECT_FLOAT_EQ(panel.pos.y, 44);
  EXPECT_FLOAT_EQ(panel.size.x, 420);
  EXPECT_FLOAT_EQ(panel.size.y, 280);
  button.onClick();
  EXPECT_FALSE(panel.hidden);
  EXPECT_FLOAT_EQ(panel.pos.x, 490);
  EXPECT_FLOAT_EQ(panel.pos.y, 360);
  // The view reads the process's settings (created with the defaults here).
  EXPECT_EQ(view.cacheRow->value, Settings::current().diskCacheGb);
}

}  // namespace
}  // namespace kelvo::ui
