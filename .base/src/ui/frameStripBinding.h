#pragma once
// What passes between the frame strip and the node that feeds it (the deep-sky
// stacker), with no knowledge of either side: one frame's sample, the four rejection
// thresholds and metric resolutions, what the strip shows (FrameStripContent), the
// owner's side (FrameStripOwner: the content, read whenever the strip is laid out, and
// the answers to the user's choices) and the strip's (FrameStripDisplay). The strip is
// an application view and the stacker a node; each sees only this header.
//
// Metrics are numbered 0 stars, 1 roundness, 2 FWHM, 3 background. Plain records and
// interfaces; user-interface thread only.
#include <string>
#include <vector>

#include "common/vecmath.h"

namespace kelvo::ui {

struct FramePoint {
  float stars = 0;
  float roundness = 0;
  float fwhm = 0;  // weighted FWHM in pixels
  float background = 0;
  bool measured = false;
  bool qualityOk = false;
  bool registered = false;
  std::string error;  // empty unless the frame failed
};

// A threshold of 0 or less, or one that is not a number, flags nothing.
struct FrameThresholds {
  float minStars = 0;
  float minRoundness = 0;
  float maxFwhm = 0;
  float maxBackground = 0;
};

// The resolution of each metric.
struct FrameSteps {
  float stars = 1;
  float roundness = 0.001f;
  float fwhm = 0.01f;
  float background = 0.001f;
};

// What the strip shows: `count` frames with `index` the current one (-1 without
// frames), a color per frame, and the quality graph's samples when `plotted`.
struct FrameStripContent {
  int count = 0;
  int index = -1;
  std::vector<vec4> colors;
  bool plotted = false;
  std::vector<FramePoint> samples;
  FrameThresholds thresholds;
  FrameSteps steps;
};

// The owner's side: what the strip shows and what the user chose on it.
class FrameStripOwner {
public:
  virtual ~FrameStripOwner() = default;
  // Read whenever the strip is laid out.
  virtual FrameStripContent stripContent() const = 0;
  // A frame picked by click, drag, wheel or key.
  virtual void showFrame(int index) = 0;
  // Every step of a threshold drag; the owner answers with a new plot.
  virtual void setQualityThreshold(int metric, double value) = 0;
  // Once, when a threshold drag ends.
  virtual void saveQualityThresholds() = 0;
  // The "Auto" button: the metric's threshold back to its automatic value.
  virtual void resetQualityThreshold(int metric) = 0;
  // The close button.
  virtual void requestClose() = 0;
};

// The strip's side.
class FrameStripDisplay {
public:
  virtual ~FrameStripDisplay() = default;
  // Routes the user's choices to the owner and shows its content; null detaches: no
  // routing, no frames, no plot.
  virtual void bind(FrameStripOwner* owner) = 0;
};

}  // namespace kelvo::ui
