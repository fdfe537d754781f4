#include "stacking/frameCalibration.h"

#include <utility>

#include "common/error.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {

namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr float kEpsilon = 0.000001f;

size_t fullLength(const FrameCalibration::Layout& layout) {
  return static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) * 4;
}

}  // namespace

FrameCalibration::FrameCalibration(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "frameCalibration")) {
  placeholder_ = context.images().acquireRef("calibration.none", 1, 1, kRGBA);
  const float black[4] = {0, 0, 0, 1};
  placeholder_->upload(black);
}

FrameCalibration::~FrameCalibration() = default;

bool FrameCalibration::restore(std::vector<float> darkPixels, std::vector<float> flatPixels,
                               const Cache& cache) {
  const Layout& layout = cache.layout;
  if (layout.width <= 0 || layout.height <= 0) return false;
  if (cache.hasDark == darkPixels.empty() || cache.hasFlat == flatPixels.empty()) return false;
  const size_t length = fullLength(layout);
  if ((cache.hasDark && darkPixels.size() != length) || (cache.hasFlat && flatPixels.size() != length)) {
    return false;
  }
  reset();
  std::lock_guard lock(mutex_);
  layout_ = layout;
  flatMean_ = cache.flatMean;
  darkHost_ = std::move(darkPixels);
  flatHost_ = std::move(flatPixels);
  hasDark_ = cache.hasDark;
  hasFlat_ = cache.hasFlat;
  return true;
}

void FrameCalibration::reset() {
  std::lock_guard lock(mutex_);
  dark_.reset();
  flat_.reset();
  std::vector<float>().swap(darkHost_);
  std::vector<float>().swap(flatHost_);
  hasDark_ = false;
  hasFlat_ = false;
  layout_ = Layout{};
  flatMean_ = {1, 1, 1};
}

FrameCalibration::Cache FrameCalibration::cache() const {
  std::lock_guard lock(mutex_);
  return {layout_, flatMean_, hasDark_, hasFlat_};
}

bool FrameCalibration::resident() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(dark_) || static_cast<bool>(flat_);
}

void FrameCalibration::validateFrame(const char* label, int index, const Layout& layout, int width,
                                     int height, bool cfa, int phaseX, int phaseY) {
  if (width != layout.width || height != layout.height) {
    throw error_t("%s frame %d has size %dx%d, expected %dx%d", label, index, width, height,
                  layout.width, layout.height);
  }
  if (cfa != layout.cfa) throw error_t("%s frame %d has incompatible CFA layout", label, index);
  if (cfa && (phaseX != layout.phaseX || phaseY != layout.phaseY)) {
    throw error_t("%s frame %d has incompatible CFA phase", label, index);
  }
}

void FrameCalibration::makeResident() {
  const size_t length = fullLength(layout_);
  auto upload = [&](ImageRef& master, const std::vector<float>& host, const char* name) {
    if (master || host.size() != length) return;
    master = context_.images().acquireRef(name, layout_.width, layout_.height, kRGBA);
    master->upload(host.data());
  };
  if (hasDark_) upload(dark_, darkHost_, "calibration.dark");
  if (hasFlat_) upload(flat_, flatHost_, "calibration.flat");
}

void FrameCalibration::apply(Image& image, bool cfa, int phaseX, int phaseY, GpuBatch* batch) {
  std::lock_guard lock(mutex_);
  if (!hasDark_ && !hasFlat_) return;
  makeResident();
  validateFrame("light", 0, layout_, image.width(), image.height(), cfa, phaseX, phaseY);
  shader_->uniform("useDark", dark_ ? 1 : 0);
  shader_->uniform("useFlat", flat_ ? 1 : 0);
  shader_->uniform("cfa", cfa ? 1 : 0);
  shader_->uniform("phaseX", phaseX);
  shader_->uniform("phaseY", phaseY);
  shader_->uniform("flatMean", flatMean_);
  shader_->uniform("epsilonValue", kEpsilon);
  if (batch) {
    GpuBatch::Recording recording(batch);
    record(batch->commandBuffer(), image);
  } else {
    context_.submit([&](VkCommandBuffer commandBuffer) { record(commandBuffer, image); });
  }
}

void FrameCalibration::record(VkCommandBuffer commandBuffer, Image& image) {
  Image& dark = dark_ ? *dark_ : *placeholder_;
  Image& flat = flat_ ? *flat_ : *placeholder_;
  for (Image* used : {&image, &dark, &flat}) GpuBatch::watchRecording(used);
  image.prepare(commandBuffer);
  // Whatever wrote the light (decode, upload) and the masters (upload) comes first.
  const VkAccessFlags written = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  constexpr VkPipelineStageFlags kCompute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  recordImageBarrier(commandBuffer, image, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, written, kCompute,
                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  recordImageBarrier(commandBuffer, dark, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, written, kCompute,
                     VK_ACCESS_SHADER_READ_BIT);
  if (&flat != &dark) {
    recordImageBarrier(commandBuffer, flat, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, written, kCompute,
                       VK_ACCESS_SHADER_READ_BIT);
  }
  shader_->image("u_image", image.view());
  shader_->image("u_dark", dark.view());
  shader_->image("u_flat", flat.view());
  shader_->bind(commandBuffer);
  shader_->dispatch(commandBuffer, (static_cast<uint32_t>(image.width()) + 15) / 16,
                    (static_cast<uint32_t>(image.height()) + 15) / 16, 1);
  recordImageBarrier(commandBuffer, image, kCompute, VK_ACCESS_SHADER_WRITE_BIT, kCompute,
                     VK_ACCESS_SHADER_READ_BIT);
}

}  // namespace kelvo
