/*
 * Fills and describes FrameFile records and answers questions about frame paths and color planes.
 * frameAlloc prepares a record for float RGBA pixels and frameTakeSamples hands it raw samples;
 * both reset the same description fields through describeFrame, and each frees the other buffer.
 * Both throw before touching the record when a size or format is out of range.
 */
#include "fileIO/frameFile.h"

#include <filesystem>
#include <utility>

#include "common/error.h"
#include "common/largeBuffer.h"

namespace kelvo {

namespace {

// Describes a fresh single frame, no mosaic; astrometry and the buffers are left alone.
void describeFrame(FrameFile& file, int width, int height, int channels, int bitDepth,
                   bool encoded) {
  file.width = width;
  file.height = height;
  file.channels = channels;
  // Mosaic and orientation fields go back to their defaults, so nothing from an earlier file
  // carries over.
  file.frames = 1;
  file.cfa = false;
  file.bottomUp = false;
  file.bitDepth = bitDepth;
  file.encoded = encoded;
  file.phaseX = 0;
  file.phaseY = 0;
  file.pattern.clear();
}

}  // namespace

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

const BayerPattern* findBayerPattern(std::string_view name) {
  // Exact, case-sensitive match: "RGGB" finds no pattern.
  for (const BayerPattern& pattern : kBayerPatterns) {
    if (name == pattern.name) return &pattern;
  }
  return nullptr;
}

void frameAlloc(FrameFile& file, int width, int height) {
  // Tested first, so a throw leaves the record untouched.
  if (width < 1 || height < 1) throw error_t("invalid image size %dx%d", width, height);
  describeFrame(file, width, height, 0, 0, false);
  // A moved-in empty vector frees the memory; "= {}" would only clear it.
  file.samples = std::vector<uint8_t>();
  // Four floats per pixel, RGBA.
  resizeLarge(file.pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

void frameTakeSamples(FrameFile& file, std::vector<uint8_t> samples, int width, int height,
                      int channels, int bitDepth, bool encoded) {
  if (width < 1 || height < 1) throw error_t("invalid image size %dx%d", width, height);
  if (bitDepth != 8 && bitDepth != 16 && bitDepth != 32) {
    throw error_t("unsupported bit depth %d", bitDepth);
  }
  if (channels < 1 || channels > 4) throw error_t("unsupported channel count %d", channels);
  // Computed in 64 bits: 50000 x 50000 x 4 channels x 4 bytes is 40 billion, beyond 32 bits.
  const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                          static_cast<uint64_t>(channels) * static_cast<uint64_t>(bitDepth / 8);
  // A longer buffer is accepted; only a short one is refused.
  if (samples.size() < needed) throw error_t("image sample buffer is short");
  describeFrame(file, width, height, channels, bitDepth, encoded);
  // Samples now hold the image, so the float buffer is released.
  file.pixels = std::vector<float>();
  file.samples = std::move(samples);
}

bool isFrameExtension(const std::string& extension) {
  const std::string lower = lowerAscii(extension);
  for (const char* entry : kFrameExtensions) {
    if (lower == entry) return true;
  }
  return false;
}

std::string lowerExtension(const std::string& path) {
  // std::filesystem's rule applies: "a.tar.FITS" gives ".fits", and ".fits" alone has no
  // extension.
  return lowerAscii(std::filesystem::path(path).extension().string());
}

bool isFitsPath(const std::string& path) {
  const std::string extension = lowerExtension(path);
  return extension == ".fit" || extension == ".fits" || extension == ".fts";
}

// Two channels (grey with alpha) give 1, four give 3, and a one-channel mosaic gives 3.
int colorPlanes(int channels, bool cfa) { return cfa || channels >= 3 ? 3 : 1; }

std::string colorPlanesText(int planes) { return std::to_string(planes) + (planes == 1 ? " plane" : " planes"); }

}  // namespace kelvo
