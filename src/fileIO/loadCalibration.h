#pragma once
// LoadCalibration: what the frame loader asks of a calibration while it loads a raw
// light frame, so the file side needs nothing of the stacker that provides one
// (stacking/frameCalibration.h). Loaders and readers borrow it by plain pointer.
namespace kelvo {

class GpuBatch;
class Image;

class LoadCalibration {
public:
  virtual ~LoadCalibration() = default;

  // Calibrates a raw light frame (RGBA 32-bit float), frame `frame` of its sequence, of
  // `planes` color planes (colorPlanes) in place, with the Bayer phase it has once
  // loaded; nothing without masters. Recorded into batch (open) when given, else
  // submitted and waited for. Throws when the frame does not fit the masters, naming it.
  virtual void apply(Image& image, int frame, int planes, bool cfa, int phaseX, int phaseY, GpuBatch* batch) = 0;
};

}  // namespace kelvo
