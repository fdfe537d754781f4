#pragma once
// AstrometryPanel: analyses the image shown in the viewport when the astrometry panel
// is opened or its "Analyze" pressed: detects the stars, plate-solves the image from
// its pointing hint (or its WCS), asks SIMBAD for the deep-sky objects of the solved
// field, fills the panel's statistics and hands the WCS, the objects and the stars to
// the sky overlay. Results are bound to the content hash of the analysed frame and
// shown only while that frame is displayed.
//
// Owns its implementation (the run state, the results, its star detector and
// luminance read-back). Lives on the UI thread; a run's work goes to "background" with
// GPU steps on "gpu", and every step it posts back checks the run's job id, so a
// cancelled or superseded run's results are dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "application/astrometryControl.h"

namespace kelvo {

class Catalog;
class GpuContext;
class GpuService;
class ThreadQueue;
struct Frame;

namespace ui {
class Shell;
}  // namespace ui

struct AstrometryPanelInput {
  const Frame* frame = nullptr;  // the displayed frame; null when nothing is shown
  bool hideOverlay = false;
  uint64_t displayGeneration = 0;
  std::string previewNodeId;  // the node owning the graph's preview port; empty for none
};

// "%02dh %02dm %04.1fs" of an RA in degrees, rounded to the tenth of a second shown
// (24 h wraps to 0 h).
std::string formatRightAscension(double raDeg);
// "%c%02d° %02d′ %02.0f″" of a declination, rounded to the whole arc second shown.
std::string formatDeclination(double decDeg);

class AstrometryPanel : public AstrometryControl {
public:
  AstrometryPanel(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpuService,
                  Catalog& catalog, ui::Shell& shell, std::function<AstrometryPanelInput()> input);
  ~AstrometryPanel() override;
  AstrometryPanel(const AstrometryPanel&) = delete;
  AstrometryPanel& operator=(const AstrometryPanel&) = delete;

  void run() override;
  void ensure() override;
  void update() override;
  void cancel() override;
  bool solvingFor(const std::string& nodeId) const override;
  bool busy() const override;
  void setOverlay(ui::AstrometryOverlayView* overlay) override;
  // The preview node's id while a run lasts, empty otherwise.
  const std::string& solveNodeId() const;

  class Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
