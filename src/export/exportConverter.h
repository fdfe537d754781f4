#pragma once
// ExportConverter: turns a displayed GPU image into the tightly packed red, green,
// blue samples the file writers take, with the "exportConvert" pass (a single-channel
// image with "exportConvertMono", as grey RGB): 8- or 16-bit codes for PNG, JPEG and
// TIFF, or the 32-bit floats themselves for float TIFF (a pass and a buffer
// copy are far cheaper here than copying the image into a buffer). Samples are in
// host order. For a linear frame, which the display shows through its range, integer
// samples are first mapped as the display maps them, by the value scale the frame
// carries (GpuHistogram::findUnitRange): a frame in camera units (ADU, 0-255 floats)
// by its measured range, the luminance's extremes without the minority of values far
// beyond the rest, which are clamped; a frame in 0-1 keeps its values, clamped (a dead
// column, hot or dead pixels), unless they all lie far below the unit.
//
// Owns the two shaders, the range measurement (a histogram), a
// device-local storage buffer the pass writes and, unless device memory is host memory
// (then that buffer is mapped and read in place), a host-visible staging buffer it is
// copied into. The buffers always have the same capacity; they grow (after the device
// is idle, since an earlier batch may still use them) when a larger image or band
// comes and never shrink. A result larger than one
// storage-buffer binding may hold is made in slices, one submission each. The mutex
// serialises whole conversions, so the buffers are never replaced under a running
// one. Any thread may call convert; the application calls it on the GPU service
// thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "analyzers/unitRange.h"
#include "gpu/gpuBuffer.h"

namespace kelvo {

class GpuContext;
class GpuHistogram;
class Image;
class Shader;

class ExportConverter {
public:
  // Loads both shaders; throws the shader loader's failures. `sliceLimit` caps the
  // bytes one pass writes (0: the device's largest storage-buffer range).
  explicit ExportConverter(GpuContext& context, uint64_t sliceLimit = 0);
  ~ExportConverter();
  ExportConverter(const ExportConverter&) = delete;
  ExportConverter& operator=(const ExportConverter&) = delete;

  // Bytes of the packed samples: width x height x 3 x bitDepth / 8.
  static uint64_t packedBytes(int width, int height, int bitDepth);

  // width x height x 3 samples of bitDepth (8, 16 or 32) bits, rows top to bottom.
  // Throws error_t "unsupported export bit depth %d", "unsupported export image
  // format %d" or "image of %dx%d is too large to export at %d bits" (more samples
  // than the pass can index), and the GPU layer's failures.
  // With the value scale of a linear frame, 8- and 16-bit samples are mapped as the
  // display maps values of that scale first (float samples never are); without one
  // (a display-encoded frame) they are taken as they are.
  std::vector<uint8_t> convert(Image& image, int bitDepth, std::optional<ValueScale> linearScale = {});
  // The same into `out`, which holds packedBytes of the image.
  void convert(Image& image, int bitDepth, void* out, std::optional<ValueScale> linearScale = {});

  // A conversion in bands of rows, so that the host never holds the whole result:
  // the map that convert gives the image's samples (measured once), then rows
  // [first, first + count) into `out` (count x packedBytes(width, 1, bitDepth) bytes),
  // the same bytes convert gives those rows. Throws as convert, and "rows %d to %d
  // are outside the image of %d rows".
  UnitRange sampleRange(Image& image, int bitDepth, std::optional<ValueScale> linearScale);
  void convertRows(Image& image, int bitDepth, const UnitRange& range, int first, int count, void* out);

  // The buffers' capacity in bytes (0 before the first conversion).
  uint64_t capacity() const;
  // How many times the buffers were (re)made.
  int allocations() const;

private:
  // Throws the depth, format and size failures of convert.
  static void check(const Image& image, int bitDepth);
  // Rows [first, first + count) through the buffers into out; the mutex is held.
  void pack(Image& image, int bitDepth, const UnitRange& range, int first, int count, void* out);
  // The affine map (value - low) * scale integer samples of a linear frame of `scale`
  // take, as the display measures it; the identity without a scale or for floats.
  UnitRange measureRange(Image& image, int bitDepth, std::optional<ValueScale> scale);

  GpuContext& context_;
  std::shared_ptr<Shader> color_;
  std::shared_ptr<Shader> mono_;
  std::unique_ptr<GpuHistogram> histogram_;
  GpuBuffer output_;
  GpuBuffer staging_;
  uint64_t sliceLimit_;
  uint64_t capacity_ = 0;
  int allocations_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace kelvo
