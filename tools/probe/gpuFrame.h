#pragma once
// What the GPU analyses of kelvo-probe share: a FITS frame read on the host and
// uploaded as an RGBA image on a headless device.
#include <memory>
#include <string>

#include "fileIO/frameFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace kelvo::probe {

struct GpuFrame {
  FrameFile file;               // rows top to bottom; a mosaic's phase already follows them
  std::unique_ptr<Image> image; // RGBA 32-bit float
};

// Throws the reader's failures.
GpuFrame loadGpuFrame(GpuContext& context, const std::string& path);

}  // namespace kelvo::probe
