/*
 * Tones an image for display in one GPU pass. `tone` measures the robust unit range, then the
 * background (per mosaic site when `cfa` is set), converts that measurement into the range's units
 * and derives the tone from it. It then hands range and tone to the "framePreview" shader as
 * uniforms. The returned toning records all three.
 */
#include "nodes/preview/previewToner.h"

#include "analyzers/backgroundMeasure.h"
#include "analyzers/gpuHistogram.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {

PreviewToner::PreviewToner(GpuContext& context)
    : context_(context),
      background_(std::make_unique<BackgroundMeasure>(context)),
      shader_(Shader::create(context, "framePreview")) {}

PreviewToner::~PreviewToner() = default;

FramePreview::Range PreviewToner::measureRange(Image& image, ValueScale scale) {
  // The histogram is created by the first range measurement and reused after that.
  if (!histogram_) histogram_ = std::make_unique<GpuHistogram>(context_);
  return histogram_->findUnitRange(image, scale);
}

FramePreview::Toning PreviewToner::tone(Image& source, Image& target, ValueScale scale, bool cfa, int phaseX,
                                        int phaseY) {
  FramePreview::Toning toning;
  toning.range = measureRange(source, scale);
  const BackgroundStats measured = cfa ? background_->measureCfa(source, phaseX, phaseY) : background_->measure(source);
  // The background is measured on the source's raw values; converting it keeps the tone on the
  // same scale as the shader's inputLow/inputScale mapping.
  toning.background = FramePreview::inRange(measured, toning.range);
  toning.tone = FramePreview::toneFrom(toning.background);
  const FramePreview::Tone& t = toning.tone;
  const FramePreview::Range& range = toning.range;
  ComputeDispatch pass(context_, *shader_);
  pass.read("u_source", source).write("u_result", target);
  // For an image that is not a mosaic, the phase uniforms are zero whatever phase the caller
  // passed.
  pass.uniform("isCfa", cfa ? 1 : 0).uniform("phaseX", cfa ? phaseX : 0).uniform("phaseY", cfa ? phaseY : 0);
  pass.uniform("blackR", t.blackR).uniform("blackG", t.blackG).uniform("blackB", t.blackB);
  pass.uniform("blackPoint", t.blackPoint).uniform("midtone", t.midtone);
  pass.uniform("gainR", t.gainR).uniform("gainG", t.gainG).uniform("gainB", t.gainB);
  pass.uniform("inputLow", range.low).uniform("inputScale", range.scale);
  // Dispatched over the target, so the target must have the source's size.
  pass.over(target).submit();
  return toning;
}

}  // namespace kelvo
