#include "analyzers/backgroundSamples.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analyzers/backgroundSampleGpu.h"
#include "analyzers/median.h"
#include "gpu/image.h"

namespace kelvo {
namespace {

float normalised(float position, int size) {
  const float span = size < 3 ? 1.0f : static_cast<float>(size - 1);
  return 2 * position / span - 1;
}

int roundAway(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

BackgroundSampleGenerator::BackgroundSampleGenerator(GpuContext& context)
    : gpu_(std::make_unique<Gpu>(context)) {}

BackgroundSampleGenerator::~BackgroundSampleGenerator() = default;

void BackgroundSampleGenerator::clearResult() {
  accepted_.clear();
  rejected_.clear();
}

std::vector<BackgroundSampleGenerator::Centre> BackgroundSampleGenerator::gridCentres(int width, int height,
                                                                                      int samples) {
  const int d = kBoxSize;
  const int n = std::clamp(samples, kMinSamples, kMaxSamples);
  // A box needs a pixel of margin on each side; an image no wider (or higher) than
  // that holds no column (or row), and the pitch below would not be positive.
  if (width - 2 <= d || height - 2 <= d) return {};
  const float gap = static_cast<float>(width - d * n - 2) / static_cast<float>(n - 1);
  const float pitch = gap + static_cast<float>(d);

  // Rows at the columns' pitch, as many as fit, centred vertically. A tall or narrow
  // image would fit far more rows than columns; past kMaxSamples rows they are spread
  // over the height like the columns over the width instead.
  int rows = 0;
  for (int m = 1; m <= kMaxSamples + 1; ++m) {
    if (m * d + roundAway(gap * static_cast<float>(m - 1)) < height - 2) rows = m;
  }
  int firstY = 0;
  float rowPitch = pitch;
  if (rows > kMaxSamples) {
    rows = kMaxSamples;
    firstY = d / 2 + 1;
    rowPitch = static_cast<float>(height - 2 - d) / static_cast<float>(rows - 1);
  } else {
    const int margin = (height - 2 - rows * d - (rows - 1) * roundAway(gap)) / 2;
    firstY = d / 2 + margin + 1;
  }

  std::vector<Centre> centres;
  centres.reserve(static_cast<size_t>(n) * rows);
  for (int h = 0; h < n; ++h) {
    const int x = d / 2 + 1 + roundAway(pitch * static_cast<float>(h));
    for (int k = 0; k < rows; ++k) {
      centres.push_back({x, firstY + roundAway(rowPitch * static_cast<float>(k))});
    }
  }
  return centres;
}

bool BackgroundSampleGenerator::process(Image& image, const BackgroundSampleParams& params) {
  clearResult();
  raw_.clear();
  cached_ = false;
  imageMedian_ = 0;
  medianDeviation_ = 0;
  const int width = image.width();
  const int height = image.height();
  if (width <= 0 || height <= 0) return false;
  const float median = gpu_->rgbMedian(image);
  if (!(median > 0)) return false;
  const std::vector<Centre> centres = gridCentres(width, height, params.samples);
  if (centres.empty()) return false;

  const std::vector<Gpu::SampleStatsGPU> stats = gpu_->measureBoxes(image, centres);
  for (size_t i = 0; i < centres.size(); ++i) {
    const Gpu::SampleStatsGPU& s = stats[i];
    if (s.count == 0 || !std::isfinite(s.level) || !std::isfinite(s.red) || !std::isfinite(s.green) ||
        !std::isfinite(s.blue)) {
      continue;
    }
    const float x = static_cast<float>(centres[i].x);
    const float y = static_cast<float>(centres[i].y);
    raw_.push_back({x, y, normalised(x, width), normalised(y, height), s.red, s.green, s.blue, s.level});
  }
  imageMedian_ = median;
  cached_ = true;
  return acceptCached(params);
}

bool BackgroundSampleGenerator::reaccept(const BackgroundSampleParams& params) {
  clearResult();
  if (!cached_) return false;
  return acceptCached(params);
}

bool BackgroundSampleGenerator::acceptCached(const BackgroundSampleParams& params) {
  clearResult();
  const float tolerance = std::max(params.tolerance, 0.0f);
  // Sky boxes lie on a smooth surface whatever the gradient; boxes on stars or nebulae
  // stand above it. Fit the surface to the boxes kept so far, keep the boxes within
  // tolerance x noise above it, and fit again until the kept boxes settle. The noise is
  // the median deviation of all boxes from the surface, with a floor for flat images.
  std::vector<char> kept(raw_.size());
  for (size_t i = 0; i < raw_.size(); ++i) kept[i] = raw_[i].level > 0;
  std::vector<float> residuals(raw_.size(), 0.0f);
  surface_ = LevelSurface();
  medianDeviation_ = 0;
  for (int round = 0; round < kRejectionRounds; ++round) {
    std::vector<LevelSurface::Point> points;
    for (size_t i = 0; i < raw_.size(); ++i) {
      if (kept[i]) points.push_back({raw_[i].nx, raw_[i].ny, raw_[i].level});
    }
    if (points.empty() || !surface_.fit(points)) break;
    std::vector<float> deviations;
    for (size_t i = 0; i < raw_.size(); ++i) {
      residuals[i] = raw_[i].level - surface_.at(raw_[i].nx, raw_[i].ny);
      if (raw_[i].level > 0) deviations.push_back(std::fabs(residuals[i]));
    }
    medianDeviation_ = std::max(medianOf(std::move(deviations)), 1e-6f * std::fabs(imageMedian_));
    bool changed = false;
    for (size_t i = 0; i < raw_.size(); ++i) {
      const char keep = raw_[i].level > 0 && residuals[i] < tolerance * medianDeviation_;
      changed = changed || keep != kept[i];
      kept[i] = keep;
    }
    if (!changed) break;
  }

  for (size_t i = 0; i < raw_.size(); ++i) {
    const RawSample& raw = raw_[i];
    BackgroundSample sample;
    sample.x = raw.x;
    sample.y = raw.y;
    sample.nx = raw.nx;
    sample.ny = raw.ny;
    sample.level = raw.level;
    sample.weight = 1;
    if (kept[i]) {
      sample.red = raw.red;
      sample.green = raw.green;
      sample.blue = raw.blue;
      sample.reason = 0;
      sample.accepted = true;
      accepted_.push_back(sample);
    } else {
      sample.red = sample.green = sample.blue = raw.level;
      sample.reason = 2;
      sample.accepted = false;
      rejected_.push_back(sample);
    }
  }
  return !accepted_.empty();
}

}  // namespace kelvo
