#pragma once
// What the GPU analyses of kelvo-probe share: a FITS frame read on the host and
// uploaded as an RGBA image on a headless device of its own. One thread.
#include <memory>
#include <string>

#include "fileIO/frameFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace kelvo::probe {

struct GpuFrame {
  // Throws the device's and the reader's failures.
  explicit GpuFrame(const std::string& path);

  GpuContext context;            // declared first: it outlives the image
  FrameFile file;                // rows top to bottom; a mosaic's phase already follows them
  std::unique_ptr<Image> image;  // RGBA 32-bit float
};

}  // namespace kelvo::probe
