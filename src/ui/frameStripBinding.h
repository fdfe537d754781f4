#pragma once
// What passes between the frame strip and the node that feeds it (the deep-sky
// stacker), with no knowledge of either side: one frame's sample, the four rejection
// thresholds and metric resolutions, the owner's answers to the user's choices
// (FrameStripOwner) and what the owner may show (FrameStripDisplay). The strip is an
// application view and the stacker a node; each sees only this header.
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

// The owner's side: what the user chose on the strip.
class FrameStripOwner {
public:
  virtual ~FrameStripOwner() = default;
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

// The strip's side: what the owner shows on it.
class FrameStripDisplay {
public:
  virtual ~FrameStripDisplay() = default;
  // Routes the user's choices to the owner; null detaches: no routing, no frames, no plot.
  virtual void bind(FrameStripOwner* owner) = 0;
  virtual void setCount(int count) = 0;
  // One color per frame.
  virtual void setColors(std::vector<vec4> colors) = 0;
  // Does not report the index back to the owner.
  virtual void setIndex(int index) = 0;
  // The quality graph shows from two samples on.
  virtual void setPlot(std::vector<FramePoint> samples, FrameThresholds thresholds, FrameSteps steps) = 0;
  virtual void clearPlot() = 0;
};

}  // namespace kelvo::ui
