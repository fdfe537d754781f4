#pragma once
// FrameFile: one image file decoded into host memory, filled by a reader into a
// record the caller owns. Pixels are either finished RGBA floats (bitDepth 0) or
// raw decoded samples still to be converted on the GPU (bitDepth 8, 16 or 32).
// No shared state; the functions here run on the caller's thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "astrometry/frameAstrometry.h"

namespace kelvo {

struct FrameFile {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1 grey or mosaic, 3 color; 1-4 for samples; 0 when not set
  int32_t frames = 1;    // frames the source file holds
  bool cfa = false;      // one raw color-filter-array mosaic
  bool bottomUp = false; // rows were reversed from a bottom-up file; WCS and phase still to flip
  int32_t phaseX = 0, phaseY = 0;  // column and row of the red photosite in the 2x2 cell
  std::string pattern;             // "rggb", "grbg", "gbrg", "bggr"; empty when not a mosaic
  std::vector<float> pixels;       // width x height x 4, RGBA, top row first (bitDepth 0)
  // Raw samples, top row first, channels interleaved, 16/32-bit in host order
  // (32-bit samples are floats); at least width x height x channels x bitDepth / 8 bytes.
  std::vector<uint8_t> samples;
  int32_t bitDepth = 0;  // 0: pixels hold the image; else the bits of one sample
  bool encoded = false;  // samples are display-encoded (sRGB), not linear
  FrameAstrometry astrometry;  // filled by the FITS reader only
};

// A 2x2 Bayer layout: (phaseX, phaseY) is the red photosite's column and row.
struct BayerPattern {
  const char* name;
  int32_t phaseX;
  int32_t phaseY;
  int32_t serColorId;
};

inline constexpr std::array<BayerPattern, 4> kBayerPatterns = {{
    {"rggb", 0, 0, 8},
    {"grbg", 1, 0, 9},
    {"gbrg", 0, 1, 10},
    {"bggr", 1, 1, 11},
}};

// The entry of kBayerPatterns with this name ("rggb"), or null.
const BayerPattern* findBayerPattern(std::string_view name);

// Every file extension read as a frame, lower-case with the dot.
inline constexpr std::array<const char*, 35> kFrameExtensions = {
    ".fit", ".fits", ".fts", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".ser",
    ".3fr", ".arw", ".cr2", ".cr3", ".crm", ".dcr", ".dng", ".fff", ".gpr",
    ".iiq", ".kdc", ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef",
    ".ptx", ".raf", ".raw", ".rw2", ".rwl", ".sr2", ".srf", ".x3f"};

// Maps only A-Z to a-z; every other byte (UTF-8 included) is kept.
std::string lowerAscii(std::string text);

// Prepares record for float pixels (sized, not cleared of astrometry); a buffer that
// must grow is asked for huge pages before its first touch.
// Throws error_t "invalid image size %dx%d" when width or height is below 1.
void frameAlloc(FrameFile& file, int width, int height);

// The four floats of pixel (x, y); no bounds check.
inline float* framePixel(FrameFile& file, int x, int y) {
  return file.pixels.data() + (static_cast<size_t>(y) * file.width + x) * 4;
}

inline void storeGray(float* rgba, float v) {
  rgba[0] = v;
  rgba[1] = v;
  rgba[2] = v;
  rgba[3] = 1.0f;
}

inline void storeRgb(float* rgba, float r, float g, float b) {
  rgba[0] = r;
  rgba[1] = g;
  rgba[2] = b;
  rgba[3] = 1.0f;
}

// Hands raw decoded samples to record. Throws error_t "invalid image size %dx%d",
// "unsupported bit depth %d", "unsupported channel count %d" or
// "image sample buffer is short", tested in that order.
void frameTakeSamples(FrameFile& file, std::vector<uint8_t> samples, int width, int height,
                      int channels, int bitDepth, bool encoded);

// True when the extension (".Fit"), lower-cased, is in kFrameExtensions.
bool isFrameExtension(const std::string& extension);

// The extension of path, lower-cased, with the dot (".fit"); empty when there is none.
std::string lowerExtension(const std::string& path);

// True when path ends in ".fit", ".fits" or ".fts" (any case).
bool isFitsPath(const std::string& path);

// The color planes a frame of `channels` samples per pixel has once demosaiced: 1 for
// grey (with or without alpha), 3 for color (with or without alpha) and for a Bayer
// mosaic. Frames of different counts cannot be stacked together.
int colorPlanes(int channels, bool cfa);
// "1 plane", "3 planes".
std::string colorPlanesText(int planes);

}  // namespace kelvo
