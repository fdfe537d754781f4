#pragma once
// FramePreview: quick, automatically toned display images. It shows one frame of a
// sequence as it comes from the file (a mosaic stays raw and is interpolated by the
// pass) in the preview frame the frame strip displays: its loader reads and tones the
// frame on the GPU thread and `adopt` takes the result on the UI thread, so the picture
// shown stays until the next is ready. `screen` tones a copy of any linear image about
// to be displayed, cached per image and caller key.
//
// The tone comes from a background measurement: a black point per channel one pixel
// noise, or twice the level's variation over the frame where that is larger, below the
// background, gains that bring every channel's background to the same level, and a
// midtone that lifts the frame's typical background to 0.2. Frames in camera units
// (32-bit and float FITS in ADU, 0-255 floats) and flux-calibrated ones far below the
// unit are first brought into [0, 1] by their measured range (UnitRange, by the value
// scale the frame was read with), so their tone is measured and applied on the same
// scale. The range leaves out the minority of values far beyond all the others
// (calibration spikes, hot pixels), which the pass clamps; so are the values of a 0-1
// frame outside [0, 1].
//
// Owns the preview frame and the screen image (pooled, reused while its size stays),
// the toner of screen copies and, shared with the loads in flight, the loader
// (PreviewLoader). UI thread only, but for the loader's own work; `screen` waits for
// the GPU.
#include <cstdint>
#include <memory>
#include <string>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/unitRange.h"
#include "gpu/imageRef.h"
#include "nodes/frame.h"

namespace kelvo {

class GpuContext;
class Image;
class PreviewLoader;
class PreviewToner;
class Sequence;

class FramePreview {
public:
  // What the pass maps each channel with.
  struct Tone {
    float blackPoint = 0;
    float blackR = 0;
    float blackG = 0;
    float blackB = 0;
    float midtone = 0.25f;
    float gainR = 1;
    float gainG = 1;
    float gainB = 1;
  };
  // The map a frame's values take into [0, 1] before toning.
  using Range = UnitRange;

  // What a toning used: the range the values were brought into [0, 1] by, the
  // background measured (in those units) and the tone from it.
  struct Toning {
    Range range;
    BackgroundStats background;
    Tone tone;
  };

  // A frame of a sequence as the loader made it for `adopt`.
  struct Loaded {
    std::shared_ptr<Sequence> sequence;
    int index = -1;       // held to the sequence; -1 when it has no frame
    Frame frame;          // no image when the load failed or there was no frame
    Toning toning;
    std::string failure;  // why the load failed; empty otherwise
  };

  explicit FramePreview(GpuContext& context);
  ~FramePreview();
  FramePreview(const FramePreview&) = delete;
  FramePreview& operator=(const FramePreview&) = delete;

  // Loads frames for `adopt`, on one thread at a time.
  const std::shared_ptr<PreviewLoader>& loader() const { return loader_; }
  // Shows a loaded frame in the preview frame. A failed load is logged as
  // "[preview] %s" and, like a sequence without frames, clears.
  void adopt(Loaded loaded);
  // Whether the preview frame is frame `index` of `sequence`.
  bool holds(const std::shared_ptr<Sequence>& sequence, int index) const;
  // Forgets the sequence and empties the preview frame.
  void clear();
  // A toned copy of `image`, whose values are of `scale`, or the image itself when it
  // has no pixels; the same image with the same key and scale returns the last copy
  // without GPU work. Failures propagate.
  Image& screen(Image& image, uint64_t key, ValueScale scale);

  // Empty (hash 0, no image, domain either) until a load is adopted; the hash counts
  // the frames adopted.
  const Frame& frame() const { return frame_; }
  int index() const { return index_; }

  // What the last frame adopted or `screen` toned with.
  const Toning& lastToning() const { return toning_; }

  // The tone of a background measurement; the neutral tone when it is not ok.
  static Tone toneFrom(const BackgroundStats& background);
  // The measurement in the units the range maps to.
  static BackgroundStats inRange(const BackgroundStats& background, const Range& range);

private:
  GpuContext& context_;
  std::unique_ptr<PreviewToner> toner_;
  std::shared_ptr<PreviewLoader> loader_;
  std::shared_ptr<Sequence> sequence_;
  ImageRef screenImage_;
  const Image* screened_ = nullptr;  // compared only
  uint64_t screenKey_ = 0;
  ValueScale screenScale_ = ValueScale::Unknown;
  Frame frame_;
  Toning toning_;
  int index_ = -1;
  uint64_t shows_ = 0;
};

}  // namespace kelvo
