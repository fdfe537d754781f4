#pragma once
// GPU decoding of FITS pixel data: the raw big-endian samples go into a host-visible
// storage buffer ("u_raw"), a 64-byte uniform block ("Params") describes them, and
// the compute shader "fitsDecode" (or its build "fitsDecodePairs", where the values need
// it) writes an RGBA 32-bit float image ("u_out"), top row first, following the host
// reading rules of the FITS reader. The pass knows no file:
// it takes a plain description of how the samples lie (FitsSampleLayout), which the
// file side fills from a parsed header. Two users record it: the frame loader with its
// own staging, and FitsImageDecode, the context-wide decoder.
//
// Files larger than the device's storage-buffer range are decoded in windows of rows
// (windowedDecode.h). So that a window holds all three colors of its rows, the staging
// buffer holds a three-plane file with its planes interleaved row by row (stored row r
// of red, green and blue, then row r + 1), as copyFitsData writes it.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>

#include "gpu/gpuBuffer.h"

namespace kelvo {

class GpuBatch;
class GpuContext;
class Image;
class Shader;

// How a FITS file's samples lie: what the decode needs of its header.
struct FitsSampleLayout {
  int32_t bitpix = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 1;        // 1, or 3 planes
  int32_t bytesPerSample = 0;
  double bscale = 1.0;
  double bzero = 0.0;
  bool asStored = false;       // values used as BSCALE and BZERO give them, not brought to 0-1
  int32_t bits = 16;           // 8, 16 or 32
  bool unsigned16 = false;     // BITPIX 16 with BZERO 32768 and BSCALE 1
  bool cfa = false;            // one Bayer mosaic plane
  bool bottomUp = true;        // the bottom row is stored first
  uint64_t dataBytes = 0;      // width x height x channels x bytesPerSample
};

// The parameter block, little-endian, as the shader reads it.
struct FitsDecodeParams {
  int32_t bitpix;
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t bytesPerSample;
  int32_t unsigned16;  // BITPIX 16 with BZERO 32768 and BSCALE 1
  int32_t cfa;
  int32_t kind;        // 0 three planes; one plane: 1 as stored, 2 8-bit, 3 16-bit
  int32_t asStored;    // values used as BSCALE and BZERO give them, not brought to 0-1
  int32_t bits;
  int32_t bottomUp;    // rows stored bottom row first
  uint32_t windowWord; // the 32-bit word of the staged data the bound window starts at
  // BSCALE x value scale and BZERO x value scale, each as a float and the float of
  // what it leaves over: the pair carries the double's digits into the shader.
  float scale;
  float zero;
  float scaleLow;
  float zeroLow;
};
static_assert(sizeof(FitsDecodeParams) == 64);

// The block for a layout; valueScale 0 or less means 1.
FitsDecodeParams fitsDecodeParams(const FitsSampleLayout& layout, float valueScale);

// Whether the block's values need the pair build "fitsDecodePairs": one float
// multiply-add gives the double's value rounded once only for samples a float holds
// (not 32-bit integers, whose conversion the driver may round either way), with
// BSCALE and BZERO floats and either BSCALE 1 (an exact product) or BZERO 0 (nothing
// added). The unsigned 16-bit convention uses neither.
bool fitsDecodeNeedsPairs(const FitsDecodeParams& block);

// The pass's two builds: "fitsDecode" and, made on first need, "fitsDecodePairs".
// One thread at a time, like the Shader it hands out.
class FitsDecodeShaders {
public:
  explicit FitsDecodeShaders(GpuContext& context);
  ~FitsDecodeShaders();
  FitsDecodeShaders(const FitsDecodeShaders&) = delete;
  FitsDecodeShaders& operator=(const FitsDecodeShaders&) = delete;

  // The build that decodes the block exactly and fastest.
  Shader& forBlock(const FitsDecodeParams& block);

private:
  GpuContext& context_;
  std::shared_ptr<Shader> single_;
  std::shared_ptr<Shader> pairs_;
};

// Bytes a staging buffer needs for the data: its bytes rounded up to whole words.
uint64_t fitsStagingBytes(const FitsSampleLayout& layout);
// Copies the data bytes into staging memory in the layout the shader reads.
void copyFitsData(const FitsSampleLayout& layout, const uint8_t* data, void* staging);

// Records the pass into an open batch (in windows, as recordWindowedDecode does) with
// the build the block needs. raw
// holds the data as copyFitsData wrote it; params is replaced by a larger buffer when
// the windows need room. The caller keeps both alive until the batch has completed.
// windowLimit 0 means the device's storage-buffer range.
void recordFitsDecode(GpuBatch& batch, GpuContext& context, FitsDecodeShaders& shaders, const GpuBuffer& raw,
                      GpuBuffer& params, const FitsDecodeParams& block, Image& out, uint64_t windowLimit = 0);

}  // namespace kelvo
