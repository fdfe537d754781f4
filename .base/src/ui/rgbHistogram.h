#pragma once
// ui::RgbHistogram: counts the red, green and blue values of an image into 256 bins
// each on the GPU ("histogramRgb"), for the histogram view and the curves editor.
// A value v, sRGB-encoded first when asked, falls into bin floor(v * 256) held to
// 0..255; non-finite values are not counted.
//
// Owns its shader instance and a host-visible buffer of three arrays of 256 unsigned
// 32-bit counters. One thread at a time (the UI thread); `process` waits for the GPU.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gpuBuffer.h"

namespace kelvo {

class GpuContext;
class Image;
class Shader;

namespace ui {

class RgbHistogram {
public:
  static constexpr uint32_t kBins = 256;
  // Work groups never exceed this by default; each group then visits several pixels.
  static constexpr uint32_t kMaxGroups = 65535;

  // `maxGroups` (at least 1) caps the work groups of one count.
  explicit RgbHistogram(GpuContext& context, uint32_t maxGroups = kMaxGroups);
  ~RgbHistogram();
  RgbHistogram(const RgbHistogram&) = delete;
  RgbHistogram& operator=(const RgbHistogram&) = delete;

  // out[0], out[1], out[2]: the 256 counts of red, green and blue.
  void process(Image& image, std::array<std::vector<unsigned>, 3>& out, bool encode);

  // The work groups a count of `pixels` pixels runs: one per 1024, at least 1, at most
  // the cap.
  uint32_t groupsFor(uint64_t pixels) const;

private:
  GpuContext& context_;
  uint32_t maxGroups_;
  // Declared before the shader, so the shader's destruction (which waits for the
  // device) comes first.
  GpuBuffer counts_;
  std::shared_ptr<Shader> shader_;
};

}  // namespace ui
}  // namespace kelvo
