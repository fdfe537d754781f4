#pragma once
// PreviewToner: the frame preview's automatic tone. Measures an image's range and its
// background and tones it into a display image with the "framePreview" pass (a mosaic
// kept raw is interpolated by the pass); FramePreview documents the tone itself.
//
// Owns its background measurer, range histogram (made at the first use) and shader with
// its one uniform buffer. One thread at a time: the preview tones screen copies with
// one on the user-interface thread while its loader tones frames with another on the
// GPU thread.
#include <vulkan/vulkan.h>

#include <memory>

#include "nodes/preview/framePreview.h"

namespace kelvo {

class BackgroundMeasure;
class GpuContext;
class GpuHistogram;
class Image;
class Shader;

class PreviewToner {
public:
  // The format of every image the pass writes.
  static constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

  explicit PreviewToner(GpuContext& context);
  ~PreviewToner();
  PreviewToner(const PreviewToner&) = delete;
  PreviewToner& operator=(const PreviewToner&) = delete;

  // Tones `source`, of values of `scale`, into `target` (of the source's size, kFormat)
  // and waits for the GPU; `cfa` with its phase measures the background per mosaic
  // site. Failures propagate.
  FramePreview::Toning tone(Image& source, Image& target, ValueScale scale, bool cfa, int phaseX, int phaseY);

private:
  // The map of the robust range of the image's luminance (a mosaic holds its value in
  // every color) for values of `scale`.
  FramePreview::Range measureRange(Image& image, ValueScale scale);

  GpuContext& context_;
  std::unique_ptr<BackgroundMeasure> background_;
  std::unique_ptr<GpuHistogram> histogram_;
  std::shared_ptr<Shader> shader_;
};

}  // namespace kelvo
