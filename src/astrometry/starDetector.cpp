/*
 * Runs star detection on the GPU in two steps. `record` queues a fixed chain of compute passes
 * into the caller's open batch: luminance, sky-mesh flattening, a two-pass blur, quartiles, peak
 * gathering, candidates, brightness-ordered selection and fits. `collect` runs once that batch has
 * completed and turns the mapped fit records into ranked Star values and a frame FWHM. Scratch
 * images are pooled and kept while the input size stays the same. Mapped buffers only grow, and a
 * replaced buffer waits in retired_ until the next collect. The free functions size the kernel,
 * the peak grid and the output lists, and fix the order of stars.
 */
#include "astrometry/starDetector.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "analyzers/gpuHistogram.h"
#include "astrometry/starFwhm.h"
#include "common/error.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {

namespace {

// A peak cell's record: its peak, then its candidate, as "starCandidates" leaves it.
constexpr uint64_t kCellBytes = 32;
constexpr uint64_t kCandidateBytes = 32;
constexpr uint64_t kFitBytes = 48;
constexpr uint32_t kCandidateGroup = 256;  // local size of "starCandidates"
constexpr uint32_t kFitGroup = 64;         // local size of "starFit"
// Candidates' brightness bins, as starCommon.glsl counts them.
constexpr uint64_t kBrightnessBins = 8192;
// The cell of the default radius (5): the peak grid of the largest image is sized by it.
constexpr uint64_t kDefaultCell = 6;
// A sky mesh cell is 8 x 8 blocks of 8 x 8 samples, about a pixel apart: near the
// scale of sep's and Source Extractor's meshes, much larger than a star.
constexpr int kSkySamples = 64;
constexpr uint32_t kSkyCellGroup = 8;  // local size of "starBackgroundCells", per axis

// The fit record as "starFit" writes it.
struct FitRecord {
  // Eleven 4-byte fields with no padding, 48 bytes in all. collect copies each record byte for
  // byte, so this order must match what starFit writes.
  float x, y, flux, fwhm, fwhmMinor, fitExtra, rankNumerator;
  uint32_t fitted, accepted;
  float background, amplitude;
  uint32_t flags;  // kFitSaturated, kFitOnLine, then the iterations
};
// collect reads bit 0 into the frame FWHM's fits; bit 1 only counts rejected fits in the log.
constexpr uint32_t kFitSaturated = 1;
constexpr uint32_t kFitOnLine = 2;
static_assert(sizeof(FitRecord) == kFitBytes);

// Ceiling division: 300 items in groups of 256 give 2 groups, and 0 items give 0.
uint32_t groups(uint64_t items, uint32_t size) {
  return static_cast<uint32_t>((items + size - 1) / size);
}

// The largest peak grid the device can hold and dispatch: the grid of its largest
// image at the default radius, within one storage-buffer binding of cell records and
// one row of candidate work groups.
uint64_t devicePeakCellLimit(GpuContext& context) {
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(context.physicalDevice(), &properties);
  // Cells along one side of a square image of the largest size. For example, 16384 pixels give
  // 2731 cells a side, about 7.46 million cells.
  const uint64_t side = (context.limits().maxImageDimension2D + kDefaultCell - 1) / kDefaultCell;
  uint64_t limit = side * side;
  // At 32 bytes per cell record, the whole peaks_ range must fit one storage-buffer binding.
  limit = std::min<uint64_t>(limit, context.limits().maxStorageBufferRange / kCellBytes);
  // starCandidates dispatches one invocation per cell in 256-wide groups along x only, so the x
  // group limit also bounds the cells.
  limit = std::min<uint64_t>(limit, uint64_t(properties.limits.maxComputeWorkGroupCount[0]) *
                                        kCandidateGroup);
  // The cell count reaches the shaders as an int32 uniform.
  return std::min<uint64_t>(limit, std::numeric_limits<int32_t>::max());
}

// Cells of the sky mesh along a side of `size` pixels: about one per 64, at least one.
int skyCells(int size) {
  // For example, 1000 pixels give 16 cells (15.625 rounded), and 20 pixels give 1.
  return std::max(1, static_cast<int>(std::lround(double(size) / kSkySamples)));
}

}  // namespace

std::vector<float> starBlurWeights(float sigma) {
  const float s = sigma > 0 ? sigma : 0.0f;  // NaN too
  // Sigma 2 gives r = 4 and nine weights, sigma 0.7 gives floor(1.4) = 1, and sigma 20 is capped
  // at r = 32 with 65 weights.
  int r = static_cast<int>(std::min(std::floor(2.0f * s), 32.0f));
  // Radii 0 and 1 both become 1, so the kernel always has at least three taps.
  if (r < 2) r = 1;
  std::vector<float> weights(2 * r + 1, 0.0f);
  // Avoids dividing by a zero variance in the exponent.
  if (s <= 1e-6f) {
    weights[r] = 1;
    return weights;
  }
  // Summed in double and divided by the sum so the truncated kernel adds to 1 and keeps the
  // image's level.
  std::vector<double> exact(weights.size());
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    exact[i + r] = std::exp(-double(i) * i / (2.0 * double(s) * s));
    sum += exact[i + r];
  }
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(exact[i] / sum);
  return weights;
}

// c is the cell side. Radius 5 gives 6-pixel cells, so 100 x 50 pixels give 17 * 9 = 153 cells. A
// negative radius gives 1-pixel cells.
uint64_t starPeakCells(int width, int height, int radius) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t c = uint64_t(std::max(radius, 0)) + 1;
  return ((uint64_t(width) + c - 1) / c) * ((uint64_t(height) + c - 1) / c);
}

// A floor of 4096 records below 128 stars, otherwise 32 per star up to 65536. 32 * 128 is already
// 4096, the default 2000 gives 64000, and 3000 is capped at 65536.
int32_t starOutputCount(int32_t maxStars) {
  if (maxStars < 128) return 4096;
  return static_cast<int32_t>(std::min<int64_t>(32 * int64_t(maxStars), 65536));
}

// A zero, negative or non-finite width gives 0, so such stars sort after round ones of equal key
// and flux. A positive width below 1e-6 is raised to 1e-6 before dividing.
float starRoundness(const Star& star) {
  if (star.fwhmMinor > 0 && std::isfinite(star.fwhmMinor) && std::isfinite(star.fwhm) &&
      star.fwhm > 0) {
    return std::min(star.fwhmMinor / std::max(star.fwhm, 1e-6f), 1.0f);
  }
  return 0;
}

void rankStars(std::vector<Star>& stars) {
  // Keys are never NaN and a NaN flux sorts as the faintest, so the order is strict.
  // Ties end at the position (and the widths), so the order the stars came in, which
  // a GPU may change from run to run, never shows.
  const auto position = [](float v) {
    return std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
  };
  std::sort(stars.begin(), stars.end(), [&](const Star& a, const Star& b) {
    // Stars with unusable flux all share the key +infinity, so among themselves they order by
    // flux, roundness and position.
    const float ka = rankKey(a), kb = rankKey(b);
    if (ka != kb) return ka < kb;
    const float fa = orderFlux(a), fb = orderFlux(b);
    if (fa != fb) return fa > fb;
    const float ra = starRoundness(a), rb = starRoundness(b);
    if (ra != rb) return ra > rb;
    // The tie-break compares y, x, fwhm and fitExtra in turn, through std::array's lexicographic
    // operator<.
    const std::array<float, 4> ta = {position(a.y), position(a.x), position(a.fwhm), position(a.fitExtra)};
    const std::array<float, 4> tb = {position(b.y), position(b.x), position(b.fwhm), position(b.fitExtra)};
    return ta < tb;
  });
}

// Both blur directions load gaussBlur as separate shader objects. The device's peak-grid limit is
// computed once here.
StarDetector::StarDetector(GpuContext& context)
    : context_(context),
      histogram_(std::make_unique<GpuHistogram>(context)),
      luma_(Shader::create(context, "luma")),
      cfaLuma_(Shader::create(context, "cfaLuma")),
      skyBlocksPass_(Shader::create(context, "starBackgroundBlocks")),
      skyCellsPass_(Shader::create(context, "starBackgroundCells")),
      skyMeshPass_(Shader::create(context, "starBackgroundMesh")),
      flatten_(Shader::create(context, "starFlatten")),
      blurHorizontal_(Shader::create(context, "gaussBlur")),
      blurVertical_(Shader::create(context, "gaussBlur")),
      peakGather_(Shader::create(context, "starPeakGather")),
      peakDispatch_(Shader::create(context, "starPeakDispatch")),
      candidates_(Shader::create(context, "starCandidates")),
      candidateOrder_(Shader::create(context, "starCandidateOrder")),
      fit_(Shader::create(context, "starFit")),
      peakCellLimit_(devicePeakCellLimit(context)) {}

StarDetector::~StarDetector() = default;

void StarDetector::grow(GpuBuffer& buffer, uint64_t bytes, VkBufferUsageFlags usage) {
  // A recording in the caller's batch may still use the smaller buffer.
  if (!buffer.empty() && buffer.size() < bytes) retired_.push_back(std::move(buffer));
  // Only a non-empty buffer that is too small is parked in retired_, which collect clears.
  // ensureHostBuffer then sizes this one for `bytes`.
  ensureHostBuffer(context_, buffer, bytes, usage);
}

bool StarDetector::record(GpuBatch& batch, Image& image, bool cfa, int phaseX, int phaseY) {
  // Zeroed first, so a collect after a refused record returns an empty result rather than stale
  // fits.
  outputCount_ = 0;
  const int w = image.width(), h = image.height();
  // A submitted batch still holds its command buffer, but nothing may be added to it.
  if (w <= 0 || h <= 0 || batch.commandBuffer() == VK_NULL_HANDLE ||
      batch.state() != GpuBatch::kOpen) {
    return false;
  }
  // Checked after the cheap refusals: a wrong format throws instead of returning false.
  if (image.format() != VK_FORMAT_R32G32B32A32_SFLOAT) {
    throw error_t("star detection needs an RGBA32F image");
  }

  // Scratch images are acquired again only when the size changes. The sky-mesh images follow w and
  // h, so they change with them.
  if (!luminance_ || luminance_->width() != w || luminance_->height() != h) {
    releaseScratch();
    ImagePool& pool = context_.images();
    luminance_ = pool.acquireRef("stars.luminance", w, h, VK_FORMAT_R32_SFLOAT);
    horizontal_ = pool.acquireRef("stars.horizontal", w, h, VK_FORMAT_R32_SFLOAT);
    smoothed_ = pool.acquireRef("stars.smoothed", w, h, VK_FORMAT_R32_SFLOAT);
    const int cellsX = skyCells(w), cellsY = skyCells(h);
    // Each mesh cell holds 8 x 8 blocks. For example, 16 x 16 cells for a 1000 x 1000 frame give a
    // 128 x 128 block image.
    skyBlocks_ = pool.acquireRef("stars.skyBlocks", 8 * cellsX, 8 * cellsY, VK_FORMAT_R32_SFLOAT);
    skyCells_ = pool.acquireRef("stars.skyCells", cellsX, cellsY, VK_FORMAT_R32_SFLOAT);
    skyMesh_ = pool.acquireRef("stars.skyMesh", cellsX, cellsY, VK_FORMAT_R32_SFLOAT);
  }

  // The grid is counted at the current radius, while the device limit assumes the default radius;
  // a smaller radius can exceed it.
  const uint64_t cells = starPeakCells(w, h, radius);
  if (cells == 0 || cells > peakCellLimit_) {
    log_file::global().warning("[star-detector] peak list does not fit %dx%d radius=%d", w, h,
                               radius);
    return false;
  }
  // Each of these holds one 32-bit value: the peak counter, the saved count and the sky level.
  grow(counter_, 4);
  grow(saved_, 4);
  grow(skyLevel_, 4);
  // Cleared on the GPU before every detection: a cell without a peak stays empty.
  grow(peaks_, cells * kCellBytes,
       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  grow(brightness_, kBrightnessBins * 4,
       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);

  // The candidate and fit lists share one record count; the fit pass never reads past it.
  const int32_t outputCount = starOutputCount(maxStars);
  grow(candidateList_, uint64_t(outputCount) * kCandidateBytes);
  grow(fits_, uint64_t(outputCount) * kFitBytes);

  const std::vector<float> weights = starBlurWeights(blurSigma);
  grow(weights_, weights.size() * sizeof(float));
  // Written through the mapping before submission. The batch must complete and be collected before
  // the next record, or the weights and the zeroed counter it uses are overwritten.
  std::memcpy(weights_.mapped(), weights.data(), weights.size() * sizeof(float));
  std::memset(counter_.mapped(), 0, 4);

  // The blur radius comes back from the kernel length: nine weights give 4.
  recordPasses(batch, image, cfa, phaseX, phaseY, static_cast<int>(weights.size() / 2),
               static_cast<int32_t>(cells), outputCount);
  // Set only once every pass is recorded, so collect reads fits only after a full record.
  outputCount_ = outputCount;
  return true;
}

void StarDetector::recordPasses(GpuBatch& batch, Image& image, bool cfa, int phaseX, int phaseY,
                                int blurRadius, int32_t cellCount, int32_t outputCount) {
  const int w = image.width(), h = image.height();
  Image& luminance = *luminance_;
  Image& horizontal = *horizontal_;
  Image& smoothed = *smoothed_;

  // The raw luminance goes to the horizontal blur's image, free until the blur.
  ComputeDispatch luma(context_, cfa ? *cfaLuma_ : *luma_);
  // A mosaic is read as u_raw with its red phase. The dispatch covers the input image.
  luma.read(cfa ? "u_raw" : "u_image", image).write("u_luma", horizontal).over(image);
  if (cfa) luma.uniform("phaseX", phaseX).uniform("phaseY", phaseY);
  luma.record(batch);
  // Flattening reads the raw luminance from horizontal and writes luminance_, which frees
  // horizontal for the first blur pass.
  recordFlatten(batch, horizontal, luminance);

  // Binds only this kernel's weights, because weights_ may still be larger from an earlier, wider
  // kernel.
  const uint64_t weightBytes = uint64_t(2 * blurRadius + 1) * sizeof(float);
  auto blur = [&](Shader& shader, Image& source, Image& target, int dirX, int dirY) {
    ComputeDispatch(context_, shader)
        .read("u_image", source)
        .write("u_out", target)
        .read("u_weights", weights_, 0, weightBytes)
        .uniform("radius", blurRadius)
        .uniform("sampleRgb", 0)
        .uniform("width", w)
        .uniform("height", h)
        .uniform("dirX", dirX)
        .uniform("dirY", dirY)
        .over(target)
        .record(batch);
  };
  // The separable Gaussian runs horizontally into horizontal, then vertically into smoothed.
  blur(*blurHorizontal_, luminance, horizontal, 1, 0);
  blur(*blurVertical_, horizontal, smoothed, 0, 1);

  // The noise comes from the flattened luminance itself: the blur would hide it.
  histogram_->recordQuartiles(batch, luminance);
  // u_stats binds the first 16 bytes of the quartile buffer in the peak, candidate and fit passes.
  const GpuBuffer& stats = histogram_->quartileBuffer();
  const uint64_t cellBytes = uint64_t(cellCount) * kCellBytes;

  // Every cell starts empty (all bits set: no peak), every brightness bin at 0.
  batch.fill(peaks_.buffer(), 0, cellBytes, 0xffffffffu);
  batch.fill(brightness_.buffer(), 0, kBrightnessBins * 4, 0);
  // Gather, dispatch, candidates, order and fit run in this order. Each reads the counter, cells
  // or bins that an earlier pass left.
  ComputeDispatch(context_, *peakGather_)
      .read("u_image", smoothed)
      .readWrite("u_counter", counter_, 0, 4)
      .write("u_peaks", peaks_, 0, cellBytes)
      .read("u_stats", stats, 0, 16)
      .uniform("radius", radius)
      .uniform("width", w)
      .uniform("height", h)
      .uniform("border", radius)
      .uniform("peakCap", cellCount)
      .uniform("thresholdSigma", thresholdSigma)
      .over(smoothed)
      .record(batch);

  // Runs after the gather has counted. Its 4-byte saved_ value is what collect logs as peaks.
  ComputeDispatch(context_, *peakDispatch_)
      .readWrite("u_counter", counter_, 0, 4)
      .write("u_saved", saved_, 0, 4)
      .uniform("peakCap", cellCount)
      .record(batch);

  // One invocation per peak cell in 256-wide groups, hence that bound in devicePeakCellLimit.
  // minNeighbors is 3 for a mosaic and 8 otherwise.
  ComputeDispatch(context_, *candidates_)
      .read("u_smooth", smoothed)
      .read("u_mono", luminance)
      .readWrite("u_counter", counter_, 0, 4)
      .readWrite("u_peaks", peaks_, 0, cellBytes)
      .read("u_stats", stats, 0, 16)
      .readWrite("u_bins", brightness_, 0, kBrightnessBins * 4)
      .uniform("width", w)
      .uniform("height", h)
      .uniform("border", radius)
      .uniform("thresholdSigma", thresholdSigma)
      .uniform("minNeighbors", cfa ? 3 : 8)
      .uniform("cellCount", cellCount)
      .uniform("density", density)
      .uniform("maxBoxRadius", maxBoxRadius)
      .uniform("saturationThreshold", saturationThreshold)
      .uniform("saturationRange", saturationRange)
      .groups(groups(uint64_t(cellCount), kCandidateGroup))
      .record(batch);

  // The fits take the brightest candidates of the whole frame in the cells' order,
  // whatever order they were found in.
  ComputeDispatch(context_, *candidateOrder_)
      .read("u_peaks", peaks_, 0, cellBytes)
      .read("u_bins", brightness_, 0, kBrightnessBins * 4)
      .write("u_out", candidateList_, 0, uint64_t(outputCount) * kCandidateBytes)
      .uniform("cellCount", cellCount)
      .uniform("maxOut", outputCount)
      .groups(1)
      .record(batch);

  // One invocation per output record in 64-wide groups. isColor is 1 only for input that is not
  // CFA, and a non-positive or NaN blurSigma is passed as 0.
  ComputeDispatch(context_, *fit_)
      .read("u_mono", luminance)
      .read("u_smooth", smoothed)
      .read("u_counter", counter_, 0, 4)
      .read("u_candidates", candidateList_, 0, uint64_t(outputCount) * kCandidateBytes)
      .write("u_fits", fits_, 0, uint64_t(outputCount) * kFitBytes)
      .read("u_stats", stats, 0, 16)
      .uniform("width", w)
      .uniform("height", h)
      .uniform("maxOut", outputCount)
      .uniform("thresholdSigma", thresholdSigma)
      .uniform("isColor", cfa ? 0 : 1)
      .uniform("blurSigma", blurSigma > 0 ? blurSigma : 0.0f)
      .groups(groups(uint64_t(outputCount), kFitGroup))
      .record(batch);
}

void StarDetector::recordFlatten(GpuBatch& batch, Image& luma, Image& out) {
  const int w = luma.width(), h = luma.height();
  Image& blocks = *skyBlocks_;
  Image& cells = *skyCells_;
  Image& mesh = *skyMesh_;
  const int cellsX = cells.width(), cellsY = cells.height();
  // Sample spacing in pixels. For example, 1000 pixels over 16 cells give 1000 / 1024, about 0.98,
  // so 64 samples span each cell.
  ComputeDispatch(context_, *skyBlocksPass_)
      .read("u_luma", luma)
      .write("u_blocks", blocks)
      .uniform("width", w)
      .uniform("height", h)
      .uniform("step", vec2{float(double(w) / (kSkySamples * cellsX)),
                            float(double(h) / (kSkySamples * cellsY))})
      .over(blocks)
      .record(batch);
  // 8 x 8 groups of invocations cover the cellsX x cellsY cells.
  ComputeDispatch(context_, *skyCellsPass_)
      .read("u_blocks", blocks)
      .write("u_cells", cells)
      .groups(groups(uint64_t(cellsX), kSkyCellGroup), groups(uint64_t(cellsY), kSkyCellGroup))
      .record(batch);
  // A single group over the whole mesh, which also writes the one frame-wide level that flattening
  // reads.
  ComputeDispatch(context_, *skyMeshPass_)
      .read("u_cells", cells)
      .write("u_mesh", mesh)
      .write("u_level", skyLevel_, 0, 4)
      .uniform("cellsX", cellsX)
      .uniform("cellsY", cellsY)
      .groups(1)
      .record(batch);
  // cellsPerPixel maps pixels to mesh coordinates: 16 cells over 1000 pixels give 0.016.
  ComputeDispatch(context_, *flatten_)
      .read("u_luma", luma)
      .read("u_mesh", mesh)
      .read("u_level", skyLevel_, 0, 4)
      .write("u_out", out)
      .uniform("width", w)
      .uniform("height", h)
      .uniform("cellsPerPixel", vec2{float(double(cellsX) / w), float(double(cellsY) / h)})
      .over(out)
      .record(batch);
}

StarDetection StarDetector::collect() {
  StarDetection result;
  result.sigma = blurSigma;
  result.thresholdSigma = thresholdSigma;
  // A refused or missing record gives only sigma and thresholdSigma, with ok false.
  if (outputCount_ <= 0 || counter_.empty() || saved_.empty() || fits_.empty()) {
    return result;
  }
  // The batch has completed by now, so buffers retired by grow are no longer in use.
  retired_.clear();
  const std::array<float, 4> quartiles = histogram_->readQuartiles();
  // The 0.67448974 divisor turns the gap between quartiles[0] and the median quartiles[1] into a
  // normal sigma. For example, a median of 0.10 and quartiles[0] of 0.0966 give noise of about
  // 0.00504 and, at 5 sigma, a threshold of about 0.125.
  result.noise = std::max((quartiles[1] - quartiles[0]) / 0.67448974f, 1e-6f);
  result.threshold = quartiles[1] + thresholdSigma * result.noise;

  uint32_t counted = 0, peaks = 0;
  std::memcpy(&counted, counter_.mapped(), 4);
  std::memcpy(&peaks, saved_.mapped(), 4);
  // The GPU counter can exceed the number of records written, so only the first outputCount are
  // read.
  result.candidates = std::min(counted, static_cast<uint32_t>(outputCount_));
  const auto* records = static_cast<const uint8_t*>(fits_.mapped());
  int rejected = 0, failed = 0, onLines = 0;
  result.stars.reserve(result.candidates);
  std::vector<StarFit> fits;
  fits.reserve(result.candidates);
  for (uint32_t i = 0; i < result.candidates; ++i) {
    FitRecord r;
    // Copied out of the mapped bytes rather than cast, with the layout held by FitRecord's
    // static_assert.
    std::memcpy(&r, records + uint64_t(i) * kFitBytes, sizeof r);
    // Unfitted records reach neither the stars nor the frame FWHM. Fitted but rejected ones still
    // go to frameFwhm, where they can crowd an accepted star.
    if (r.fitted == 0) {
      ++failed;
      continue;
    }
    fits.push_back({r.x, r.y, r.fwhm, r.fwhmMinor, r.amplitude, (r.flags & kFitSaturated) != 0, r.accepted != 0});
    if (r.accepted == 0) {
      ++rejected;
      onLines += (r.flags & kFitOnLine) != 0;
    } else {
      Star star;
      star.x = r.x;
      star.y = r.y;
      star.flux = r.flux;
      star.rankNumerator = r.rankNumerator;
      star.fwhmMinor = r.fwhmMinor;
      star.fwhm = r.fwhm;
      star.fitExtra = r.fitExtra;
      result.stars.push_back(star);
    }
  }
  // Ranked before truncating, so maxStars keeps the best stars.
  rankStars(result.stars);
  // A negative limit keeps no star rather than asking for a negative size.
  const size_t keep = static_cast<size_t>(std::max(maxStars, 0));
  if (result.stars.size() > keep) result.stars.resize(keep);
  result.ok = !result.stars.empty();
  // frameFwhm sees every fitted record, even those cut by maxStars; the fallback median uses only
  // the stars kept.
  result.fwhm = frameFwhm(fits);
  const bool fromSingleStars = result.fwhm > 0;
  if (!fromSingleStars) result.fwhm = medianStarFwhm(result.stars);
  log_file::global().message(
      "[star-detector] peaks=%u sigma=%.3f thrSigma=%.2f noise=%.6f thr=%.6f max=%d cand=%d "
      "kept=%zu reject=%d fail=%d",
      peaks, result.sigma, result.thresholdSigma, result.noise, result.threshold, maxStars,
      static_cast<int>(result.candidates), result.stars.size(), rejected, failed);
  log_file::global().message("[star-detector] fwhm=%.3f from %s, %d pieces of lines rejected", result.fwhm,
                             fromSingleStars ? "isolated unsaturated stars" : "all stars kept", onLines);
  return result;
}

// Colour input, so no mosaic phase is used.
StarDetection StarDetector::extract(Image& image) {
  return extract(image, false, 0, 0);
}

StarDetection StarDetector::extractCfa(Image& image, int phaseX, int phaseY) {
  return extract(image, true, phaseX, phaseY);
}

StarDetection StarDetector::extract(Image& image, bool cfa, int phaseX, int phaseY) {
  GpuBatch batch = context_.beginBatch();
  if (!record(batch, image, cfa, phaseX, phaseY)) return StarDetection{};
  context_.submit(batch);
  // collect reads the mapped results straight after submit, so submit must have finished the
  // batch.
  return collect();
}

// Releases only the pooled images. Buffers, shaders and outputCount_ remain, so collect still
// reads the last fits, and the next record acquires new images because luminance_ is empty.
void StarDetector::releaseScratch() {
  luminance_.reset();
  horizontal_.reset();
  smoothed_.reset();
  skyBlocks_.reset();
  skyCells_.reset();
  skyMesh_.reset();
}

}  // namespace kelvo
