#pragma once
// Shared by the source node tests: the content hashes computed independently of the
// program's mixing step, and reference pixels of real files from outside decoders.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::test {

// FNV-1a 64 over the bytes, written out from its definition.
inline uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The real fixtures: a 16-bit grey FITS image and an 8-bit RGB PNG image.
std::filesystem::path realFitsFixture();
std::filesystem::path realPngFixture();

struct ReferenceImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // rows top to bottom
};

// The file's pixels as the program loads them, from astropy (a grey FITS image) or
// pypng (an 8-bit RGB PNG image); false when the reference tool is missing.
bool referenceImage(const std::filesystem::path& file, ReferenceImage& image);

}  // namespace kelvo::test
