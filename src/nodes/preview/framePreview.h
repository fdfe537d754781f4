#pragma once
// FramePreview: quick, automatically toned display images. `show` tones one frame of
// a sequence as it comes from the file (a mosaic stays raw and is interpolated by the
// pass) into the preview frame the frame strip displays; `screen` tones a copy of any
// linear image about to be displayed, cached per image and caller key.
//
// The tone comes from a background measurement: a black point per channel one pixel
// noise, or twice the level's variation over the frame where that is larger, below the
// background, gains that bring every channel's background to the same level, and a
// midtone that lifts the frame's typical background to 0.2. Frames plainly not on the
// unit scale (32-bit and float FITS in ADU, flux-calibrated frames) are first brought
// into [0, 1] by their measured range, so their tone is measured and applied on the
// same scale. The range leaves out the few values far beyond all the others (a
// calibration spike), which the pass clamps.
//
// Owns its frame reader, background measurer, range histogram (the luminance's range,
// found without a luma image) and shader ("framePreview"), the preview and screen
// images (pooled, reused while their size stays) and the preview frame. UI thread
// only; every pass waits for the GPU.
#include <cstdint>
#include <memory>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/unitRange.h"
#include "gpu/imageRef.h"
#include "nodes/frame.h"

namespace kelvo {

class BackgroundMeasure;
class FrameReader;
class GpuContext;
class GpuHistogram;
class Image;
class Sequence;
class Shader;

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

  explicit FramePreview(GpuContext& context);
  ~FramePreview();
  FramePreview(const FramePreview&) = delete;
  FramePreview& operator=(const FramePreview&) = delete;

  // Shows frame `index` (held to the sequence) in the preview frame; nothing is done
  // when it already shows it. Any failure is logged as "[preview] %s" and clears.
  void show(const std::shared_ptr<Sequence>& sequence, int index);
  // Forgets the sequence and empties the preview frame.
  void clear();
  // A toned copy of `image`, or the image itself when it has no pixels; the same image
  // with the same key returns the last copy without GPU work. Failures propagate.
  Image& screen(Image& image, uint64_t key);

  // Empty (hash 0, no image, domain either) until a show succeeds.
  const Frame& frame() const { return frame_; }
  int index() const { return index_; }

  // What the last `show` or `screen` toned with: the range its values were brought
  // into [0, 1] by, the background measured (in those units) and the tone from it.
  struct Toning {
    Range range;
    BackgroundStats background;
    Tone tone;
  };
  const Toning& lastToning() const { return toning_; }

  // The tone of a background measurement; the neutral tone when it is not ok.
  static Tone toneFrom(const BackgroundStats& background);
  // The measurement in the units the range maps to.
  static BackgroundStats inRange(const BackgroundStats& background, const Range& range);

private:
  // Measures the robust range of `image`'s luminance (a mosaic holds its value in every
  // color).
  Range measureRange(Image& image);
  // Takes `target` from the pool unless it already has this size.
  void keepOrAcquire(ImageRef& target, const char* name, int width, int height);
  // Tones `source` into `target` from its measurement and keeps what it toned with.
  void tone(Image& source, Image& target, const BackgroundStats& measured, const Range& range, bool cfa,
            int phaseX, int phaseY);
  void showFrame(const std::shared_ptr<Sequence>& sequence, int index);

  GpuContext& context_;
  std::unique_ptr<FrameReader> reader_;
  std::unique_ptr<BackgroundMeasure> background_;
  std::unique_ptr<GpuHistogram> histogram_;
  std::shared_ptr<Shader> shader_;
  std::shared_ptr<Sequence> sequence_;
  ImageRef previewImage_;
  ImageRef screenImage_;
  const Image* screened_ = nullptr;  // compared only
  uint64_t screenKey_ = 0;
  Frame frame_;
  Toning toning_;
  int index_ = -1;
  uint64_t shows_ = 0;
};

}  // namespace kelvo
