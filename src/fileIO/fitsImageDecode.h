#pragma once
// FitsImageDecode: the context-wide GPU decoder of whole FITS files, one per
// GpuContext and owned by it (in the context's slot for it, so the context knows no
// file format). It maps a file, copies its data into a staging buffer and records the
// "fitsDecode" pass (gpu/fitsDecode.h) into a new pool image.
//
// Owns the shader, the parameter buffer and the raw-data buffer, which only grows.
// Every decode reuses them and the shader's bindings: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/imageRef.h"

namespace kelvo {

class FitsDecodeShaders;

class FitsImageDecode : public GpuResident {
public:
  explicit FitsImageDecode(GpuContext& context);
  ~FitsImageDecode() override;
  FitsImageDecode(const FitsImageDecode&) = delete;
  FitsImageDecode& operator=(const FitsImageDecode&) = delete;

  // The context's decoder, made and stored in the context on first use.
  static FitsImageDecode& resident(GpuContext& context);

  // Decodes a whole file into a new pool image and waits. An empty reference, with the
  // pool untouched, when a positive expected width or height differs from the file's.
  // valueScale 0 or less means 1. openFits' refusals and Vulkan failures propagate.
  ImageRef decode(const std::string& path, int expectedWidth, int expectedHeight, float valueScale);

  uint64_t rawCapacity() const { return raw_.size(); }
  // Test seam: the largest buffer range one window binds (0: the device's limit).
  void setWindowLimit(uint64_t bytes) { windowLimit_ = bytes; }

private:
  GpuContext& context_;
  std::unique_ptr<FitsDecodeShaders> shaders_;
  GpuBuffer params_;
  GpuBuffer raw_;
  uint64_t windowLimit_ = 0;
};

// FitsImageDecode::resident(context).decode(...).
ImageRef decodeFitsImage(GpuContext& context, const std::string& path, int expectedWidth,
                         int expectedHeight, float valueScale);

}  // namespace kelvo
