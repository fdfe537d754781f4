#pragma once
// ui::ExportPanel: the export dialog. The user picks a format and a bit depth and
// presses "Save..."; the application asks for a path and calls save(path), which the
// command line's export path calls too. Saving runs on the "background" queue (GPU
// steps through the GpuService) and reports back on "main"; while one save runs the
// panel refuses another and the host's export action is disabled. A failed save
// returns the panel to idle and reaches onError (an error "cancelled" does not).
//
// Owns its child views and `aliveToken`; work in flight holds only weak references
// to the token, so a completion arriving after shutdown() (or after the panel is
// gone) is dropped. The queues, GPU service, converter and host are borrowed from
// bind on and must outlive every save. User-interface thread only.
#include <functional>
#include <memory>
#include <string>

#include "export/exportFormat.h"
#include "ui/controls/column.h"

namespace kelvo {
class ExportConverter;
class GpuService;
class ThreadQueue;
struct Frame;
}  // namespace kelvo

namespace kelvo::ui {

class Button;
class Combo;
class Label;
class Shell;

// What the application's provider hands the panel: the displayed frame (null when
// none) and whether an image is shown.
struct ExportInput {
  const Frame* frame = nullptr;
  bool available = false;
};

// Where the panel lives: the shell's export button and floating panel. The panel
// sets the button's action once, at bind.
class ExportHost {
public:
  virtual ~ExportHost() = default;
  virtual bool exportEnabled() const = 0;
  // Disabling also hides the panel.
  virtual void setExportEnabled(bool enabled) = 0;
  virtual bool exportVisible() const = 0;
  // Opening needs the button enabled; otherwise nothing.
  virtual void setExportOpen(bool open) = 0;
  virtual void setToggleExport(std::function<void()> toggle) = 0;
};

// The title and a close button; 20 points high.
class ExportPanel : public Column {
public:
  // Asks the application to make the previewed image resident first when true.
  using Provider = std::function<ExportInput(bool resident)>;

  ExportPanel();
  ~ExportPanel() override;

  // Stores the services and the provider and makes the shell's "Export" button toggle
  // the panel; the host form takes any host (tests give a fake one).
  void bind(ThreadQueue& main, ThreadQueue& background, GpuService& gpu, ExportConverter& converter, Shell& shell,
            Provider provider);
  void bind(ThreadQueue& main, ThreadQueue& background, GpuService& gpu, ExportConverter& converter,
            ExportHost& host, Provider provider);

  // The export button's action: opens (refreshing the linear warning) or closes the
  // panel; nothing while export is disabled.
  void toggle();
  // Once per frame: export enabled while an image is shown and no save runs; the
  // warning follows the displayed frame while the panel is open.
  void update();
  // "Save...": settles the bit depth, closes the panel, then onSave.
  void confirm();
  // Exports the shown image to path with the current format and depth, or in the
  // format the path's extension names (exportFormatOfPath) at the nearest depth it
  // writes; nothing while a save runs or before bind. Logs "[export] no image" when
  // nothing is shown. Gives the linear warning when the save it started writes a
  // linear frame as integer samples, else null (the panel shows it; the command line
  // prints it).
  const char* save(const std::string& path);
  // "png", "jpg", "tif" or "fits" for the current format.
  const char* extension() const;
  // Drops the completions of saves still running; the application calls it first
  // at shutdown.
  void shutdown();

  // The rules applied to `bitness` for `format` (the depth list always shows the
  // format's depths and the one it writes).
  void clampBitness();
  // The linear warning: shown while the frame is linear and the format writes integer
  // samples (JPEG, PNG, TIFF Int16), worded for the format.
  bool warningShown() const;
  const char* warningText() const;

  std::function<void()> onSave;
  // A failed save's message (not "cancelled"), on the user-interface thread.
  std::function<void(const std::string&)> onError;
  Combo* formatCombo = nullptr;
  Combo* bitDepthCombo = nullptr;
  Label* warning = nullptr;
  int format = 0;
  int bitness = int(Bitness::int16);
  bool frameLinear = false;
  bool saving = false;
  std::shared_ptr<const int> aliveToken = std::make_shared<const int>(0);

private:
  void finishSave(const std::string& error);
  bool frameIsLinear();

  ThreadQueue* main_ = nullptr;
  ThreadQueue* background_ = nullptr;
  GpuService* gpu_ = nullptr;
  ExportConverter* converter_ = nullptr;
  ExportHost* host_ = nullptr;
  std::unique_ptr<ExportHost> shellHost_;  // the shell adapted, when bound to one
  Provider provider_;
};

}  // namespace kelvo::ui
