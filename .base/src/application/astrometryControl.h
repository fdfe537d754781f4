#pragma once
// What the application asks of the plate-solving panel: the Shell's "Analyze" and
// the panel being shown, a per-frame update, and cancellation when the graph is
// replaced, a node it solves for is removed, or the program shuts down. The panel
// itself belongs to the astrometry subsystem; the application holds it through this.
// User-interface thread only.
#include <string>

namespace kelvo {

namespace ui {
class AstrometryOverlayView;
}  // namespace ui

class AstrometryControl {
public:
  virtual ~AstrometryControl() = default;
  // The Shell's "Analyze".
  virtual void run() = 0;
  // The panel was shown from the viewport's menu.
  virtual void ensure() = 0;
  // Once per frame.
  virtual void update() = 0;
  // Stops a running solve; its late results are dropped.
  virtual void cancel() = 0;
  // Whether a solve is running for the node with this id.
  virtual bool solvingFor(const std::string& nodeId) const = 0;
  // Whether a solve is running at all: the window keeps drawing meanwhile.
  virtual bool busy() const = 0;
  // The sky overlay on the viewport's tool surface, made anew with the node surfaces;
  // null while there is none.
  virtual void setOverlay(ui::AstrometryOverlayView* overlay) = 0;
};

}  // namespace kelvo
