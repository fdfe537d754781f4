#pragma once
// An export panel bound as the application binds it, with every service real (a
// pumped "main" queue, a "background" thread, the GPU service and the converter on
// the test context) and the shell replaced by a fake host that keeps the button's
// and the floating panel's state as the shell does. The provider shows `frame`
// while `shown` is set. Test thread only, like the user-interface thread.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/threadQueue.h"
#include "export/exportConverter.h"
#include "export/exportPanel.h"
#include "gpu/gpuService.h"
#include "gpuTestContext.h"
#include "nodes/frame.h"
#include "ui/controls/combo.h"

namespace kelvo::test {

class FakeExportHost : public ui::ExportHost {
public:
  bool exportEnabled() const override { return enabled; }
  void setExportEnabled(bool on) override {
    enabled = on;
    if (!on) visible = false;
  }
  bool exportVisible() const override { return visible; }
  void setExportOpen(bool open) override {
    if (open && !enabled) return;
    visible = open;
  }
  void setToggleExport(std::function<void()> action) override { toggle = std::move(action); }

  bool enabled = false;
  bool visible = false;
  std::function<void()> toggle;
};

class ExportPanelRig {
public:
  ExportPanelRig() : gpuService(&main), converter(test::gpu()) {
    main.startPassive("main");
    background.start("background", false);
    gpuService.start("gpu");
    panel.bind(main, background, gpuService, converter, host, [this](bool resident) {
      residentAsked = residentAsked || resident;
      return ui::ExportInput{shown ? &frame : nullptr, shown};
    });
    panel.onError = [this](const std::string& message) { errors.push_back(message); };
  }
  ~ExportPanelRig() {
    background.stop(false);
    gpuService.stop(false);
    main.stop(true);
  }

  // Pumps "main" until the running save has come back (at most a minute).
  bool finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      main.pump();
      if (!panel.saving) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Picks a list entry as a click on it does.
  static void choose(ui::Combo& combo, int index) {
    combo.setIndex(index);
    combo.onChange(index);
  }

  ThreadQueue main;
  ThreadQueue background;
  GpuService gpuService;
  ExportConverter converter;
  FakeExportHost host;
  ui::ExportPanel panel;
  Frame frame;
  bool shown = false;
  bool residentAsked = false;
  std::vector<std::string> errors;
};

}  // namespace kelvo::test
