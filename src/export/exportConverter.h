#pragma once
// ExportConverter: turns a displayed GPU image into the tightly packed 8- or 16-bit
// red, green, blue samples the PNG, JPEG and TIFF writers take, with the
// "exportConvert" pass (a single-channel image with "exportConvertMono", as grey
// RGB). 16-bit samples are in host order.
//
// Owns the two shaders, a device-local storage buffer the pass writes and a
// host-visible staging buffer it is copied into. Both buffers always have the same
// capacity; they grow (after the device is idle, since an earlier batch may still
// use them) when a larger image comes and never shrink. The mutex serialises whole
// conversions, so the buffers are never replaced under a running one. Any thread may
// call convert; the application calls it on the GPU service thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/gpuBuffer.h"

namespace kelvo {

class GpuContext;
class Image;
class Shader;

class ExportConverter {
public:
  // Loads both shaders; throws the shader loader's failures.
  explicit ExportConverter(GpuContext& context);
  ~ExportConverter();
  ExportConverter(const ExportConverter&) = delete;
  ExportConverter& operator=(const ExportConverter&) = delete;

  // Bytes of the packed samples: width x height x 3 x bitDepth / 8.
  static uint64_t packedBytes(int width, int height, int bitDepth);

  // width x height x 3 samples of bitDepth (8 or 16) bits, rows top to bottom.
  // Throws error_t "unsupported export bit depth %d", "unsupported export image
  // format %d" or "image of %dx%d is too large to export at %d bits" (more bytes
  // than the device can bind), and the GPU layer's failures.
  std::vector<uint8_t> convert(Image& image, int bitDepth);

  // The buffers' capacity in bytes (0 before the first conversion).
  uint64_t capacity() const;
  // How many times the buffers were (re)made.
  int allocations() const;

private:
  GpuContext& context_;
  std::shared_ptr<Shader> colour_;
  std::shared_ptr<Shader> mono_;
  GpuBuffer output_;
  GpuBuffer staging_;
  uint64_t capacity_ = 0;
  int allocations_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace kelvo
