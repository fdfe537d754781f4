#include "stacking/frameCalibration.h"

#include <utility>

#include "common/error.h"
#include "gpu/computeDispatch.h"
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
  // A missing master reads the placeholder, which the shader then ignores.
  ComputeDispatch pass(context_, *shader_);
  pass.readWrite("u_image", image)
      .read("u_dark", dark_ ? *dark_ : *placeholder_)
      .read("u_flat", flat_ ? *flat_ : *placeholder_)
      .uniform("useDark", dark_ ? 1 : 0)
      .uniform("useFlat", flat_ ? 1 : 0)
      .uniform("cfa", cfa ? 1 : 0)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .uniform("flatMean", flatMean_)
      .uniform("epsilonValue", kEpsilon)
      .over(image);
  if (batch) {
    pass.record(*batch);
  } else {
    pass.submit();
  }
}

}  // namespace kelvo
