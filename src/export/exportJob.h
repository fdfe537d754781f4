#pragma once
// The background half of an export: what one save needs, held by value (a counted
// reference to the image, a copy of its astrometry), and writeFrame, which converts
// the image on the GPU thread (to 8- or 16-bit codes, or to float samples for float
// TIFF) in bands of rows as the file writers ask for them; FITS is written from the
// image's rows, read back in bands. A single-channel image is
// written as grey RGB, except to FITS, where a grey image (every pixel's three
// samples the same) is one plane.
//
// writeFrame runs on the caller's thread (the "background" queue); its GPU steps run
// on the GPU service through runSync. It never throws.
#include <string>

#include "analyzers/unitRange.h"
#include "astrometry/frameAstrometry.h"
#include "export/exportFormat.h"
#include "gpu/imageRef.h"

namespace kelvo {

class ExportConverter;
class GpuService;

struct ExportJob {
  ImageRef image;
  FrameAstrometry astrometry;
  ExportFormat format = ExportFormat::png;
  Bitness bitness = Bitness::int16;  // already clamped to what the format writes
  // A linear frame: integer samples are mapped as the display maps values of its
  // scale (a frame in camera units by its measured range; one in 0-1 clamped).
  bool linear = false;
  ValueScale scale = ValueScale::Unknown;
  std::string path;
};

// Writes the file (through the writers' replacing files: a failure leaves no partial
// file). Returns the error text, empty on success; a failure is logged as
// "[export] %s" with a standard exception's message, or "export failed".
std::string writeFrame(const ExportJob& job, ExportConverter& converter, GpuService& gpu);

}  // namespace kelvo
