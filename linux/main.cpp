// Entry point: the process log, the main window, the GPU context on its surface and
// the Application; the window hooks (dialogs, alerts, title, frame, clipboard, window
// buttons, the question about unsaved work) bound to the window layer; the command
// line applied; the idle-aware loop; teardown in reverse order of construction.
// Everything here runs on the main thread.
//
// Exit codes: 0 after a normal quit, 1 when start-up or a frame fails (the failure is
// logged and alerted first), 2 for a command line it does not take (with the usage, no
// window), so a script never takes a failure for success.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "application/application.h"
#include "commandLine.h"
#include "common/error.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/threadName.h"
#include "common/threadQueue.h"
#include "export/exportFormat.h"
#include "export/exportTarget.h"
#include "dialogs.h"
#include "gpu/gpuContext.h"
#include "imageClipboard.h"
#include "mainWindow.h"
#include "project/flow.h"
#include "startupLog.h"
#include "windowFrame.h"
#include "windowInput.h"

namespace kelvo {
namespace {

constexpr int kUsageRefused = 2;

// The window's events, forwarded to the application.
class ApplicationInput : public WindowInput {
public:
  explicit ApplicationInput(Application& app) : app_(app) {}

  bool captionDrag(vec2 pos) override { return app_.captionDrag(pos); }
  bool middlePanning() override { return app_.middlePanning(); }
  int cursorStyle() override { return static_cast<int>(app_.cursorStyle()); }
  void pointerMove(vec2 pos) override { app_.pointerMove(pos); }
  void pointerLeave() override { app_.pointerLeave(); }
  void pointerDown(vec2 pos, bool control, bool shift) override { app_.pointerDown(pos, control, shift); }
  void pointerUp(vec2 pos) override { app_.pointerUp(pos); }
  void pointerDouble(vec2 pos) override { app_.pointerDouble(pos); }
  void pointerSecondary(vec2 pos) override { app_.pointerSecondary(pos); }
  void pointerMiddle(vec2 pos) override { app_.pointerMiddle(pos); }
  void pointerMiddleUp(vec2 pos) override { app_.pointerMiddleUp(pos); }
  void pointerWheel(vec2 pos, float steps) override { app_.pointerWheel(pos, steps); }
  void pointerPanBy(vec2 delta) override { app_.pointerPanBy(delta); }
  void frameKey(FrameKeyCode key) override { app_.frameKey(static_cast<FrameKey>(static_cast<int>(key))); }
  // Opened inside the next frame, where a long load keeps reading the window's events.
  void openFiles(const std::vector<std::string>& paths) override { app_.dropFiles(paths); }

private:
  Application& app_;
};

void reportFailure(const std::exception& failure) {
  log_file::global().error("%s", failure.what());
  alert(failure.what());
}

// Runs what a dialog or the command line started; a failure is logged and alerted.
template <class Action>
void reported(Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    reportFailure(e);
  }
}

// The window's size in points into the application; false while the window has no
// drawable (minimised).
bool syncSize(MainWindow& window, Application& app) {
  int pixelsWide = 0, pixelsHigh = 0;
  window.framebufferSize(pixelsWide, pixelsHigh);
  if (pixelsWide <= 0 || pixelsHigh <= 0) return false;
  app.resize(pixelsToPoints(pixelsWide), pixelsToPoints(pixelsHigh));
  return true;
}

// A file dialog whose chosen path goes to `action`; a cancelled dialog does nothing.
template <class Action>
void dialogThen(bool save, const std::string& extension, const char* prompt, const std::string& directory,
                Action&& action) {
  reported([&] {
    const std::string path = chooseFile(save, extension, prompt, directory);
    if (!path.empty()) action(path);
  });
}

void bindWindow(Application& app, MainWindow& window, ImageClipboard& clipboard) {
  app.saveImageDialog = [&app] {
    dialogThen(true, app.exportExtension(), "Save", {}, [&app](const std::string& path) { app.saveAs(path); });
  };
  app.openProjectDialog = [&app] {
    dialogThen(false, "kelvoproj", "Open", {}, [&app](const std::string& path) { app.openProjectLater(path); });
  };
  app.saveProjectDialog = [&app] {
    dialogThen(true, "kelvoproj", "Save", {}, [&app](const std::string& path) { app.saveProject(path); });
  };
  app.saveFlowDialog = [&app] {
    const std::string folder = flow::directory();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    dialogThen(true, "kelvoflow", "Save", folder, [&app](const std::string& path) { app.saveFlow(path); });
  };
  app.refreshTitle = [&app, &window] {
    const std::string title = app.windowTitle();
    window.setTitle(title);
    app.setCaption(title);
  };
  app.minimizeWindow = [&window] { window.minimize(); };
  app.zoomWindow = [&window] { window.toggleZoom(); };
  app.closeWindow = [&window] { window.requestQuit(); };
  app.getWindowFrame = [&window](int& x, int& y, int& width, int& height, bool& maximized) {
    window.frame(x, y, width, height, maximized);
    return true;
  };
  app.setWindowFrame = [&app, &window](int x, int y, int width, int height, bool maximized, bool positionKnown) {
    window.setFrame(x, y, width, height, maximized, positionKnown);
    syncSize(window, app);
  };
  app.setClipboardImage = [&clipboard](int width, int height, const std::vector<uint8_t>& rgb) {
    clipboard.setImage(width, height, rgb);
  };
  app.showAlert = [](const std::string& message) { alert(message); };
  app.askUnsavedChanges = [](const std::string& question) {
    switch (askSave(question)) {
      case SaveChoice::Save: return UnsavedChoice::save;
      case SaveChoice::Discard: return UnsavedChoice::discard;
      case SaveChoice::Cancel: break;
    }
    return UnsavedChoice::cancel;
  };
  app.askSaveInMovedFolder = [](const std::string& question) { return askConfirm(question, "Save there"); };
  window.setQuitCheck([&app] { return app.confirmQuit(); });
}

// The command line's second path: written only in a format the export writes, never
// over a file the work reads, over any other file only when the user answers Replace,
// and an export that would write nothing says so. A refusal throws; nothing is
// written then.
void exportOnStart(Application& app, const CommandLine& line) {
  auto& log = log_file::global();
  const std::string& target = line.exportTarget;
  // The opened file itself, whatever it was (a flow leaves no source behind).
  checkExportTarget(target, {line.path});
  checkExportTarget(target, app.sourceFiles());
  if (!exportFormatOfPath(target))
    throw error_t("export refused: '%s' does not end in .png, .jpg, .jpeg, .tif, .tiff, .fits, .fit or .fts",
                  target.c_str());
  if (!app.hasExportImage()) throw error_t("nothing exported to '%s': no image is shown", target.c_str());
  if (wouldReplace(target) && !askReplace(replaceQuestion(target))) {
    log.message("[export] '%s' kept: not replaced", target.c_str());
    return;
  }
  // No panel is open to show it: a linear frame in an integer file looks black.
  // The log echoes it on standard error.
  if (const char* warning = app.saveAs(target)) log.warning("[export] %s", warning);
}

// Opens what the command line names; false when that failed (and was reported).
bool applyCommandLine(Application& app, const CommandLine& line) {
  auto& log = log_file::global();
  for (const auto& [option, value] : line.options)
    log.message("[main] option %s%s%s has no effect", option.c_str(), value.empty() ? "" : " ", value.c_str());
  bool opened = false;
  reported([&] {
    switch (line.open) {
      case CommandLine::Open::LastProject:
        app.openLastProject();
        break;
      case CommandLine::Open::Project:
        app.loadProject(line.path);
        break;
      case CommandLine::Open::Flow:
        app.startFlow(line.path);
        break;
      case CommandLine::Open::Files:
        app.openFiles({line.path});
        break;
    }
    opened = true;
  });
  return opened;
}

int run(const CommandLine& line) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  auto& log = log_file::global();

  MainWindow window("Kelvo", kDefaultWindowWidth, kDefaultWindowHeight);
  ImageClipboard clipboard;
  GpuContext gpu;
  // Pipelines compiled in this run are kept for the next start.
  if (const std::filesystem::path data = appDataDir(); data.is_absolute()) {
    gpu.setPipelineCacheFile((data / "cache" / "pipelines.bin").string());
  }
  int pixelsWide = 0, pixelsHigh = 0;
  window.framebufferSize(pixelsWide, pixelsHigh);
  GpuWindowSurface surface;
  surface.instanceExtensions = window.vulkanInstanceExtensions();
  surface.createSurface = [&window](VkInstance instance) { return window.createSurface(instance); };
  gpu.init(surface, pixelsWide, pixelsHigh);

  Application app(gpu, pixelsToPoints(pixelsWide), pixelsToPoints(pixelsHigh));
  ApplicationInput input(app);
  window.setInput(&input);
  // Results posted from other threads wake the loop.
  app.mainQueue().setPostHook([&window] { window.pacer().post(); });
  // A long frame keeps reading the window's events while it waits for the GPU.
  gpu.setWaitHook([&window] { window.readEventsDuringPass(); });
  // A frame put off while another thread's work ran on the GPU goes when it ends.
  gpu.setFrameWakeHook([&window] { window.pacer().post(); });
  // What the window showed is gone: the next frame draws even if nothing changed.
  window.setExposeHook([&gpu] { gpu.invalidateFrame(); });
  bindWindow(app, window, clipboard);
  app.refreshTitle();
  window.show();
  // While a dialog or question is open the window goes on answering the desktop.
  struct DialogWaitScope {
    explicit DialogWaitScope(MainWindow& window) {
      setDialogWait({window.connectionFd(), [&window] { return window.readEventsUnderDialog(); }});
    }
    ~DialogWaitScope() { setDialogWait({}); }
  } dialogWait(window);

  bool first = true;
  bool exportPending = false;
  int status = 0;
  try {
    window.run([&] {
      if (!syncSize(window, app)) return false;
      // Inside the first frame, so that a long load keeps reading the window's events.
      if (first) {
        exportPending = applyCommandLine(app, line) && !line.exportTarget.empty();
        // What the command line opened is where unsaved work starts.
        app.markSaved();
      }
      const bool drawn = app.frame();
      if (first) {
        first = false;
        const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        log.message("[main] first frame presented %.0f ms after start", elapsed);
      }
      // Once the window shows what was opened: the export's question or refusal comes
      // over it, not over an empty window.
      if (exportPending && drawn) {
        exportPending = false;
        reported([&] { exportOnStart(app, line); });
      }
      window.refreshCursor();
      if (const double wake = app.secondsToTimedChange(); std::isfinite(wake)) {
        const auto after = std::chrono::duration_cast<FramePacer::Clock::duration>(std::chrono::duration<double>(wake));
        window.pacer().wakeAt(FramePacer::Clock::now() + after);
      }
      return app.changing();
    });
  } catch (const std::exception& e) {
    reportFailure(e);
    status = 1;
  }
  // Nothing reaches the application while it shuts down; its late posts wake nobody,
  // and no frame keeps a turn on the queue its jobs have to wait for.
  gpu.setWaitHook({});
  gpu.setFrameWakeHook({});
  gpu.endFrameTurn();
  window.setExposeHook(nullptr);
  window.setInput(nullptr);
  window.setQuitCheck(nullptr);
  app.mainQueue().setPostHook(nullptr);
  log.message("[main] loop ended");
  return status;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) {
  using namespace kelvo;
  setThreadName("main");
  openProcessLog();
  const CommandLine line = parseCommandLine(argc, argv);
  if (!line.surplusPaths.empty()) {
    // Refused, not ignored: `kelvo *.fits` asks to open files, not to export one
    // over another.
    log_file::global().error("[main] too many paths: %zu given, at most 2 taken",
                             line.surplusPaths.size() + 2);
    std::fputs(commandLineUsage(), stderr);
    log_file::global().message("[main] exit %d", kUsageRefused);
    return kUsageRefused;
  }
  int status = 0;
  try {
    status = run(line);
  } catch (const std::exception& e) {
    // Start-up failed: no window, device or resources.
    reportFailure(e);
    status = 1;
  }
  log_file::global().message("[main] exit %d", status);
  return status;
}
