#include "nodes/preview/framePreview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/gpuHistogram.h"
#include "common/error.h"
#include "common/log.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {

namespace {

constexpr VkFormat kPreviewFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

FramePreview::FramePreview(GpuContext& context)
    : context_(context),
      reader_(std::make_unique<FrameReader>(context)),
      background_(std::make_unique<BackgroundMeasure>(context)),
      shader_(Shader::create(context, "framePreview")) {}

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

FramePreview::Range FramePreview::measureRange(Image& image) {
  if (!histogram_) histogram_ = std::make_unique<GpuHistogram>(context_);
  return histogram_->findUnitRange(image);
}

void FramePreview::keepOrAcquire(ImageRef& target, const char* name, int width, int height) {
  if (target && target->width() == width && target->height() == height && target->format() == kPreviewFormat)
    return;
  target.reset();
  target = context_.images().acquireRef(name, width, height, kPreviewFormat);
}

void FramePreview::tone(Image& source, Image& target, const BackgroundStats& measured, const Range& range, bool cfa,
                        int phaseX, int phaseY) {
  toning_.range = range;
  toning_.background = inRange(measured, range);
  toning_.tone = toneFrom(toning_.background);
  const Tone& t = toning_.tone;
  ComputeDispatch pass(context_, *shader_);
  pass.read("u_source", source).write("u_result", target);
  pass.uniform("isCfa", cfa ? 1 : 0).uniform("phaseX", cfa ? phaseX : 0).uniform("phaseY", cfa ? phaseY : 0);
  pass.uniform("blackR", t.blackR).uniform("blackG", t.blackG).uniform("blackB", t.blackB);
  pass.uniform("blackPoint", t.blackPoint).uniform("midtone", t.midtone);
  pass.uniform("gainR", t.gainR).uniform("gainG", t.gainG).uniform("gainB", t.gainB);
  pass.uniform("inputLow", range.low).uniform("inputScale", range.scale);
  pass.over(target).submit();
}

void FramePreview::show(const std::shared_ptr<Sequence>& sequence, int index) {
  try {
    showFrame(sequence, index);
  } catch (const std::exception& e) {
    log_file::global().error("[preview] %s", e.what());
    clear();
  }
}

void FramePreview::showFrame(const std::shared_ptr<Sequence>& sequence, int index) {
  if (!sequence || sequence->count() == 0) {
    clear();
    return;
  }
  index = std::clamp(index, 0, sequence->count() - 1);
  if (sequence != sequence_) {
    reader_->reset();
  } else if (index == index_ && frame_.image) {
    return;
  }

  const LoadedFrame loaded = reader_->load(*sequence, index, FrameLoad::Raw, nullptr, nullptr);
  if (!loaded.image) throw error_t("empty preview frame");
  Image& image = *loaded.image;
  const Range range = measureRange(image);
  const BackgroundStats background =
      loaded.cfa ? background_->measureCfa(image, loaded.phaseX, loaded.phaseY) : background_->measure(image);
  keepOrAcquire(previewImage_, "preview.frame", image.width(), image.height());
  tone(image, *previewImage_, background, range, loaded.cfa, loaded.phaseX, loaded.phaseY);

  Frame shown;
  shown.image = previewImage_;
  shown.astrometry = loaded.astrometry;
  shown.hash = ++shows_;
  shown.domain = ImageDomain::nonlinear;
  shown.provenance = FrameProvenance::file;
  shown.name = std::filesystem::path(sequence->path(index)).filename().string();
  shown.geometry = frame_.geometry;
  frame_ = std::move(shown);
  sequence_ = sequence;
  index_ = index;
  reader_->discard();
}

void FramePreview::clear() {
  reader_->discard();
  previewImage_.reset();
  sequence_.reset();
  frame_ = Frame{};
  index_ = -1;
}

Image& FramePreview::screen(Image& image, uint64_t key) {
  if (image.width() <= 0 || image.height() <= 0) return image;
  if (screened_ == &image && screenKey_ == key && screenImage_ && screenImage_->width() == image.width() &&
      screenImage_->height() == image.height())
    return *screenImage_;
  const Range range = measureRange(image);
  const BackgroundStats background = background_->measure(image);
  keepOrAcquire(screenImage_, "preview.screen", image.width(), image.height());
  tone(image, *screenImage_, background, range, false, 0, 0);
  screened_ = &image;
  screenKey_ = key;
  return *screenImage_;
}

}  // namespace kelvo
