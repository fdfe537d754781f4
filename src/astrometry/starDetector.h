#pragma once
// StarDetector: finds the stars of a GPU image as one chain of compute passes in one
// GpuBatch (luminance, its sky measured on a coarse mesh and flattened, separable
// Gaussian blur, noise from the flattened luminance's quartiles, peaks above the
// detection level, candidates, one Gaussian fit per candidate, pieces of lines such
// as diffraction spikes rejected) and returns them ranked best first, with the frame's
// FWHM measured on its isolated, unsaturated single stars. Peaks and candidates live in the cells of the peak grid; when
// there are more candidates than fit records, the brightest of the whole frame are
// fitted. They reach the fits in the cells' order, and ranking ties end at the
// position: the same image gives the same stars, bit for bit, however the GPU orders
// its work.
//
// Owns its histogram, thirteen shaders, three pooled scratch images of the input's
// size and three small ones of the sky mesh (kept until releaseScratch, a size change
// or destruction) and eight mapped buffers that only grow. One thread at a time: every detection reuses them. `record` and
// `collect` form a pair around the completion of the caller's batch.
#include <cstdint>
#include <memory>
#include <vector>

#include "astrometry/star.h"
#include "gpu/gpuBuffer.h"
#include "gpu/imageRef.h"

namespace kelvo {

class GpuBatch;
class GpuContext;
class GpuHistogram;
class Image;
class Shader;

// The normalised Gaussian kernel of the blur: 2r + 1 weights, r = floor(2 sigma)
// held to 1..32; [0, 1, 0] when sigma is not above 1e-6 (NaN counts as 0).
std::vector<float> starBlurWeights(float sigma);

// Cells of the peak grid: ceil(w / c) * ceil(h / c) with c = max(radius, 0) + 1.
uint64_t starPeakCells(int width, int height, int radius);

// Candidate and fit records one detection may write for a star limit.
int32_t starOutputCount(int32_t maxStars);

// min(fwhmMinor / max(fwhm, 1e-6), 1) for a measured star, else 0.
float starRoundness(const Star& star);

// Best first: rank key ascending, then flux descending, then roundness descending,
// then by position (y, then x) and the fit's shape, so no tie depends on input order.
void rankStars(std::vector<Star>& stars);

class StarDetector {
public:
  // Loads the thirteen shaders; a missing shader throws as shader creation throws.
  explicit StarDetector(GpuContext& context);
  ~StarDetector();
  StarDetector(const StarDetector&) = delete;
  StarDetector& operator=(const StarDetector&) = delete;

  // Records the detection into the caller's open batch; false, with nothing
  // recorded, for an empty image, a batch that cannot record, or a peak grid too
  // large for the device. `image` is RGBA32F: a color image, or with `cfa` a raw
  // mosaic (value in red) whose red photosite is at (phaseX, phaseY).
  bool record(GpuBatch& batch, Image& image, bool cfa, int phaseX, int phaseY);
  // The result of the last `record`, once its batch has completed.
  StarDetection collect();

  StarDetection extract(Image& image);
  StarDetection extractCfa(Image& image, int phaseX, int phaseY);
  // Begins, records, submits and waits; an all-zero result when nothing was recorded.
  StarDetection extract(Image& image, bool cfa, int phaseX, int phaseY);

  void releaseScratch();

  // Largest peak grid this device allows (see record).
  uint64_t peakCellLimit() const { return peakCellLimit_; }

  // Parameters, set before a detection.
  float blurSigma = 2.0f;
  float density = 0.001f;
  float saturationThreshold = 0.7f;
  float saturationRange = 0.1f;
  int32_t maxBoxRadius = 200;
  int32_t radius = 5;
  float thresholdSigma = 5.0f;
  int32_t maxStars = 2000;

private:
  void recordPasses(GpuBatch& batch, Image& image, bool cfa, int phaseX, int phaseY,
                    int blurRadius, int32_t cellCount, int32_t outputCount);
  // Measures the sky of `luma` on the mesh and writes the flattened luminance to `out`.
  void recordFlatten(GpuBatch& batch, Image& luma, Image& out);
  // Replaces a mapped buffer smaller than `bytes`; the buffers only grow.
  void grow(GpuBuffer& buffer, uint64_t bytes,
            VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

  GpuContext& context_;
  std::unique_ptr<GpuHistogram> histogram_;
  ImageRef luminance_;
  ImageRef horizontal_;
  ImageRef smoothed_;
  ImageRef skyBlocks_;
  ImageRef skyCells_;
  ImageRef skyMesh_;
  std::shared_ptr<Shader> luma_;
  std::shared_ptr<Shader> cfaLuma_;
  std::shared_ptr<Shader> skyBlocksPass_;
  std::shared_ptr<Shader> skyCellsPass_;
  std::shared_ptr<Shader> skyMeshPass_;
  std::shared_ptr<Shader> flatten_;
  std::shared_ptr<Shader> blurHorizontal_;
  std::shared_ptr<Shader> blurVertical_;
  std::shared_ptr<Shader> peakGather_;
  std::shared_ptr<Shader> peakDispatch_;
  std::shared_ptr<Shader> candidates_;
  std::shared_ptr<Shader> candidateOrder_;
  std::shared_ptr<Shader> fit_;
  GpuBuffer skyLevel_;  // the mesh's mean level
  GpuBuffer weights_;
  GpuBuffer counter_;
  GpuBuffer peaks_;  // one 32-byte record per peak cell: its peak, then its candidate
  GpuBuffer brightness_;  // candidates counted in each brightness bin
  GpuBuffer saved_;
  GpuBuffer candidateList_;
  GpuBuffer fits_;
  int32_t outputCount_ = 0;
  uint64_t peakCellLimit_ = 0;
  // Buffers replaced since the last collect: a recording made before the
  // replacement may still be waiting in the caller's batch.
  std::vector<GpuBuffer> retired_;
};

}  // namespace kelvo
