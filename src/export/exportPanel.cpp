/*
 * A floating export panel: the user picks a format and bit depth, sees a warning when a linear
 * frame would be saved as integer display values, and Save clamps the depth, closes the panel and
 * calls the onSave hook. bind must run first; it wires the host's toggle and stores the queues,
 * GPU service and converter that save needs. save(path) builds an ExportJob on the main thread,
 * writes it on the background queue and posts finishSave back to the main queue, guarded by
 * aliveToken so shutdown drops late completions. The saving flag keeps the export control disabled
 * from save until finishSave.
 */
#include "export/exportPanel.h"

#include <utility>

#include "common/log.h"
#include "common/threadQueue.h"
#include "export/exportJob.h"
#include "nodes/frame.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/label.h"
#include "ui/controls/panelHeader.h"
#include "ui/theme.h"
#include "ui/views/shell.h"

namespace kelvo::ui {

namespace {

constexpr const char* kLinearJpegWarning =
    "JPEG is 8-bit sRGB. This frame is linear, so the file will not match the data.";
constexpr const char* kLinearPngWarning =
    "PNG is integer sRGB. This frame is linear, so the file will not match the data.";
constexpr const char* kLinearTiffWarning =
    "TIFF Int16 is integer sRGB. This frame is linear, so the file will not match the data.";

// Any format other than JPEG or PNG gets the TIFF text; callers only ask for it when the clamped
// bit depth is not float32.
const char* linearWarning(ExportFormat format) {
  return format == ExportFormat::jpeg  ? kLinearJpegWarning
         : format == ExportFormat::png ? kLinearPngWarning
                                       : kLinearTiffWarning;
}

// The shell's export button and floating panel as the panel's host.
class ShellExportHost : public ExportHost {
public:
  explicit ShellExportHost(Shell& shell) : shell_(shell) {}
  bool exportEnabled() const override { return shell_.exportEnabled(); }
  void setExportEnabled(bool enabled) override { shell_.setExportEnabled(enabled); }
  bool exportVisible() const override { return shell_.exportVisible(); }
  void setExportOpen(bool open) override { shell_.setExportOpen(open); }
  void setToggleExport(std::function<void()> toggle) override { shell_.onToggleExport = std::move(toggle); }

private:
  Shell& shell_;
};

}  // namespace

// The combos and the warning label read format, bitness and frameLinear through callbacks rather
// than copies, so they follow these fields as they change.
ExportPanel::ExportPanel() {
  margin = 8;
  spacing = 8;
  background = kTransparent;

  PanelHeader& header = add<PanelHeader>("Export", kCaptionText);
  // Closing from the header only hides the panel; before bind, host_ is null and the click does
  // nothing.
  header.close->onClick = [this] {
    if (host_) host_->setExportOpen(false);
  };

  formatCombo = &add<Combo>();
  formatCombo->label = "Format";
  formatCombo->setItems(exportFormatLabels());
  formatCombo->indexOf = [this] { return format; };  // the list is in format order
  formatCombo->onChange = [this](int index) {
    // format holds the chosen format as an int; clamping bitness here keeps it a depth the new
    // format writes.
    format = int(exportFormatAt(index));
    clampBitness();
  };

  bitDepthCombo = &add<Combo>();
  bitDepthCombo->label = "Bit depth";
  bitDepthCombo->itemsOf = [this] { return offeredBitnessLabels(exportFormatAt(format)); };
  // Shows the clamped depth without storing it, so a depth the format cannot write stays in
  // bitness until clampBitness runs.
  bitDepthCombo->indexOf = [this] {
    const ExportFormat f = exportFormatAt(format);
    return bitnessIndex(f, kelvo::clampBitness(f, Bitness(bitness)));
  };
  bitDepthCombo->onChange = [this](int index) {
    bitness = int(bitnessAt(exportFormatAt(format), index, Bitness(bitness)));
  };

  warning = &add<Label>();
  warning->textOf = [this] { return std::string(warningText()); };
  // Hidden unless frameLinear is set and the clamped depth is an integer one.
  warning->hiddenOf = [this] { return !warningShown(); };
  warning->color = kWarningText;
  warning->overflow = Overflow::Wrap;

  Button& saveButton = add<Button>();
  saveButton.text = "Save...";
  saveButton.onClick = [this] { confirm(); };
}

ExportPanel::~ExportPanel() = default;

void ExportPanel::bind(ThreadQueue& main, ThreadQueue& background, GpuService& gpu, ExportConverter& converter,
                       Shell& shell, Provider provider) {
  // shellHost_ owns the adapter for the panel's lifetime, since the other bind keeps only a
  // pointer to its host.
  shellHost_ = std::make_unique<ShellExportHost>(shell);
  bind(main, background, gpu, converter, *shellHost_, std::move(provider));
}

void ExportPanel::bind(ThreadQueue& main, ThreadQueue& background, GpuService& gpu, ExportConverter& converter,
                       ExportHost& host, Provider provider) {
  main_ = &main;
  background_ = &background;
  gpu_ = &gpu;
  converter_ = &converter;
  host_ = &host;
  provider_ = std::move(provider);
  // The callback captures this, so the host must not call it after the panel is gone.
  host.setToggleExport([this] { toggle(); });
}

bool ExportPanel::frameIsLinear() {
  // Without a provider the default ExportInput has no frame, so the frame counts as not linear.
  const ExportInput input = provider_ ? provider_(false) : ExportInput{};
  return input.frame && input.frame->domain == ImageDomain::linear;
}

bool ExportPanel::warningShown() const {
  // Every integer format holds display values; only float files keep linear data.
  return frameLinear && kelvo::clampBitness(exportFormatAt(format), Bitness(bitness)) != Bitness::float32;
}

const char* ExportPanel::warningText() const { return linearWarning(exportFormatAt(format)); }

void ExportPanel::toggle() {
  if (!host_ || !host_->exportEnabled()) return;
  const bool open = host_->exportVisible();
  // frameLinear is sampled when opening and by update while visible, so the warning follows the
  // frame on show.
  if (!open) frameLinear = frameIsLinear();
  host_->setExportOpen(!open);
}

void ExportPanel::update() {
  if (!host_) return;
  const bool shown = provider_ && provider_(false).available;
  // While saving is set the control stays disabled even when a frame is available.
  host_->setExportEnabled(shown && !saving);
  if (host_->exportVisible()) frameLinear = frameIsLinear();
}

void ExportPanel::clampBitness() { bitness = int(kelvo::clampBitness(exportFormatAt(format), Bitness(bitness))); }

void ExportPanel::confirm() {
  clampBitness();
  if (host_) host_->setExportOpen(false);
  callHook(onSave);
}

const char* ExportPanel::extension() const { return exportExtension(exportFormatAt(format)); }

const char* ExportPanel::save(const std::string& path) {
  // nullptr here also means nothing was started: a save already running or a panel not yet bound.
  if (saving || !main_ || !background_ || !gpu_ || !converter_) return nullptr;
  const Frame* frame = residentFrame();
  if (!frame) {
    log_file::global().warning("[export] no image");
    // The frame is gone, so update re-evaluates whether export stays enabled.
    update();
    return nullptr;
  }
  clampBitness();
  saving = true;
  if (host_) host_->setExportEnabled(false);

  ExportJob job;
  job.image = frame->image;
  job.astrometry = frame->astrometry;
  // A path that names a format (the command line's) is written in that format; the
  // save dialog's always ends in the panel's own.
  job.format = exportFormatOfPath(path).value_or(exportFormatAt(format));
  // Clamped against job.format rather than the panel's format, because a path that names a format
  // overrides the panel.
  job.bitness = kelvo::clampBitness(job.format, Bitness(bitness));
  job.linear = frame->domain == ImageDomain::linear;
  job.scale = frame->scale;
  job.path = path;
  // The returned warning uses the job's format and depth, the ones actually written.
  const char* warningFor = job.linear && job.bitness != Bitness::float32 ? linearWarning(job.format) : nullptr;
  // The background task holds only a weak reference; if shutdown resets aliveToken before the
  // write ends, the main-queue completion is dropped and this is never touched.
  std::weak_ptr<const int> alive = aliveToken;
  ThreadQueue& main = *main_;
  background_->post([job = std::move(job), &converter = *converter_, &gpu = *gpu_, &main, alive, this]() mutable {
    std::string error = writeFrame(job, converter, gpu);
    // Drops the image reference on the background thread as soon as writing ends, rather than when
    // the task object is destroyed; the lambda is mutable for this.
    job.image.reset();
    main.post([alive, this, error = std::move(error)] {
      if (alive.lock()) finishSave(error);
    });
  });
  return warningFor;
}

bool ExportPanel::hasImage() { return residentFrame() != nullptr; }

const Frame* ExportPanel::residentFrame() {
  const ExportInput input = provider_ ? provider_(true) : ExportInput{};
  // A frame without an image counts as none, so hasImage and save both need a loaded image.
  return input.frame && input.frame->image ? input.frame : nullptr;
}

void ExportPanel::finishSave(const std::string& error) {
  saving = false;
  update();
  // An error of exactly "cancelled" ends the save silently; any other non-empty error goes to
  // onError.
  if (!error.empty() && error != "cancelled") callHook(onError, error);
}

// Writes already posted still run, but their results no longer reach finishSave.
void ExportPanel::shutdown() { aliveToken.reset(); }

}  // namespace kelvo::ui
