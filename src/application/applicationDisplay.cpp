// Application: which frame the viewport shows, how the display modes turn it into what
// is drawn, the reduction for the screen, the draw under the interface, the status
// line, the histogram and the image information line.
#include <cmath>
#include <cstdint>

#include "application/application.h"
#include "application/imageInfo.h"
#include "application/viewportStatus.h"
#include "common/contentHash.h"
#include "nodes/preview/framePreview.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/frameStripSource.h"
#include "nodes/graph.h"
#include "ui/context.h"
#include "ui/views/frameViewBox.h"
#include "ui/pixelScale.h"
#include "ui/rgbHistogram.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

constexpr float kPx = ui::kDevicePixelsPerPoint;

// Device pixels of a length in points, truncated; 0 for what is not a usable size.
int devicePixels(float points) {
  const float pixels = points * kPx;
  if (!(pixels >= 1) || pixels > 1e8f) return 0;
  return static_cast<int>(pixels);
}

bool isRgba(const Image& image) { return image.format() == VK_FORMAT_R32G32B32A32_SFLOAT; }

}  // namespace

void Application::presentImage(const ImageRef& image, const ImageGeometry& geometry, bool fromGraph) {
  display_.present(graph_.get(), image, geometry, fromGraph);
  showPresented();
}

void Application::showPresented() {
  if (!shell_) return;
  if (const Image* image = display_.shownImage()) {
    shell_->viewport().setImageSize(image->width(), image->height());
    return;
  }
  shell_->viewport().setImageSize(0, 0);
  shell_->setHistogram(ui::HistogramBins{}, false);
  histogramGeneration_ = display_.generation();
}

const Frame* Application::displayFrame() const {
  if (shell_ && shell_->stripShown && framePreview_ && framePreview_->frame().image) return &framePreview_->frame();
  return graph_ ? graph_->displayFrame() : nullptr;
}

bool Application::screenStretched(const Image& image, bool& srgb) const {
  const Frame* frame = displayFrame();
  // Display-encoded values (an 8-bit file, a stretched result) are already what the
  // screen should show: encoding them again would brighten them.
  const bool encoded = frame && frame->domain == ImageDomain::nonlinear;
  srgb = displayMode_ != DisplayMode::linear && !encoded;
  const bool stretched = displayMode_ == DisplayMode::automatic && framePreview_ && isRgba(image) && frame &&
                         frame->domain == ImageDomain::linear;
  if (stretched) srgb = true;
  return stretched;
}

Image* Application::viewportImage(bool& srgb) {
  Image* image = display_.shownImage();
  if (!image) {
    srgb = false;
    return nullptr;
  }
  return screenStretched(*image, srgb) ? &framePreview_->screen(*image, display_.generation(), displayFrame()->scale)
                                       : image;
}

bool Application::reducedForScreen(int imageWidth, int imageHeight, int w, int h) {
  return w >= 1 && h >= 1 && (imageWidth > w || imageHeight > h);
}

void Application::updateFrameView() {
  frameViewImage_ = nullptr;
  screenLinear_ = nullptr;
  if (!frameView_ || !frameViewBox_ || !display_.shownImage() || !shell_) return;
  Image* image = display_.shownImage();
  bool srgb = false;
  const bool stretched = screenStretched(*image, srgb);
  const ui::Viewport& viewport = shell_->viewport();
  const int w = devicePixels(viewport.drawSize.x);
  const int h = devicePixels(viewport.drawSize.y);
  // The box pass reads color images; a single-channel one is drawn as it is. The
  // reduction keeps the image's own values, so that the automatic stretch, its
  // statistics and the histogram all work at the size that is seen.
  uint64_t screenKey = display_.generation();
  if (isRgba(*image) && reducedForScreen(image->width(), image->height(), w, h)) {
    image = frameViewBox_->process(*image, w, h, display_.generation(), false);
    screenKey = frameViewBox_->passes();
  }
  screenLinear_ = image;
  if (stretched) image = &framePreview_->screen(*image, screenKey, displayFrame()->scale);
  frameView_->image("u_image", image->view());
  frameView_->uniform("srgb", srgb ? 1 : 0);
  frameView_->uniform("mono", image->format() == VK_FORMAT_R32_SFLOAT ? 1 : 0);
  frameViewImage_ = image;
  frameViewSrgb_ = srgb;
}

bool Application::imageQuad(vec4& rect, vec4& clip) const {
  if (!frameView_ || !frameViewImage_ || !shell_ || !shell_->viewportArea) return false;
  const ui::View& area = *shell_->viewportArea;
  const vec2 areaPos = shell_->pos + area.pos;
  if (!(area.size.x > 0 && area.size.y > 0)) return false;
  const ui::Viewport& viewport = shell_->viewport();
  const vec2 origin = areaPos + viewport.pos + viewport.drawOrigin;
  rect = {std::floor(kPx * origin.x), std::floor(kPx * origin.y), std::floor(kPx * viewport.drawSize.x),
          std::floor(kPx * viewport.drawSize.y)};
  clip = {kPx * areaPos.x, kPx * areaPos.y, kPx * area.size.x, kPx * area.size.y};
  return true;
}

uint64_t Application::frameContent(uint32_t width, uint32_t height) {
  ui_->layoutFor(width_, height_);
  uint64_t content = hashMix(hashMix(0, width), height);
  content = hashMixHash(content, ui_->paint(width, height));
  vec4 rect, clip;
  if (!imageQuad(rect, clip)) return content;
  // The image is rewritten in place only by a new display generation or a new
  // reduction of the box.
  content = hashMixHash(content, reinterpret_cast<uintptr_t>(frameViewImage_));
  content = hashMixHash(content, display_.generation());
  content = hashMixHash(content, frameViewBox_->passes());
  content = hashMix(content, frameViewSrgb_ ? 1 : 0);
  for (const float v : {rect.x, rect.y, rect.z, rect.w, clip.x, clip.y, clip.z, clip.w}) {
    content = hashMixFloat(content, v);
  }
  return content;
}

void Application::record(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height, uint32_t frameSlot) {
  ui_->layoutFor(width_, height_);
  vec4 rect, clip;
  if (imageQuad(rect, clip)) {
    frameView_->draw(commandBuffer, rect, vec2{static_cast<float>(width), static_cast<float>(height)}, clip);
  }
  ui_->render(commandBuffer, width, height, frameSlot);
}

void Application::updateViewportStatus() {
  if (!shell_) return;
  if (graph_) graph_->refreshPreviewNotes();
  const bool saving = exportSaving && exportSaving();
  shell_->viewport().setStatus(viewportStatusText(graph_.get(), saving, display_.shownImage() != nullptr));
}

void Application::updateHistogram() {
  if (!shell_ || !shell_->histogramVisible()) return;
  // The reduced image the frame view draws, or the shown image where none is made.
  Image* image = screenLinear_ ? screenLinear_ : display_.shownImage();
  if (!image || histogramGeneration_ == display_.generation()) return;
  if (!histogram_) histogram_ = std::make_unique<ui::RgbHistogram>(gpu_);
  ui::HistogramBins bins;
  // The counting pass reads color images; a single-channel one shows no histogram.
  if (isRgba(*image)) histogram_->process(*image, bins, false);
  const Frame* frame = displayFrame();
  shell_->setHistogram(bins, frame && frame->domain == ImageDomain::linear);
  histogramGeneration_ = display_.generation();
}

void Application::updateImageInfo() {
  if (!shell_) return;
  const Image* image = display_.shownImage();
  if (!image) {
    shell_->setImageInfo({});
    return;
  }
  const ui::Viewport& viewport = shell_->viewport();
  ImageInfoInput input;
  input.graph = graph_.get();
  input.frame = displayFrame();
  input.width = image->width();
  input.height = image->height();
  input.drawWidth = viewport.drawSize.x;
  input.viewportImageWidth = viewport.imageWidth;
  if (stripOwner_ && shell_->stripShown) input.stripFrames = &stripOwner_->stripFrames();
  shell_->setImageInfo(imageInformation(input));
}

}  // namespace kelvo
