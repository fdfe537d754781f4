/*
 * Builds histograms and value ranges of images on the GPU and reads them back on the host. A range
 * pass writes one GroupRecord per workgroup, and reduceGroups folds them into min_ and max_. count
 * then bins the image between two bounds into Histogram::kBins counts that become histogram_. The
 * robust variants also count sampled key values and build ValueFences from them. When the fences
 * leave part of the range out, they rerun the range pass limited to the fences.
 * percentileAbsRefined narrows a percentile by recounting only the bin that holds it.
 * recordQuartiles records a chain of passes whose result stays in a GPU buffer until
 * readQuartiles.
 */
#include "analyzers/gpuHistogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "analyzers/valueFences.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

// At most this many range groups; larger images give each group more than 256 pixels.
constexpr uint32_t kMaxRangeGroups = 1024;
// The largest group count per dimension that Vulkan guarantees for compute dispatches.
constexpr uint32_t kMaxGroups = 65535;
// One 20-byte GroupRecord per range group.
constexpr uint64_t kGroupsBytes = 20 * kMaxRangeGroups;
constexpr uint64_t kBinsBytes = 4 * Histogram::kBins;
// The quartile chain's counts: 4096 bins of the leading 12 key bits, then 1024 of the
// next 10 bits for each of the two statistics, twice.
constexpr uint64_t kCoarseBytes = 4 * 4096;
constexpr uint64_t kRefinedBytes = 4 * 2 * 1024;
constexpr uint64_t kRangeBytes = 16;
constexpr uint64_t kRefineBytes = 32;
constexpr uint64_t kResultBytes = 16;
constexpr uint64_t kKeySampleBytes = 4 * ValueFences::kBins;
// The robust ranges judge the values from a sample of about this many pixels.
constexpr double kKeySamplePixels = 1 << 18;
constexpr VkBufferUsageFlags kStorage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
constexpr VkBufferUsageFlags kClearedStorage = kStorage | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// One record of the minimum-maximum pass; the luminance's pass also gives the extremes
// of the red, green and blue samples, the others leave them 0.
struct GroupRecord {
  float min;
  float max;
  float channelMin;
  float channelMax;
  // Groups whose count is 0 hold no values, and the reductions skip them.
  uint32_t count;
};
static_assert(sizeof(GroupRecord) == 20);

uint64_t pixelsOf(const Image& image) {
  return static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height());
}

uint32_t groupsFor(uint64_t items, uint64_t perGroup, uint32_t cap) {
  if (items <= perGroup) return 1;
  // Ceiling division capped at cap: 1,000,000 pixels at 256 would need 3907 groups and get 1024.
  return static_cast<uint32_t>(std::min<uint64_t>((items + perGroup - 1) / perGroup, cap));
}

uint32_t rangeGroups(const Image& image) { return groupsFor(pixelsOf(image), 256, kMaxRangeGroups); }

// The quartile passes take 4 x 4 blocks, 1024 blocks per group.
uint32_t blockGroups(const Image& image) {
  // Whole 4 x 4 blocks, rounded up: 6000 x 4000 gives 1500 x 1000 blocks, so 1465 groups.
  const uint64_t blocks = static_cast<uint64_t>((image.width() + 3) / 4) *
                          static_cast<uint64_t>((image.height() + 3) / 4);
  return groupsFor(blocks, 1024, kMaxGroups);
}

}  // namespace

// The buffers come first so that they are released last, after the shaders' own
// destruction has waited for the device.
struct GpuHistogram::Gpu {
  GpuBuffer groups;
  GpuBuffer bins;
  GpuBuffer coarseBins;
  GpuBuffer refinedBins;
  GpuBuffer finalBins;
  GpuBuffer range;
  GpuBuffer refine;
  GpuBuffer result;
  GpuBuffer keyBins;
  GpuBuffer channelKeyBins;

  std::shared_ptr<Shader> minMax;
  std::shared_ptr<Shader> lumaMinMax;
  std::shared_ptr<Shader> binCount;
  std::shared_ptr<Shader> rangeReduce;
  std::shared_ptr<Shader> autoBins;
  std::shared_ptr<Shader> refineRanges;
  std::shared_ptr<Shader> refinedCount;
  std::shared_ptr<Shader> refineNext;
  std::shared_ptr<Shader> results;
  std::shared_ptr<Shader> keySample;
  std::shared_ptr<Shader> lumaKeySample;
  std::shared_ptr<Shader> channelKeySample;
  std::shared_ptr<Shader> minMaxWithin;
  std::shared_ptr<Shader> lumaMinMaxWithin;
};

GpuHistogram::GpuHistogram(GpuContext& context) : context_(context), gpu_(std::make_unique<Gpu>()) {
  Gpu& g = *gpu_;
  g.minMax = Shader::create(context, "histogramMinMax");
  g.lumaMinMax = Shader::create(context, "histogramLumaMinMax");
  g.binCount = Shader::create(context, "histogramBins");
  g.rangeReduce = Shader::create(context, "histogramRange");
  g.autoBins = Shader::create(context, "histogramAutoBins");
  g.refineRanges = Shader::create(context, "histogramRefineRanges");
  g.refinedCount = Shader::create(context, "histogramRefinedBins");
  g.refineNext = Shader::create(context, "histogramRefineNext");
  g.results = Shader::create(context, "histogramResults");
  g.keySample = Shader::create(context, "histogramKeySample");
  g.lumaKeySample = Shader::create(context, "histogramLumaKeySample");
  g.channelKeySample = Shader::create(context, "histogramChannelKeySample");
  g.minMaxWithin = Shader::create(context, "histogramMinMaxWithin");
  g.lumaMinMaxWithin = Shader::create(context, "histogramLumaMinMaxWithin");
}

GpuHistogram::~GpuHistogram() = default;

void GpuHistogram::process(Image& image, int step) {
  // If no range is found, histogram_ stays the empty one findRangeWith left.
  if (findRange(image)) count(image, min_, max_, step);
}

bool GpuHistogram::findRange(Image& image) { return findRangeWith(*gpu_->minMax, "u_input", image); }

bool GpuHistogram::findLumaRange(Image& color) { return findRangeWith(*gpu_->lumaMinMax, "u_image", color); }

bool GpuHistogram::findRangeWith(Shader& pass, const char* inputName, Image& image) {
  // Reset first, so every early return leaves a 0..0 range and an empty histogram.
  min_ = 0;
  max_ = 0;
  histogram_ = {};
  if (image.width() < 1 || image.height() < 1) return false;

  Gpu& g = *gpu_;
  ensureHostBuffer(context_, g.groups, kGroupsBytes);
  const uint32_t groups = rangeGroups(image);
  ComputeDispatch(context_, pass)
      .read(inputName, image)
      .write("u_groups", g.groups, 0, kGroupsBytes)
      .groups(groups)
      .submit();
  // Reads the group records straight from mapped memory after the submission.
  return reduceGroups(groups);
}

void GpuHistogram::channelExtremes(uint32_t groups, float& min, float& max) const {
  // Starts at the infinities, so with no counted group min stays above max.
  min = std::numeric_limits<float>::infinity();
  max = -std::numeric_limits<float>::infinity();
  const auto* records = static_cast<const GroupRecord*>(gpu_->groups.mapped());
  for (uint32_t i = 0; i < groups; ++i) {
    if (records[i].count == 0) continue;
    min = std::min(min, records[i].channelMin);
    max = std::max(max, records[i].channelMax);
  }
}

bool GpuHistogram::reduceGroups(uint32_t groups) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  bool counted = false;
  const auto* records = static_cast<const GroupRecord*>(gpu_->groups.mapped());
  for (uint32_t i = 0; i < groups; ++i) {
    if (records[i].count == 0) continue;
    lo = std::min(lo, records[i].min);
    hi = std::max(hi, records[i].max);
    counted = true;
  }
  // !(lo <= hi) also rejects NaN extremes.
  if (!counted || !(lo <= hi)) return false;
  min_ = lo;
  max_ = hi;
  return true;
}

bool GpuHistogram::findRobustRange(Image& image) {
  Gpu& g = *gpu_;
  return findRobustWith(*g.minMax, *g.keySample, *g.minMaxWithin, "u_input", image, false);
}

bool GpuHistogram::findRobustLumaRange(Image& color) {
  Gpu& g = *gpu_;
  return findRobustWith(*g.lumaMinMax, *g.lumaKeySample, *g.lumaMinMaxWithin, "u_image", color, true);
}

void GpuHistogram::processRobust(Image& image, int step) {
  if (findRobustRange(image)) count(image, min_, max_, step);
}

bool GpuHistogram::findRobustWith(Shader& pass, Shader& sample, Shader& within, const char* inputName,
                                  Image& image, bool color) {
  min_ = 0;
  max_ = 0;
  histogram_ = {};
  if (image.width() < 1 || image.height() < 1) return false;

  Gpu& g = *gpu_;
  ensureHostBuffer(context_, g.groups, kGroupsBytes);
  ensureHostBuffer(context_, g.keyBins, kKeySampleBytes);
  if (color) ensureHostBuffer(context_, g.channelKeyBins, kKeySampleBytes);
  const uint64_t pixels = pixelsOf(image);
  // A step of at least 1 keeps the sample near kKeySamplePixels; images up to 4 x that size are
  // counted pixel by pixel.
  const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(pixels) / kKeySamplePixels)));
  const uint32_t groups = rangeGroups(image);
  // A spike in one channel of a color image moves its luminance far less than the
  // sample itself: the red, green and blue samples are judged among themselves too.
  const auto recordCounts = [&](GpuBatch& batch, int every) {
    recordKeyCounts(batch, sample, inputName, image, every, g.keyBins);
    if (color) recordKeyCounts(batch, *g.channelKeySample, inputName, image, every, g.channelKeyBins);
  };
  // The range pass and the key counts go out in one batch and one submission.
  GpuBatch batch = context_.beginBatch();
  ComputeDispatch(context_, pass)
      .read(inputName, image)
      .write("u_groups", g.groups, 0, kGroupsBytes)
      .groups(groups)
      .record(batch);
  recordCounts(batch, step);
  context_.submit(batch);
  // Fences are judged only after the full range is known, since ValueFences::of takes it as the
  // extent of the counts.
  if (!reduceGroups(groups)) return false;

  float channelMin = 0, channelMax = 0;
  if (color) channelExtremes(groups, channelMin, channelMax);
  ValueFences fences{}, channelFences{};
  const auto judge = [&] {
    fences = ValueFences::of(static_cast<const uint32_t*>(g.keyBins.mapped()), min_, max_);
    channelFences = color ? ValueFences::of(static_cast<const uint32_t*>(g.channelKeyBins.mapped()), channelMin,
                                            channelMax)
                          : ValueFences::open();
    // The range is narrowed when either the values or, for colour, the channel samples have fences
    // inside their extremes.
    return fences.leavesOut(min_, max_) || channelFences.leavesOut(channelMin, channelMax);
  };
  bool leavesOut = judge();
  // Only a sampled count is worth repeating; with step 1 the first judgement stands.
  if (leavesOut && step > 1) {
    // The sample may have missed the pixels that bridge the gap (a bright star's
    // slope): only all of them can tell.
    GpuBatch exact = context_.beginBatch();
    recordCounts(exact, 1);
    context_.submit(exact);
    leavesOut = judge();
  }
  if (!leavesOut) return true;
  // The body lies inside the fences, so the bounded pass finds values; were it to find
  // none, the whole range would stand.
  ComputeDispatch bounded(context_, within);
  bounded.read(inputName, image)
      .write("u_groups", g.groups, 0, kGroupsBytes)
      .uniform("lowest", fences.lowest)
      .uniform("highest", fences.highest);
  if (color) bounded.uniform("channelLowest", channelFences.lowest).uniform("channelHighest", channelFences.highest);
  bounded.groups(groups).submit();
  // reduceGroups assigns only on success, so if the bounded pass finds no values min_ and max_
  // keep the full range.
  reduceGroups(groups);
  return true;
}

void GpuHistogram::recordKeyCounts(GpuBatch& batch, Shader& sample, const char* inputName, Image& image, int step,
                                   GpuBuffer& bins) {
  // The bins are cleared on the host, because the sample pass adds to them.
  std::memset(bins.mapped(), 0, kKeySampleBytes);
  const uint64_t samples = static_cast<uint64_t>((image.width() + step - 1) / step) *
                           static_cast<uint64_t>((image.height() + step - 1) / step);
  ComputeDispatch(context_, sample)
      .read(inputName, image)
      .readWrite("u_bins", bins, 0, kKeySampleBytes)
      .uniform("step", step)
      .groups(groupsFor(samples, 1024, kMaxGroups))
      .record(batch);
}

UnitRange GpuHistogram::findUnitRange(Image& image, ValueScale scale) {
  // A single-channel float image is ranged on its values, anything else on the luminance of its
  // colour.
  if (image.format() == VK_FORMAT_R32_SFLOAT) {
    findRobustRange(image);
  } else {
    findRobustLumaRange(image);
  }
  // After a failed range, min_ and max_ are both 0.
  return UnitRange::of(scale, min_, max_);
}

void GpuHistogram::process(Image& image, float min, float max) {
  min_ = min;
  max_ = max;
  // An empty image or a range that is not increasing, NaN included, keeps the bounds but no
  // counts.
  if (image.width() < 1 || image.height() < 1 || !(min < max)) {
    histogram_ = {min, max, {}};
    return;
  }
  count(image, min, max);
}

void GpuHistogram::fill(Image& image, float min, float max) {
  // Unlike process, it counts with whatever bounds it is given.
  min_ = min;
  max_ = max;
  count(image, min, max);
}

void GpuHistogram::count(Image& image, float min, float max, int step) {
  Gpu& g = *gpu_;
  ensureHostBuffer(context_, g.bins, kBinsBytes);
  std::memset(g.bins.mapped(), 0, kBinsBytes);
  const double span = static_cast<double>(max) - static_cast<double>(min);
  // A span of at most 1e-20 gives invRange 0 rather than a huge or infinite factor.
  const float invRange = span > 1e-20 ? static_cast<float>(1.0 / span) : 0.0f;
  step = std::max(step, 1);
  // Only every step-th pixel in each direction is counted, with sizes rounded up.
  const uint64_t counted = static_cast<uint64_t>((image.width() + step - 1) / step) *
                           static_cast<uint64_t>((image.height() + step - 1) / step);
  const uint32_t groups = groupsFor(counted, 1024, kMaxGroups);

  ComputeDispatch(context_, *g.binCount)
      .read("u_input", image)
      .readWrite("u_bins", g.bins, 0, kBinsBytes)
      .uniform("rangeMin", min)
      .uniform("invRange", invRange)
      .uniform("step", step)
      .groups(groups)
      .submit();

  const auto* counts = static_cast<const uint32_t*>(g.bins.mapped());
  histogram_.min = min;
  histogram_.max = max;
  // Copied out of the mapped buffer, so later counts can reuse it.
  histogram_.bins.assign(counts, counts + Histogram::kBins);
}

float GpuHistogram::percentileAbs(float p) const {
  const double lo = histogram_.min;
  const double span = static_cast<double>(histogram_.max) - lo;
  // With a degenerate span, every percentile is the minimum.
  if (span <= 1e-20) return histogram_.min;
  // Histogram::percentile gives a fraction of the range, which is scaled back to a value.
  return static_cast<float>(lo + histogram_.percentile(p) * span);
}

float GpuHistogram::percentileAbsRefined(Image& image, float p, int iterations) {
  float result = percentileAbs(p);
  if (iterations <= 0 || histogram_.max <= histogram_.min + 1e-20f) return result;

  // Recounting overwrites histogram_, so the original is kept and restored before returning.
  const Histogram kept = histogram_;
  double lo = kept.min;
  double hi = kept.max;
  float q = std::clamp(p, 0.0f, 1.0f);
  for (int round = 1;; ++round) {
    const size_t bins = histogram_.bins.size();
    Histogram::Rank at;
    // If the rank cannot be located, the last result stands.
    if (bins < 2 || !histogram_.findRank(q, at)) break;
    const double steps = static_cast<double>(bins - 1);
    // Bin k spans k / (bins - 1) of the range. With 5 bins over 0..8, bin 2 covers 4 to 6.
    const double binLo = lo + at.bin / steps * (hi - lo);
    const double binHi = std::min(lo + (at.bin + 1) / steps * (hi - lo), hi);
    // A bin too narrow to split further ends the refinement.
    if (binHi - binLo <= 1e-20) break;
    const uint32_t inBin = histogram_.bins[at.bin];
    // The new histogram covers only that bin. For example, rank 37 with 30 values before the bin
    // and 10 in it gives q = (7 + 0.5) / 10 = 0.75.
    count(image, static_cast<float>(binLo), static_cast<float>(binHi));
    // The middle of the rank's share of the bin: rank / count itself, as a float,
    // can land just below the rank when scaled back and pick the value before it.
    q = std::min(static_cast<float>((static_cast<double>(at.rank - at.before) + 0.5) / inBin), 1.0f);
    result = percentileAbs(q);
    if (round >= iterations) break;
    // The next round subdivides this bin's bounds.
    lo = binLo;
    hi = binHi;
  }
  histogram_ = kept;
  return result;
}

void GpuHistogram::recordQuartiles(GpuBatch& batch, Image& image) {
  if (image.width() < 1 || image.height() < 1) return;
  Gpu& g = *gpu_;
  ensureHostBuffer(context_, g.groups, kGroupsBytes);
  // Transfer destination as well, so batch.fill can clear these buffers on the GPU.
  ensureHostBuffer(context_, g.coarseBins, kCoarseBytes, kClearedStorage);
  ensureHostBuffer(context_, g.refinedBins, kRefinedBytes, kClearedStorage);
  ensureHostBuffer(context_, g.finalBins, kRefinedBytes, kClearedStorage);
  ensureHostBuffer(context_, g.range, kRangeBytes);
  ensureHostBuffer(context_, g.refine, kRefineBytes);
  ensureHostBuffer(context_, g.result, kResultBytes);
  const uint32_t rangeGroupCount = rangeGroups(image);
  const uint32_t blockGroupCount = blockGroups(image);

  // The counts start at zero; every pass then waits only for what it reads.
  batch.fill(g.coarseBins.buffer(), 0, kCoarseBytes, 0);
  batch.fill(g.refinedBins.buffer(), 0, kRefinedBytes, 0);
  batch.fill(g.finalBins.buffer(), 0, kRefinedBytes, 0);
  ComputeDispatch(context_, *g.minMax)
      .read("u_input", image)
      .write("u_groups", g.groups, 0, kGroupsBytes)
      .groups(rangeGroupCount)
      .record(batch);
  // Folds the group records on the GPU into u_range, so no host read is needed mid-chain.
  ComputeDispatch(context_, *g.rangeReduce)
      .read("u_groups", g.groups, 0, kGroupsBytes)
      .write("u_range", g.range, 0, kRangeBytes)
      .uniform("groupCount", static_cast<int>(rangeGroupCount))
      .record(batch);
  // First count over 4096 coarse bins within u_range.
  ComputeDispatch(context_, *g.autoBins)
      .read("u_input", image)
      .readWrite("u_bins", g.coarseBins, 0, kCoarseBytes)
      .read("u_range", g.range, 0, kRangeBytes)
      .groups(blockGroupCount)
      .record(batch);
  // Picks the narrower ranges for the next counts from the coarse bins.
  ComputeDispatch(context_, *g.refineRanges)
      .read("u_bins", g.coarseBins, 0, kCoarseBytes)
      .read("u_range", g.range, 0, kRangeBytes)
      .write("u_refine", g.refine, 0, kRefineBytes)
      .record(batch);
  ComputeDispatch(context_, *g.refinedCount)
      .read("u_input", image)
      .readWrite("u_bins", g.refinedBins, 0, kRefinedBytes)
      .read("u_refine", g.refine, 0, kRefineBytes)
      .groups(blockGroupCount)
      .record(batch);
  // Narrows u_refine again from the first refined counts, in place.
  ComputeDispatch(context_, *g.refineNext)
      .read("u_bins", g.refinedBins, 0, kRefinedBytes)
      .readWrite("u_refine", g.refine, 0, kRefineBytes)
      .record(batch);
  // The same counting shader, now into finalBins with the narrowed ranges.
  ComputeDispatch(context_, *g.refinedCount)
      .read("u_input", image)
      .readWrite("u_bins", g.finalBins, 0, kRefinedBytes)
      .read("u_refine", g.refine, 0, kRefineBytes)
      .groups(blockGroupCount)
      .record(batch);
  // Writes four values into result from the final counts, the refined ranges and the range.
  ComputeDispatch(context_, *g.results)
      .read("u_bins", g.finalBins, 0, kRefinedBytes)
      .read("u_refine", g.refine, 0, kRefineBytes)
      .read("u_range", g.range, 0, kRangeBytes)
      .write("u_result", g.result, 0, kResultBytes)
      .record(batch);
}

// Exposed so that GPU work can use the quartiles without a host read.
const GpuBuffer& GpuHistogram::quartileBuffer() const { return gpu_->result; }

std::array<float, 4> GpuHistogram::readQuartiles() const {
  std::array<float, 4> values{};
  // Zeros until recordQuartiles has made the buffer; it holds results only after the batch has
  // run.
  if (!gpu_->result.empty()) std::memcpy(values.data(), gpu_->result.mapped(), sizeof(values));
  return values;
}

}  // namespace kelvo
