#pragma once
// GPU decoding of FITS pixel data: the raw big-endian samples go into a host-visible
// storage buffer ("u_raw"), a 56-byte parameter block ("u_params") describes them, and
// the compute shader "fitsDecode" writes an RGBA 32-bit float image ("u_out"), top row
// first, following the host reading rules of readFits. Two users record the pass: the
// frame loader with its own staging, and FitsImageDecode, the context-wide decoder.
//
// Files larger than the device's storage-buffer range are decoded in windows of rows
// (windowedDecode.h). So that a window holds all three colours of its rows, the staging
// buffer holds a three-plane file with its planes interleaved row by row (stored row r
// of red, green and blue, then row r + 1), as copyFitsData writes it.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fileIO/fitsFile.h"
#include "gpu/gpuBuffer.h"
#include "gpu/imageRef.h"

namespace kelvo {

class GpuContext;
class Image;
class Shader;

// The parameter block, little-endian, as the shader reads it.
struct FitsDecodeParams {
  int32_t bitpix;
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t bytesPerSample;
  int32_t unsigned16;  // BITPIX 16 with BZERO 32768 and BSCALE 1
  int32_t cfa;
  int32_t kind;        // 0 three planes; one plane: 1 wide, 2 8-bit, 3 16-bit
  int32_t isWide;
  int32_t bits;
  int32_t bottomUp;    // rows stored bottom row first
  uint32_t windowWord; // the 32-bit word of the staged data the bound window starts at
  float scale;         // BSCALE x value scale
  float zero;          // BZERO x value scale
};
static_assert(sizeof(FitsDecodeParams) == 56);

// The block for a file; valueScale 0 or less means 1.
FitsDecodeParams fitsDecodeParams(const FitsInfo& info, float valueScale);

// Bytes a staging buffer needs for the file: its data bytes rounded up to whole words.
uint64_t fitsStagingBytes(const FitsInfo& info);
// Copies the file's data bytes into staging memory in the layout the shader reads.
void copyFitsData(const FitsInfo& info, const uint8_t* data, void* staging);

// Records the pass into the calling thread's recording batch (windows, watch and
// barrier as recordWindowedDecode does). raw holds the data as copyFitsData wrote it;
// params is replaced by a larger buffer when the windows need room. The caller keeps
// both alive until the batch has completed. windowLimit 0 means the device's
// storage-buffer range.
void recordFitsDecode(VkCommandBuffer commandBuffer, GpuContext& context, Shader& shader,
                      const GpuBuffer& raw, GpuBuffer& params,
                      const FitsDecodeParams& block, Image& out, uint64_t windowLimit = 0);

// The context-wide decoder (one per GpuContext, owned by it). Its buffers and the
// shader's bindings are reused by every decode: one thread at a time.
class FitsImageDecode {
public:
  explicit FitsImageDecode(GpuContext& context);
  ~FitsImageDecode();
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
  std::shared_ptr<Shader> shader_;
  GpuBuffer params_;
  GpuBuffer raw_;
  uint64_t windowLimit_ = 0;
};

// FitsImageDecode::resident(context).decode(...).
ImageRef decodeFitsImage(GpuContext& context, const std::string& path, int expectedWidth,
                         int expectedHeight, float valueScale);

}  // namespace kelvo
