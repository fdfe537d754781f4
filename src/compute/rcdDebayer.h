#pragma once
// RcdDebayer: turns a Bayer mosaic (one value per pixel, in the red channel of an
// RGBA float image) into an RGBA float color image with ratio-corrected demosaicing:
// the "rcdDebayer" compute pass; then "rcdHoleTiles" lists the 16 x 16 tiles where
// sites without data (NaN: calibration holes, dead photosites) left pixels with data
// without a result, and "rcdHoles" demosaics those tiles again, one work group each,
// over a mosaic filled around such sites, so that a site without data costs only its
// own pixel (NaN). A mosaic without holes costs the listing two reads per pixel.
//
// Owns its cache: the result image and the tile list (reused for every mosaic of the
// same size, so each returned reference points to the image the next run overwrites;
// every batch a run is recorded into keeps the list alive), the shaders and the
// learned chunk size, which survives releaseScratch. Invariant: the remembered size is
// the result image's size, 0 x 0 when there is none. One owner, one thread at a time:
// the shader's bindings and uniforms are shared by all calls.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>

#include "gpu/gpuChunks.h"
#include "gpu/imageRef.h"

namespace kelvo {

class ComputeDispatch;
class GpuBatch;
class GpuBuffer;
class GpuContext;
class Image;
class ImagePool;
class Shader;

class RcdDebayer {
public:
  struct Cache {
    ImageRef result;
    std::shared_ptr<Shader> shader;
    std::shared_ptr<Shader> holeTilesShader;
    std::shared_ptr<Shader> holesShader;
    // The group counts of "rcdHoles" and the tiles it demosaics again.
    std::shared_ptr<GpuBuffer> holeTiles;
    GpuChunkState chunks{8, 0.25};
    int32_t width = 0;
    int32_t height = 0;
  };

  explicit RcdDebayer(GpuContext& context);
  ~RcdDebayer();
  RcdDebayer(const RcdDebayer&) = delete;
  RcdDebayer& operator=(const RcdDebayer&) = delete;

  // Demosaics `mosaic`, red photosite at (phaseX, phaseY) of each 2 x 2 cell, and
  // returns the result once the GPU has finished: one submission when the learned
  // chunk covers the height, else timed chunks. Throws "debayer image is empty".
  ImageRef run(GpuContext& context, Image& mosaic, int phaseX, int phaseY);
  // Records the whole pass into the caller's open batch when a result image of this
  // height exists and one chunk covers it; otherwise records nothing and returns an
  // empty reference (the caller then uses run). Never makes or resizes the result.
  ImageRef appendFull(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY);
  // Drops the result image; the next run makes a new one.
  void releaseScratch();
  // Makes the result image width x height (kept when it already is).
  void ensure(ImagePool& pool, int width, int height);
  bool coversHeight(int height) const;
  // Records the passes over every row into `batch`, which must be open.
  void recordPasses(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY);

  const Cache& cache() const { return *cache_; }

private:
  struct Passes;
  // The passes from mosaic into the result image over the mosaic's grid.
  Passes passes(GpuContext& context, Image& mosaic, int phaseX, int phaseY);

  std::unique_ptr<Cache> cache_;
};

}  // namespace kelvo
