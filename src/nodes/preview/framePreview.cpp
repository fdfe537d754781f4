#include "nodes/preview/framePreview.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/preview/previewLoader.h"
#include "nodes/preview/previewToner.h"

namespace kelvo {

namespace {

float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

FramePreview::FramePreview(GpuContext& context)
    : context_(context),
      toner_(std::make_unique<PreviewToner>(context)),
      loader_(std::make_shared<PreviewLoader>(context)) {}

FramePreview::~FramePreview() = default;

FramePreview::Tone FramePreview::toneFrom(const BackgroundStats& b) {
  Tone t;
  if (!b.ok) return t;
  const float L = b.level;
  // One pixel noise, or the level's variation over the frame where that is larger: a
  // black point closer sits inside the noise, where the midtone's steep foot turns
  // small errors of the level into large ones of the tone, and leaves the brighter
  // part of a gradient white.
  const float N = toneSpread(b);
  t.blackPoint = clampTo(L - N, 0, 0.95f);
  t.blackR = clampTo(b.red - N, 0, 0.95f);
  t.blackG = clampTo(b.green - N, 0, 0.95f);
  t.blackB = clampTo(b.blue - N, 0, 0.95f);
  // The midtone whose transfer function maps g, the frame's typical background, to 0.2.
  // Both may be small: a linear frame's background sits about 2e-3 of the range above
  // its black point (a midtone near 0.01), a quiet 16-bit sky in ADU below a saturated
  // star 4e-5 (a midtone near 1.5e-4); a midtone held at 0.05 or g held at 1e-4 would
  // leave such skies dark.
  const float g = clampTo((typicalLevel(b) - t.blackPoint) / std::max(1 - t.blackPoint, 1e-6f), 1e-6f, 0.9999f);
  t.midtone = std::min(0.8f * g / (0.6f * g + 0.2f), 0.99f);
  const float a = std::max(L - t.blackPoint, 1e-6f);
  t.gainR = clampTo(a / std::max(b.red - t.blackR, 1e-6f), 0.125f, 8);
  t.gainG = clampTo(a / std::max(b.green - t.blackG, 1e-6f), 0.125f, 8);
  t.gainB = clampTo(a / std::max(b.blue - t.blackB, 1e-6f), 0.125f, 8);
  return t;
}

BackgroundStats FramePreview::inRange(const BackgroundStats& b, const Range& range) {
  if (!b.ok) return b;
  BackgroundStats out = b;
  out.red = range.toUnit(b.red);
  out.green = range.toUnit(b.green);
  out.blue = range.toUnit(b.blue);
  out.level = range.toUnit(b.level);
  out.noise = b.noise * range.scale;
  out.spread = std::max(b.spread * range.scale, 1e-7f);
  out.median = range.toUnit(b.median);
  out.variation = b.variation * range.scale;
  return out;
}

void FramePreview::adopt(Loaded loaded) {
  if (!loaded.failure.empty()) log_file::global().error("[preview] %s", loaded.failure.c_str());
  if (!loaded.frame.image) {
    clear();
    return;
  }
  loaded.frame.hash = ++shows_;
  frame_ = std::move(loaded.frame);
  toning_ = loaded.toning;
  sequence_ = std::move(loaded.sequence);
  index_ = loaded.index;
}

bool FramePreview::holds(const std::shared_ptr<Sequence>& sequence, int index) const {
  return frame_.image && sequence && sequence == sequence_ && index == index_;
}

void FramePreview::clear() {
  sequence_.reset();
  frame_ = Frame{};
  index_ = -1;
}

Image& FramePreview::screen(Image& image, uint64_t key, ValueScale scale) {
  if (image.width() <= 0 || image.height() <= 0) return image;
  if (screened_ == &image && screenKey_ == key && screenScale_ == scale && screenImage_ && screenImage_->width() == image.width() &&
      screenImage_->height() == image.height())
    return *screenImage_;
  if (!screenImage_ || screenImage_->width() != image.width() || screenImage_->height() != image.height()) {
    screenImage_.reset();
    screenImage_ = context_.images().acquireRef("preview.screen", image.width(), image.height(), PreviewToner::kFormat);
  }
  toning_ = toner_->tone(image, *screenImage_, scale, false, 0, 0);
  screened_ = &image;
  screenKey_ = key;
  screenScale_ = scale;
  return *screenImage_;
}

}  // namespace kelvo
