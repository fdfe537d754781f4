#pragma once
// GpuHistogram: the distribution of the values of a one-channel GPU image (R32F).
// 1024 bins are counted on the GPU over a given range or over the image's own
// minimum and maximum (found on the GPU), read back, and turned into percentiles on
// the host. The quartile chain records a range search and then selects the lower
// quartile and the median by the bits of the values' order keys (12 bits, then 10
// and 10), so both are exact values of the image whatever its range (a few values of
// 1e30 among values of 1e-3 included); it runs in the caller's batch, leaving four
// floats in a GPU buffer for later passes.
//
// The robust ranges leave out the minority of values that lie far beyond all the
// others (ValueFences: calibration defects): a pass over a sample of the image counts
// its values by the leading bits of their order keys, in the batch of the range pass;
// where the sample shows such values all pixels are counted again, and only an image
// that has them takes a bounded range pass. The luminance's range also leaves out the
// pixels with a red, green or blue sample far beyond all the other samples.
//
// Owns its fourteen shaders and ten mapped buffers (made on first use, grown on
// demand). Only finite values inside the range are counted. One thread at a time:
// buffers are shared between calls; `process`, `fill` and `percentileAbsRefined`
// submit and wait on the calling thread.
#include <vulkan/vulkan.h>

#include <array>
#include <memory>

#include "analyzers/histogram.h"
#include "analyzers/unitRange.h"

namespace kelvo {

class GpuBatch;
class GpuBuffer;
class GpuContext;
class Image;
class Shader;

class GpuHistogram {
public:
  explicit GpuHistogram(GpuContext& context);
  ~GpuHistogram();
  GpuHistogram(const GpuHistogram&) = delete;
  GpuHistogram& operator=(const GpuHistogram&) = delete;

  // The image's range found on the GPU, then `fill` over it; min, max and the counts
  // are zero and empty when the image holds no finite value. With a step above 1 the
  // range is still the whole image's, but only every step-th pixel of every step-th
  // row is counted: percentiles from a sample, extremes exact.
  void process(Image& image, int step = 1);
  // Only the image's range, as `process` finds it, with no counts (one pass where the
  // extremes are all a caller needs); false when it holds no finite value.
  bool findRange(Image& image);
  // The range of the luminance of an RGBA image, as findRange finds it on the "luma"
  // pass's image (Rec. 709 weights, a non-finite luminance as 0), in one pass that
  // makes no luma image.
  bool findLumaRange(Image& color);
  // As findRange and findLumaRange, without the values far beyond all the others
  // (for the luminance, without the pixels with such a red, green or blue sample):
  // the extremes of the rest. The same as those for an image without such values.
  bool findRobustRange(Image& image);
  bool findRobustLumaRange(Image& color);
  // The map into [0, 1] that the display, the Stretch node and the export give the
  // values of a frame of `scale`: UnitRange::of over the robust range of a one-channel
  // image or of the luminance of an RGBA one.
  UnitRange findUnitRange(Image& image, ValueScale scale);
  // As process, over the robust range: values left out are not counted.
  void processRobust(Image& image, int step = 1);
  // `fill` over [min, max]; with min not below max only the range is kept.
  void process(Image& image, float min, float max);
  // Counts the values in [min, max] into 1024 bins.
  void fill(Image& image, float min, float max);

  // The value at cumulative fraction p of the last histogram.
  float percentileAbs(float p) const;
  // As percentileAbs, narrowed by counting the bin that holds it again, up to
  // `iterations` times. The histogram is left as it was.
  float percentileAbsRefined(Image& image, float p, int iterations);

  // Records the quartile chain into an open batch; nothing for an empty image. The
  // result buffer then holds the lower quartile, the median, the minimum and the
  // maximum of the finite values (zeros when there is none).
  void recordQuartiles(GpuBatch& batch, Image& image);
  // The 16-byte result buffer, for binding in a later pass of the same batch (empty
  // until the first recording).
  const GpuBuffer& quartileBuffer() const;
  // The result after the batch has completed; zeros when it was never made.
  std::array<float, 4> readQuartiles() const;

  float min() const { return min_; }
  float max() const { return max_; }
  const Histogram& histogram() const { return histogram_; }

private:
  struct Gpu;

  void count(Image& image, float min, float max, int step = 1);
  // findRange's pass, `pass` reading `image` as `inputName`.
  bool findRangeWith(Shader& pass, const char* inputName, Image& image);
  // The robust range: `pass` with the key sample `sample` in one batch, then `within`
  // over the fences when they leave values out; for a `color` image also the fences
  // of its red, green and blue samples.
  bool findRobustWith(Shader& pass, Shader& sample, Shader& within, const char* inputName, Image& image,
                      bool color);
  // Records `sample` counting the order keys of every step-th pixel of every step-th
  // row into `bins`, cleared first.
  void recordKeyCounts(GpuBatch& batch, Shader& sample, const char* inputName, Image& image, int step,
                       GpuBuffer& bins);
  // min_ and max_ from the first `groups` group records; false when none counted.
  bool reduceGroups(uint32_t groups);
  // The extremes of the color samples in the luminance's records.
  void channelExtremes(uint32_t groups, float& min, float& max) const;

  float min_ = 0;
  float max_ = 0;
  GpuContext& context_;
  Histogram histogram_;
  std::unique_ptr<Gpu> gpu_;
};

}  // namespace kelvo
